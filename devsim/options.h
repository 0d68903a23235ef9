// The command line of vintrax-devsim: its options, their help and checks,
// and the device settings they make.
#pragma once

#include <optional>
#include <string>

#include "device_settings.h"

namespace devsim {

// What the command line asks of the program.
struct ProgramOptions {
  std::string linkPath;   // the symbolic link to the pty's slave side
  std::string flashOut;   // written at exit and on SIGUSR1; empty: never
  std::string tracePath;  // empty: no trace; "-": standard error
  DeviceSettings device;
};

// The options, or, when the program is to end at once, its exit code: 0 after
// the help, CLI11's code for an option it refused, 2 for a value this program
// refused. The reason has been written out already.
struct CommandLine {
  std::optional<ProgramOptions> options;
  int exitCode = 0;
};

CommandLine ParseCommandLine(int argc, char** argv);

}  // namespace devsim
