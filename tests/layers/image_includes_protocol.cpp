// Must not compile: the firmware image knows nothing of the protocols.
#include "operations.h"
