// Must not compile: a program that links the session library sees its
// public headers alone, none of a layer's.
#include "operations.h"
