// Serial ports as the console names them: a port number (as the library
// numbers them, from 1 like COM ports), "COMn", or on POSIX systems a device
// path, which the command's port table (PortTable) gives a number of its
// own. The table is what the console's library session opens for each
// number: it reaches the session as a value, never through the
// environment (a user's QUILLON_COM<n> is read as what port n stands for).
#pragma once

#include <string>
#include <vector>

#include "port_names.h"

namespace vintrax::console {

using quillon::kHighestPort;

// What --port names.
struct PortChoice {
  int number = 0;     // 0 when `error` says why there is none
  std::string error;  // in words
  std::string note;   // how a path became a port number, for --verbose
};

class PortTable;

// "5", "COM5" (any case), or a path. On POSIX a path that port n stands for
// already (the user's QUILLON_COM<n>, or a number `table` gave it) is port
// n; any other path is given the lowest n that neither the user's settings
// nor `table` hold, and `table` keeps it. On Windows a path is accepted only
// as \\.\COMn.
PortChoice ChoosePort(const std::string& text, PortTable& table);

// True when `text` is a port number or COMn rather than a path.
bool NamesPortNumber(const std::string& text);

// A port that can be opened now.
struct PortEntry {
  int number = 0;       // 0: a device the library reaches only through --port PATH
  std::string path;     // the device path (POSIX) or the device name (Windows)
  std::string origin;   // how the number reaches the path ("QUILLON_COM5", "default"), or empty
  std::string option;   // the --port argument to use for it
};

// Port numbers 1 to 256 that open now, in order; on Linux then the USB and
// ACM serial devices (/dev/ttyUSB*, /dev/ttyACM*) that open now and have no
// number yet.
std::vector<PortEntry> OpenablePorts();

// Platform part of ChoosePort: a text that is neither a number nor COMn.
PortChoice PortForPath(const std::string& path, PortTable& table);

// What port `number` stands for without a table: QUILLON_COM<n> (when the
// user set it, not empty) or /dev/ttyS<n-1> on POSIX, \\.\COMn on Windows;
// the library's own naming (port_names.h).
std::string DefaultDevicePath(int number);

// The ports of one command: the device each port number opens, as given
// to the library's session. A number not in it opens DefaultDevicePath.
class PortTable {
 public:
  // Port `number` opens `path` from now on (a path given with --port, or
  // the device a parent named for its child's port).
  void Name(int number, const std::string& path);
  // Keeps port `number` from being handed to a path by a later ChoosePort.
  void Reserve(int number) { Name(number, DevicePath(number)); }
  // Whether the table gave `number` a device.
  bool Holds(int number) const;
  // The device port `number` opens.
  std::string DevicePath(int number) const;
  // The table as the library's session takes it; it refers to this table,
  // which must outlive the session's use of it.
  quillon::PortPathFunction PathFunction() const;

 private:
  std::vector<std::pair<int, std::string>> named_;
};
// The port as the library and the log name it: "COM3".
std::string PortLabel(int number);

// Why the device at `path` cannot be a port, in words, or empty: a file or
// device that is no terminal (/dev/zero, a regular file), or the terminal
// this program itself runs in. A path with nothing behind it, or a device
// that cannot be opened now (busy, no permission), is left to the pass,
// which reports it as a port that cannot be opened.
std::string PortDeviceProblem(const std::string& path);

// True when the two paths lead to the same device (the same device number,
// or the same file once links are resolved).
bool SameDevice(const std::string& a, const std::string& b);

// Whether `device`, the device of port `number`, is there at all (a USB
// adapter that is plugged in), learnt without opening it: opening a serial
// port can toggle its modem lines, which on some boards resets the device.
bool PortDeviceThere(int number, const std::string& device);

}  // namespace vintrax::console
