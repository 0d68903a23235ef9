// What read, erase and blank-check share: their device options, and one
// operation on one port inside the console's own boot session (boot_session.h)
// with the endings of a pass: the step lines and progress bar, the closing
// box, the device reset and the port released on failure and on the user's
// interrupt (a second one abandons), the --json record with the
// operation's name, and a pass's exit codes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "library_call.h"
#include "pass_record.h"

namespace CLI {
class App;
}

namespace vintrax::console {

class BootSession;
class ConsoleSession;
struct PortTarget;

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

// What the work on the open connection came to.
struct WorkOutcome {
  int status = 0;  // the library's status when a call failed, else 0
  // The export whose codes `status` has, for its meaning in words
  // ("KVBOOT_Read"), and the call the record names, when it is one of the
  // run's.
  std::string codesOf;
  std::optional<LibraryCall> call;
  // A failure that the device's answers show though every call succeeded
  // (a block that holds data after its erase); empty when none.
  std::string finding;
  bool Failed() const { return status != 0 || !finding.empty(); }
};

struct DeviceOperation {
  PassOperation operation = PassOperation::Read;  // Read, Erase or BlankCheck: the record's operation
  std::string file;       // the record's file (read: FILE), or empty
  // The command's other outputs and inputs, which --json and --trace may not be.
  std::vector<FileClaim> claims;
  // The work on the open connection.
  std::function<WorkOutcome(BootSession&)> work;
  // After the device's reset, when the work succeeded (read: the file put in
  // place); a failure here fails the operation.
  std::function<WorkOutcome()> finish;
  // The closing box's text on success.
  std::string successText;
  // Adds the operation's own fields to its record.
  std::function<void(PassRecord&)> fill;
};

// Runs `operation` on each port of `options` (several: one child each);
// the exit code.
int RunDeviceOperation(ConsoleSession& session, const DeviceOptions& options, const DeviceOperation& operation,
                       const std::vector<std::string>& childArguments);

}  // namespace vintrax::console
