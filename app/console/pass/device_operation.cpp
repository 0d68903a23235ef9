#include "device_operation.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>

#include "Quillon.h"
#include "boot_session.h"
#include "child_protocol.h"
#include "command_options.h"
#include "console_owner.h"
#include "console_session.h"
#include "multi_port.h"
#include "pass_recorder.h"
#include "pass_summary.h"
#include "pass_verdict.h"
#include "port_targets.h"
#include "processes.h"
#include "record_target.h"
#include "status_text.h"
#include "trace_option.h"

namespace vintrax::console {

namespace {

// The library's setting for the pacing of a boot connection (--fast).
constexpr char kPacingSetting[] = "QUILLON_PACING";

// The words for a failed call: "KVBOOT_Erase failed with -17 (ERR_ERASE): ...".
std::string Failure(const std::string& step, const std::string& codesOf, int status) {
  return step + ": " + codesOf + " failed with " + std::to_string(status) + " (" + quillon::StatusName(status) +
         "): " + quillon::StatusMeaning(codesOf, status);
}

// The library call of a connection step; none for any other step.
std::optional<LibraryCall> CallOfStep(const std::optional<RunStep>& step) {
  if (!step) return std::nullopt;
  switch (*step) {
    case RunStep::OpenDevice: return LibraryCall::InitFix;
    case RunStep::OpenBootConnection: return LibraryCall::Jump;
    case RunStep::InitializeBootConnection: return LibraryCall::Init;
    case RunStep::CheckProcessorId: return LibraryCall::IdCheck;
    default: return std::nullopt;
  }
}

// The export whose codes a connection step's status has.
const char* CodesOfStep(const std::optional<RunStep>& step) {
  const std::optional<LibraryCall> call = CallOfStep(step);
  return call ? ExportName(*call) : "KVBOOT_Reset";
}

// A step's name for the messages; empty for none.
std::string NameOf(const std::optional<RunStep>& step) { return step ? StepName(*step) : ""; }

bool WriteRecords(ConsoleSession& session, RecordTarget& records, const std::vector<PassRecord>& passes) {
  std::string error;
  if (WriteRecordTarget(records, passes, error)) return true;
  session.Fail("--json: " + error + "; the record is lost");
  return false;
}

int OnePort(ConsoleSession& session, const DeviceOptions& o, const DeviceOperation& operation,
            const PortTarget& port, PassRecord record, RecordTarget& records) {
  ConsoleContext& c = session.Context();
  record.port = port.label;
  record.device = port.device;
  record.start = std::chrono::system_clock::now();
  const ScopedEnvironment pacing(kPacingSetting, o.fast ? "fast" : "prescribed");
  InterruptCatcher catcher(o.childEvents);
  ChildEvents events(session, o.childEvents);
  std::vector<FileClaim> claims = operation.claims;
  claims.push_back({port.device, "the port " + port.label});
  if (!o.json.empty()) claims.push_back({o.json, o.json == "-" ? "which --json - takes" : "where --json writes the record"});
  const std::unique_ptr<TraceSetting> trace = session.LineTrace(o.trace, claims);

  const bool toError = o.json == "-";
  std::ostream& shown = toError ? c.err : c.out;
  const bool inPlace = !o.childEvents && (toError ? c.errorTerminal : c.terminal);
  std::optional<ConsoleOwner> console;
  if (!o.childEvents) console.emplace(session.Bar(), shown, inPlace, inPlace ? TerminalColumns(toError) : 80);
  RunOwner& display = o.childEvents ? static_cast<RunOwner&>(*events) : static_cast<RunOwner&>(*console);
  PassRecordingOwner owner(display);

  WorkOutcome outcome;
  std::optional<RunStep> failedStep;
  int resetStatus = 0;
  bool leftInBootLoader = false;
  {
    BootSession boot(owner, [] { return InterruptCatcher::Requested(); },
                     [] { return InterruptCatcher::Abandoned(); });
    SessionRequest request;
    request.portNumber = port.number;
    request.baudRate = BaudRateOf(o.baud);
    request.processorCode = ProcessorCodeOf(o.processor);
    request.bootMode = o.bootMode;
    if (const int opened = boot.Open(request); opened != 0) {
      outcome.status = opened;
      outcome.codesOf = CodesOfStep(boot.Step());
      outcome.call = CallOfStep(boot.Step());
      failedStep = boot.Step();
    } else {
      outcome = operation.work(boot);
      if (outcome.Failed()) {
        failedStep = boot.Step();
        owner.AppendLog("[ERROR] " + NameOf(boot.Step()) + " failed.\r\n");
        boot.EndAfterFailure();
      } else {
        resetStatus = boot.Close();
      }
    }
    leftInBootLoader = boot.LeftInBootLoader();
  }
  if (!outcome.Failed() && operation.finish) {
    outcome = operation.finish();
    // What failed after the reset fails the step under way.
    if (outcome.Failed()) failedStep = owner.Recorder().Step();
  }
  // A failure that the device's answers show takes the status of the
  // export whose work it is: an erase that did not erase, a flash that
  // differs from what was asked of it.
  if (outcome.status == 0 && !outcome.finding.empty() && outcome.call) {
    outcome.status = outcome.call == LibraryCall::Erase ? ERR_ERASE : ERR_COMM;
  }
  const RunStep outcomeStep =
      failedStep.value_or(outcome.call == LibraryCall::Erase ? RunStep::EraseFlash : RunStep::VerifyFlash);

  // The outcome as a pass tells it, for a parent that judges from events.
  RunOutcome told;
  told.succeeded = !outcome.Failed();
  told.resetStatus = resetStatus;
  if (!told.succeeded) {
    told.failedStep = outcomeStep;
    told.failedCall = outcome.call.value_or(LibraryCall::Verify);
    told.status = outcome.status;
  }
  owner.RunEnded(told);

  PassVerdict verdict;
  if (!outcome.Failed()) {
    verdict.result = PassResult::Success;
    verdict.exitCode = kExitSuccess;
    owner.ShowMessage(operation.successText, "Success", MessageIcon::None);
    if (resetStatus != 0) {
      verdict.messages.push_back("warning: " + std::string(OperationName(operation.operation)) +
                                 " done, but the device could not be reset: " +
                                 Failure(StepName(RunStep::ResetDevice), "KVBOOT_Reset", resetStatus));
    }
  } else if (InterruptCatcher::Requested()) {
    PassCircumstances circumstances;
    circumstances.interruptRequested = true;
    circumstances.abandoned = InterruptCatcher::Abandoned();
    circumstances.abandonExitCode = InterruptCatcher::AbandonExitCode();
    circumstances.deviceLeftInBootLoader = leftInBootLoader;
    verdict = JudgePass(circumstances);
    owner.ShowMessage(kRunErrorText, "ERROR", MessageIcon::Error);
  } else {
    verdict.result = PassResult::Failed;
    verdict.exitCode = kExitFailed;
    if (outcome.finding.empty()) {
      verdict.messages.push_back(Failure(NameOf(failedStep), outcome.codesOf, outcome.status));
    }
    if (!outcome.finding.empty()) {
      verdict.messages.push_back(outcome.finding);
      verdict.remark = outcome.finding;
    }
    owner.ShowMessage(kRunErrorText, "ERROR", MessageIcon::Error);
  }
  owner.RunFinished();
  for (const std::string& message : verdict.messages) session.Fail(message);

  record.end = std::chrono::system_clock::now();
  record.result = verdict.result;
  owner.Recorder().Fill(record);
  record.failedStep = verdict.result == PassResult::Success ? std::nullopt
                      : failedStep                            ? failedStep
                                                              : owner.Recorder().Step();
  record.failedCall = verdict.result == PassResult::Success ? std::nullopt : outcome.call;
  record.status = outcome.status != 0 ? std::optional<int>(outcome.status)
                                      : verdict.result == PassResult::Success ? std::optional<int>(0) : std::nullopt;
  record.remark = verdict.remark;
  if (operation.fill) operation.fill(record);
  if (events) {
    if (verdict.result == PassResult::Interrupted) events->Interrupted();
    events->End(verdict.exitCode);
    return verdict.exitCode;
  }
  return WriteRecords(session, records, {record}) ? verdict.exitCode : kExitRecordLost;
}

}  // namespace

void AddDeviceOptions(CLI::App& command, DeviceOptions& o, bool severalPorts) {
  if (severalPorts) {
    AddPortsOption(command, o.ports);
  } else {
    command.add_option("--port", o.ports, "Port number (5), COMn, or on Linux a device path (/dev/ttyUSB0)")
        ->required()
        ->expected(1);
  }
  AddProcessorOption(command, o.processor);
  AddBaudOption(command, o.baud);
  AddBootModeOption(command, o.bootMode);
  AddTraceOption(command, o.trace);
  command.add_flag("--fast", o.fast,
                   "Answer-paced pages: leave out the fixed pauses that only wait for an answer the next read "
                   "waits for anyway (20 ms before each page read); the same commands and bounded waits");
  command.add_option("--json", o.json, "Write a record per port to FILE in JSON ('-': standard output)")
      ->type_name("FILE");
  if (severalPorts) command.add_flag("--child-events", o.childEvents)->group("");
}

int RunDeviceOperation(ConsoleSession& session, const DeviceOptions& given, const DeviceOperation& operation,
                       const std::vector<std::string>& childArguments) {
  DeviceOptions o = given;
  o.processor = ProcessorAsListed(o.processor);
  ConsoleContext& c = session.Context();
  if (o.childEvents && o.ports.size() != 1) {
    session.Fail("--child-events takes one --port");
    return kExitUsage;
  }
  const std::optional<std::vector<PortTarget>> ports = PortTargetsOf(session, o.ports);
  if (!ports) return kExitUsage;
  std::vector<FileClaim> claims = operation.claims;
  for (const PortTarget& port : *ports) claims.push_back({port.device, "the port " + port.label});
  RecordTarget records;
  if (std::string error; !OpenRecordTarget(o.json, c.out, claims, records, error)) {
    session.Fail("--json: " + error);
    return kExitUsage;
  }
  PassRecord base;
  base.operation = operation.operation;
  base.file = operation.file;
  base.processor = o.processor;
  base.pacing = o.fast ? RunPacing::Fast : RunPacing::Prescribed;
  if (ports->size() == 1) return OnePort(session, o, operation, ports->front(), base, records);

  // Several ports: a child each, which tells its operation as events.
  std::vector<std::string> arguments;
  if (session.Verbose()) arguments.push_back("--verbose");
  arguments.push_back(OperationName(operation.operation));
  arguments.insert(arguments.end(), childArguments.begin(), childArguments.end());
  arguments.insert(arguments.end(), {"--processor", o.processor, "--baud", o.baud});
  if (o.bootMode) arguments.push_back("--boot-mode");
  if (o.fast) arguments.push_back("--fast");
  const bool toError = o.json == "-";
  std::ostream& shown = toError ? c.err : c.out;
  const bool terminal = (toError ? c.errorTerminal : c.terminal) && EnableCursorControl(toError);
  std::vector<std::string> labels;
  for (const PortTarget& port : *ports) labels.push_back(port.label);
  std::vector<std::string> warnings;
  const std::vector<std::string> traces = TracePathsForPorts(o.trace, !o.trace.empty(), labels, claims, warnings);
  for (const std::string& warning : warnings) session.Message("vintrax: warning: " + warning);
  const ScopedEnvironment noSharedTrace(kTraceSetting, "");
  std::vector<PortTarget> children = *ports;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (!o.trace.empty() && !traces[i].empty()) children[i].arguments = {"--trace", traces[i]};
  }
  InterruptCatcher catcher;
  std::vector<PassRecord> results =
      RunOnPorts(children, arguments, base, {shown, c.err, terminal, terminal ? TerminalColumns(toError) : 80});
  WriteSummary(shown, results);
  int code = kExitSuccess;
  for (const PassRecord& result : results) {
    if (result.result != PassResult::Success) code = kExitFailed;
  }
  if (InterruptCatcher::Abandoned()) {
    session.Fail("interrupted again: each unfinished port's operation was abandoned at once, its port closed and "
                 "given back; its lines above say whether its device was reset");
    code = InterruptCatcher::AbandonExitCode();
  }
  if (!WriteRecords(session, records, results)) code = kExitRecordLost;
  return code;
}

}  // namespace vintrax::console
