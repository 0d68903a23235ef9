// Ports on Windows: port n is the device \\.\COMn.
#include <windows.h>

#include "ports.h"

namespace vintrax::console {

namespace {

std::string DeviceName(int number) { return "\\\\.\\COM" + std::to_string(number); }

bool OpensNow(int number) {
  const HANDLE handle = CreateFileA(DeviceName(number).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

}  // namespace

std::string DevicePath(int number) { return DeviceName(number); }

void ReservePort(int) {}

// Windows names its ports \\.\COMn, one name a device: nothing to refuse.
std::string PortDeviceProblem(const std::string&) { return {}; }

bool SameDevice(const std::string& a, const std::string& b) { return a == b; }

PortChoice PortForPath(const std::string& path) {
  const std::string prefix = "\\\\.\\";
  if (path.rfind(prefix, 0) == 0) {
    PortChoice choice = ChoosePort(path.substr(prefix.size()));
    if (choice.number != 0) return choice;
  }
  PortChoice choice;
  choice.error = "on Windows --port takes a port number or COMn, not " + path;
  return choice;
}

std::vector<PortEntry> OpenablePorts() {
  std::vector<PortEntry> ports;
  for (int n = 1; n <= kHighestPort; ++n) {
    if (OpensNow(n)) ports.push_back({n, DeviceName(n), {}, "--port " + std::to_string(n)});
  }
  return ports;
}

}  // namespace vintrax::console
