// The serial device of the platform this library was built for.
#pragma once

#include <string>

#include "platform.h"

namespace quillon {

SerialDevice& SystemSerialDevice();

}  // namespace quillon
