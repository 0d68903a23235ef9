// Serial port numbers and what they stand for: the device a number opens,
// its display name, and which numbered ports open now. The library numbers
// its ports from 1 like COM ports, up to kHighestPort.
//
// Port n is the device \\.\COMn on Windows. On POSIX systems it is the path
// in the environment variable QUILLON_COM<n> when that is set and not empty,
// otherwise /dev/ttyS<n-1>.
//
// Shared by the library and both front ends. A session may be given its
// own mapping of numbers to devices (PortPathFunction); PortDevicePath is
// the default.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quillon {

inline constexpr int kHighestPort = 256;

// "COM5" for port 5.
std::string PortDisplayName(int number);

// The device the library opens for port `number`.
std::string PortDevicePath(int number);

// A mapping of port numbers (1 to kHighestPort) to the devices they open.
using PortPathFunction = std::function<std::string(int number)>;

// True when the device at `devicePath` opens now for reading and writing
// and nobody holds it (on POSIX: a terminal without another's advisory
// lock); it is closed again at once.
bool PortOpensNow(const std::string& devicePath);

// The numbers 1 to kHighestPort whose device opens now, ascending.
std::vector<int> OpenablePortNumbers();

#ifdef _WIN32
// The namespace of Windows device names ("\\.\"), in front of "COMn".
inline constexpr char kDeviceNamespace[] = "\\\\.\\";
#else
// "QUILLON_COM5" for port 5: the variable that names its path.
std::string PortPathVariable(int number);
// The value of PortPathVariable(number), or nullptr when it is unset.
const char* PortPathSetting(int number);
// The path of port `number` when its variable names none: /dev/ttyS<n-1>.
std::string DefaultPortPath(int number);
#endif

}  // namespace quillon
