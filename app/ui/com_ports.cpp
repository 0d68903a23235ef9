#include "com_ports.h"

#include <windows.h>

#include <cstdio>

namespace vintrax::ui {

std::vector<std::int32_t> EnumerateComPorts() {
  constexpr int kHighestPort = 256;
  std::vector<std::int32_t> ports;
  for (int port = 1; port <= kHighestPort; ++port) {
    char deviceName[32];  // 31 characters and the NUL
    std::snprintf(deviceName, sizeof deviceName, "\\\\.\\COM%d", port);
    HANDLE device = CreateFileA(deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device != INVALID_HANDLE_VALUE) {
      CloseHandle(device);
      ports.push_back(port);
    }
  }
  return ports;
}

}  // namespace vintrax::ui
