// The console front end `vintrax`: its commands, parsed with CLI11, on the
// streams, library and step clock it is given, so that tests can run it in
// the process against the simulated device.
#pragma once

#include <iosfwd>

#include "device_library.h"
#include "exit_codes.h"
#include "programming_run.h"

namespace vintrax::console {

struct ConsoleContext {
  std::ostream& out;     // the log, the closing box, listings
  std::ostream& err;     // failures in words, and with --verbose every library call
  DeviceLibrary& library;
  StepClock& clock;
  bool terminal;         // progress is redrawn in place on `out` (StandardStreamRedraws, display_mode.h)
  bool errorTerminal = false;  // the same for `err` (it shows the log when --json - takes `out`)
};

int RunVintrax(int argc, const char* const* argv, ConsoleContext& context);

// True when the process's standard output is a terminal.
bool StandardOutputIsTerminal();
// True when the process's standard error is a terminal.
bool StandardErrorIsTerminal();
// Readies the terminal behind standard output (or standard error) for
// cursor movements; false when it cannot take them.
bool EnableCursorControl(bool standardError);
// The width of that terminal in columns; 80 when it cannot be learnt.
int TerminalColumns(bool standardError);

}  // namespace vintrax::console
