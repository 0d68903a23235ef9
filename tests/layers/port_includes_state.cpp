// Must not compile: the serial port knows nothing of the library's state record.
#include "library_state.h"
