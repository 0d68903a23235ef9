// Must not compile: the serial port knows nothing of the firmware image.
#include "image.h"
