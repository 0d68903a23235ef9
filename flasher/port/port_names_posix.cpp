/*
 * Turns a port number into a device path, the environment before the default, and probes a path by
 * opening it briefly.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "port_names.h"
#include "unique_fd.h"

namespace quillon {

std::string PortPathVariable(int number) { return "QUILLON_COM" + std::to_string(number); }

const char* PortPathSetting(int number) { return std::getenv(PortPathVariable(number).c_str()); }

// Widened before the subtraction so that the lowest int cannot overflow.
std::string DefaultPortPath(int number) { return "/dev/ttyS" + std::to_string(static_cast<long long>(number) - 1); }

std::string PortDevicePath(int number) {
  if (const char* path = PortPathSetting(number); path != nullptr && *path != '\0') return path;
  return DefaultPortPath(number);
}

bool PortOpensNow(const std::string& devicePath) {
  const UniqueFd fd(open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return false;
  termios tio{};
  // tcgetattr fails on anything but a terminal, so a path to a plain file does not count as a
  // port.
  return tcgetattr(fd.Get(), &tio) == 0 && flock(fd.Get(), LOCK_EX | LOCK_NB) == 0;  // the close drops the lock
}

}  // namespace quillon
