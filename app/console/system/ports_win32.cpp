// Ports on Windows: port n is the device \\.\COMn (port_names.h).
#include <windows.h>

#include <string>

#include "ports.h"

namespace vintrax::console {

// The system knows the name COMn while its device is there. A name it does
// not list (Wine's COM links) is opened for no access at all, which reads
// and writes nothing: only a device that is not there fails with "not
// found" (one that another program holds is there).
bool PortDeviceThere(int number, const std::string& device) {
  const std::string name = "COM" + std::to_string(number);
  char target[512];
  if (QueryDosDeviceA(name.c_str(), target, sizeof target) != 0) return true;
  const HANDLE handle = CreateFileA(device.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return true;
  }
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// Windows names its ports \\.\COMn, one name a device: nothing to refuse.
std::string PortDeviceProblem(const std::string&) { return {}; }

bool SameDevice(const std::string& a, const std::string& b) { return a == b; }

PortChoice PortForPath(const std::string& path, PortTable& table) {
  const std::string prefix = quillon::kDeviceNamespace;
  if (path.rfind(prefix, 0) == 0) {
    PortChoice choice = ChoosePort(path.substr(prefix.size()), table);
    if (choice.number != 0) return choice;
  }
  PortChoice choice;
  choice.error = "on Windows --port takes a port number or COMn, not " + path;
  return choice;
}

std::vector<PortEntry> OpenablePorts() {
  std::vector<PortEntry> ports;
  for (const int n : quillon::OpenablePortNumbers()) {
    ports.push_back({n, quillon::PortDevicePath(n), {}, "--port " + std::to_string(n)});
  }
  return ports;
}

}  // namespace vintrax::console
