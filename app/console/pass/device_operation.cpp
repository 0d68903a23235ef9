#include "device_operation.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>

#include "child_protocol.h"
#include "command_options.h"
#include "console_owner.h"
#include "console_session.h"
#include "device_library.h"
#include "finishing_owner.h"
#include "interruptible_clock.h"
#include "multi_port.h"
#include "pass_recorder.h"
#include "pass_summary.h"
#include "pass_verdict.h"
#include "port_targets.h"
#include "processes.h"
#include "record_target.h"
#include "stopping_library.h"
#include "trace_option.h"

namespace vintrax::console {

namespace {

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
  // From here Ctrl-C stops the work at its next safe point (between two
  // pages or blocks), a second one abandons it: the run then ends as a
  // failed pass does.
  InterruptCatcher catcher(o.childEvents);
  ChildEvents events(session, o.childEvents);
  std::vector<FileClaim> claims = operation.claims;
  claims.push_back({port.device, "the port " + port.label});
  if (!o.json.empty()) claims.push_back({o.json, o.json == "-" ? "which --json - takes" : "where --json writes the record"});
  c.library.SetPacing(o.fast ? RunPacing::Fast : RunPacing::Prescribed);
  const std::unique_ptr<TraceSetting> trace = session.LineTrace(c.library, o.trace, claims);

  const bool toError = o.json == "-";
  std::ostream& shown = toError ? c.err : c.out;
  const bool inPlace = !o.childEvents && (toError ? c.errorTerminal : c.terminal);
  std::optional<ConsoleOwner> console;
  if (!o.childEvents) console.emplace(session.Bar(), shown, inPlace, inPlace ? TerminalColumns(toError) : 80);
  RunOwner& display = o.childEvents ? static_cast<RunOwner&>(*events) : static_cast<RunOwner&>(*console);
  PassRecordingOwner owner(display);
  FinishingOwner finishing(owner, operation.finish);

  RunRequest request = operation.request;
  request.portNumber = port.number;
  request.processorCode = ProcessorCodeOf(o.processor);
  request.baudRate = BaudRateOf(o.baud);
  request.bootMode = o.bootMode;
  request.pacing = o.fast ? RunPacing::Fast : RunPacing::Prescribed;
  TracingLibrary traced(c.library, session.CallTrace(), session.Verbose());
  StoppingLibrary stopping(traced, [] { return InterruptCatcher::Requested(); });
  InterruptibleStepClock clock(c.clock);
  ProgrammingRun(request, finishing, stopping, clock);

  PassCircumstances circumstances;
  circumstances.outcome = owner.Recorder().Outcome();
  circumstances.operation = operation.operation;
  circumstances.interruptRequested = InterruptCatcher::Requested();
  circumstances.abandoned = InterruptCatcher::Abandoned();
  circumstances.abandonExitCode = InterruptCatcher::AbandonExitCode();
  circumstances.deviceLeftInBootLoader =
      LeftInBootLoader(stopping.BootEntrySent(), o.bootMode, stopping.Connected(),
                       stopping.ResetCalled() && stopping.ResetStatus() == 0);
  PassVerdict verdict = JudgePass(circumstances);
  // What failed after the reset fails the operation.
  if (verdict.result == PassResult::Success && !finishing.Failure().empty()) {
    verdict.result = PassResult::Failed;
    verdict.exitCode = kExitFailed;
    verdict.messages = {finishing.Failure()};
    verdict.remark = finishing.Failure();
  }
  for (const std::string& message : verdict.messages) session.Fail(message);

  record.end = std::chrono::system_clock::now();
  record.result = verdict.result;
  owner.Recorder().Fill(record);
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
