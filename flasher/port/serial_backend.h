// The serial device of the platform this library was built for.
#pragma once

#include <string>

#include "platform.h"

namespace quillon {

SerialDevice& SystemSerialDevice();

// The name under which port `portNumber` is opened on this platform.
std::string SerialDeviceName(int portNumber);

}  // namespace quillon
