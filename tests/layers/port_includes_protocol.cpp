// Must not compile: the serial port knows nothing of the protocols above it.
#include "boot_protocol.h"
