// Ports on POSIX systems: port n is the path in the user's QUILLON_COM<n>,
// otherwise /dev/ttyS<n-1> (the library's port naming, port_names.h); a
// path given with --port gets a number in the command's port table.
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "ports.h"

namespace vintrax::console {

namespace {

using quillon::PortOpensNow;

std::string VariableOf(int number) { return quillon::PortPathVariable(number); }

// The path that QUILLON_COM<n> names, or nullptr when it names none (unset,
// or empty: the port is then /dev/ttyS<n-1>, as the library opens it).
const char* NamedPathOf(int number) {
  const char* path = quillon::PortPathSetting(number);
  return path != nullptr && *path != '\0' ? path : nullptr;
}

// The same device, whichever of its names is given.
std::string Canonical(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string canonical(resolved);
  std::free(resolved);
  return canonical;
}

// The terminal device numbers this program runs in: /dev/tty itself, the
// controlling terminal it stands for, and whatever terminal the standard
// streams are.
std::set<dev_t> OwnTerminals() {
  std::set<dev_t> terminals;
  struct stat info {};
  if (stat("/dev/tty", &info) == 0) terminals.insert(info.st_rdev);
  const int controlling = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (controlling >= 0) {
    if (fstat(controlling, &info) == 0) terminals.insert(info.st_rdev);
    close(controlling);
  }
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (isatty(fd) != 0 && fstat(fd, &info) == 0) terminals.insert(info.st_rdev);
  }
  return terminals;
}

// Whether the character device `device` is a terminal, from what the system
// tells of it without opening it: opening a serial port can toggle its
// modem lines, which on some boards resets the device. Nothing when the
// system does not tell.
std::optional<bool> KnownTerminal(dev_t device) {
#ifdef __linux__
  char link[512];
  const std::string path = "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) +
                           "/subsystem";
  const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
  if (length <= 0) return std::nullopt;
  link[length] = '\0';
  const std::string subsystem(link);
  return subsystem.substr(subsystem.rfind('/') + 1) == "tty";
#else
  (void)device;
  return std::nullopt;
#endif
}

}  // namespace

std::string PortDeviceProblem(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  if (!S_ISCHR(info.st_mode)) return path + " is not a serial device";
  if (OwnTerminals().count(info.st_rdev) != 0) return path + " is the terminal vintrax runs in, not a serial port";
  if (const std::optional<bool> known = KnownTerminal(info.st_rdev)) {
    return *known ? std::string() : path + " is not a serial device (no terminal)";
  }
  // Pseudo-terminals and systems without that knowledge: opened without
  // waiting for a carrier and without becoming anybody's controlling
  // terminal, then closed again at once.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  const bool terminal = isatty(fd) != 0;
  close(fd);
  return terminal ? std::string() : path + " is not a serial device (no terminal)";
}

bool SameDevice(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat first {};
  struct stat second {};
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0) {
    if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode)) return first.st_rdev == second.st_rdev;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  return Canonical(a) == Canonical(b);
}

// A link whose device has gone (a pseudo-terminal's or a udev name's) leads nowhere.
bool PortDeviceThere(int, const std::string& device) {
  struct stat info {};
  return stat(device.c_str(), &info) == 0;
}

PortChoice PortForPath(const std::string& path, PortTable& table) {
  PortChoice choice;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    choice.error = "no device at " + path;
    return choice;
  }
  if (!S_ISCHR(info.st_mode)) {
    choice.error = path + " is not a serial device";
    return choice;
  }
  const std::string device = Canonical(path);
  int freeNumber = 0;
  for (int n = 1; n <= kHighestPort; ++n) {
    const char* set = NamedPathOf(n);
    if (table.Holds(n)) {
      const std::string given = table.DevicePath(n);
      if (given == path || Canonical(given) == device) {
        choice.number = n;
        choice.note = path + " is port " + std::to_string(n);
        return choice;
      }
      continue;
    }
    if (set == nullptr) {
      if (freeNumber == 0) freeNumber = n;
      continue;
    }
    if (set == path || Canonical(set) == device) {
      choice.number = n;
      choice.note = path + " is port " + std::to_string(n) + " (" + VariableOf(n) + ")";
      return choice;
    }
  }
  if (freeNumber == 0) {
    choice.error = "every port number from 1 to " + std::to_string(kHighestPort) +
                   " stands for a device already; none is free for " + path;
    return choice;
  }
  table.Name(freeNumber, path);
  choice.number = freeNumber;
  choice.note = path + " is port " + std::to_string(freeNumber) + " for this run";
  return choice;
}

std::vector<PortEntry> OpenablePorts() {
  std::vector<PortEntry> ports;
  std::set<std::string> numbered;
  for (const int n : quillon::OpenablePortNumbers()) {
    const std::string path = DefaultDevicePath(n);
    ports.push_back({n, path, NamedPathOf(n) != nullptr ? VariableOf(n) : "default", "--port " + std::to_string(n)});
    numbered.insert(Canonical(path));
  }
  for (const char* pattern : {"/dev/ttyUSB*", "/dev/ttyACM*"}) {
    glob_t found{};
    if (glob(pattern, 0, nullptr, &found) == 0) {
      for (std::size_t i = 0; i < found.gl_pathc; ++i) {
        const std::string path = found.gl_pathv[i];
        if (numbered.count(Canonical(path)) != 0 || !PortOpensNow(path)) continue;
        ports.push_back({0, path, {}, "--port " + path});
      }
    }
    globfree(&found);
  }
  return ports;
}

}  // namespace vintrax::console
