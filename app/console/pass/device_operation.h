// What read, erase and blank-check share: their device options, and one
// operation on each port as a work of the programming run (programming_run.h:
// RunWork::Read, Erase, BlankCheck) with the endings of a pass: the step
// lines and progress bar, the closing box, the device reset and the port
// released on failure and on the user's interrupt (a second one abandons),
// the verdict of a pass (pass_verdict.h), the --json record with the
// operation's name, and a pass's exit codes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "pass_record.h"
#include "programming_run.h"

namespace CLI {
class App;
}

namespace vintrax::console {

class ConsoleSession;

struct DeviceOptions {
  std::vector<std::string> ports;
  std::string processor = "M16P";
  std::string baud = "auto";
  bool bootMode = false;
  std::string trace;
  bool fast = false;
  std::string json;
  bool childEvents = false;  // run as a child of a several-port operation
};

// --port (once, or once or more with `severalPorts`), --processor, --baud,
// --boot-mode, --trace, --fast, --json, and the children's --child-events.
void AddDeviceOptions(CLI::App& command, DeviceOptions& options, bool severalPorts);

struct DeviceOperation {
  PassOperation operation = PassOperation::Read;  // Read, Erase or BlankCheck: the record's operation
  std::string file;       // the record's file (read: FILE), or empty
  // The command's other outputs and inputs, which --json and --trace may not be.
  std::vector<FileClaim> claims;
  // The run's work and what it takes: its span, its blocks, where a read's
  // bytes go, the closing box's text on success. The port, the processor,
  // the rate, Boot Mode and the pacing come from the options.
  RunRequest request;
  // After the device's reset, before the closing box, when the work
  // succeeded (read: the file put in place): empty, or why it failed, which
  // fails the operation.
  std::function<std::string()> finish;
  // Adds the operation's own fields to its record.
  std::function<void(PassRecord&)> fill;
};

// Runs `operation` on each port of `options` (several: one child each);
// the exit code.
int RunDeviceOperation(ConsoleSession& session, const DeviceOptions& options, const DeviceOperation& operation,
                       const std::vector<std::string>& childArguments);

}  // namespace vintrax::console
