// Must not compile: the front end sees the library's public headers alone.
#include "trace_scope.h"
