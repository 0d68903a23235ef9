// Serial ports as the console names them: a port number (as the library
// numbers them, from 1 like COM ports), "COMn", or on POSIX systems a device
// path, which is given a port number through QUILLON_COM<n>.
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

// "5", "COM5" (any case), or a path. On POSIX a path that is the value of
// some QUILLON_COM<n> is port n; any other path is given the lowest n whose
// QUILLON_COM<n> is unset, which this sets in the process's environment. On
// Windows a path is accepted only as \\.\COMn.
PortChoice ChoosePort(const std::string& text);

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
PortChoice PortForPath(const std::string& path);

// What the library opens for port `number`: QUILLON_COM<n> (when set and
// not empty) or /dev/ttyS<n-1> on POSIX, \\.\COMn on Windows; the
// library's own naming (port_names.h).
std::string DevicePath(int number);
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

// Whether the device of port `number` is there at all (a USB adapter that
// is plugged in), learnt without opening it: opening a serial port can
// toggle its modem lines, which on some boards resets the device.
bool PortDeviceThere(int number);

// Keeps port `number` from being handed to a path by a later ChoosePort: on
// POSIX its QUILLON_COM<n> is set to what it stands for now (Windows has
// nothing to keep).
void ReservePort(int number);

}  // namespace vintrax::console
