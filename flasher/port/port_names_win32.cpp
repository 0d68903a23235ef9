/*
 * Builds a port's device path and probes it by opening.
 */
#include <windows.h>

#include "port_names.h"

namespace quillon {

std::string PortDevicePath(int number) { return kDeviceNamespace + PortDisplayName(number); }

bool PortOpensNow(const std::string& devicePath) {
  // Share mode 0 demands exclusive access, so a port already open elsewhere fails here.
  const HANDLE handle =
      CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

}  // namespace quillon
