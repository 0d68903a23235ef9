// vintrax station: hands-free passes on every port (station_loop.h), shown
// on a display meant for a production line (station_display.h), with the
// firmware file held to its digest and every pass recorded in the pass
// history. And its watch child (board_watch.h), `vintrax board-watch`,
// which is not for users.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board_watch.h"
#include "child_protocol.h"
#include "command_options.h"
#include "console_command.h"
#include "console_session.h"
#include "console_text.h"
#include "file_digest.h"
#include "files.h"
#include "firmware_check.h"
#include "history_writer.h"
#include "image_info.h"
#include "loaded_firmware.h"
#include "port_targets.h"
#include "ports.h"
#include "serial_options.h"
#include "serial_patch.h"
#include "processes.h"
#include "station_display.h"
#include "station_loop.h"
#include "station_summary.h"
#include "trace_option.h"

namespace vintrax::console {

namespace {

struct StationOptions {
  std::string file;
  std::vector<std::string> ports;
  std::string processor = "M16P";
  std::string baud = "auto";
  bool bootMode = false;
  std::string format = "auto";
  std::string trace;
  bool fast = false;
  std::string expectSha256;
  std::string history;
  std::string station;
  int boards = 0;
  SerialOptions serial;
};

class StationCommand final : public ConsoleCommand {
 public:
  explicit StationCommand(CLI::App& app);
  bool Chosen() const override { return command_->parsed(); }
  int Run(ConsoleSession& session) override;

 private:
  // The options of pass `pass` on `port`: its trace file, if any.
  std::vector<std::string> PassOptions(const PortTarget& port, int pass);

  CLI::App* command_;
  StationOptions o_;
  ConsoleSession* s_ = nullptr;
  std::string trace_;       // the folder (or, from QUILLON_TRACE, the file) the passes trace into
  bool traceFromOption_ = false;
  std::vector<FileClaim> claims_;
  std::set<std::string> warned_;
};

StationCommand::StationCommand(CLI::App& app)
    : command_(app.add_subcommand("station",
                                  "A production station: program every board that comes to any of the ports, "
                                  "each once, until Ctrl-C")) {
  CLI::App& command = *command_;
  AddFirmwareOption(command, o_.file);
  AddPortsOption(command, o_.ports);
  AddProcessorOption(command, o_.processor);
  AddBaudOption(command, o_.baud);
  command.add_flag("--boot-mode", o_.bootMode,
                   "Boards come already running their boot loader: they are found by its synchronisation");
  command
      .add_option("--trace", o_.trace,
                  "Have the library trace each pass's serial line into a file of its own in FOLDER, a folder that "
                  "exists: FOLDER/COM3-0001.txt for the first pass on COM3, ...")
      ->type_name("FOLDER");
  command.add_flag("--fast", o_.fast, "Answer-paced pages, as program --fast");
  AddFormatOption(command, o_.format);
  AddExpectSha256Option(command, o_.expectSha256);
  AddHistoryOption(command, o_.history);
  AddStationOption(command, o_.station);
  command.add_option("--boards", o_.boards, "End once this many passes have started and ended (a batch)")
      ->check(CLI::PositiveNumber)
      ->type_name("N");
  AddSerialOptions(command, o_.serial, SerialCommand::Station);
}

std::vector<std::string> StationCommand::PassOptions(const PortTarget& port, int pass) {
  if (trace_.empty()) return {};
  char number[16];
  std::snprintf(number, sizeof number, "%04d", pass);
  std::vector<std::string> warnings;
  const std::vector<std::string> paths =
      TracePathsForPorts(trace_, traceFromOption_, {port.label + "-" + number}, claims_, warnings);
  for (const std::string& warning : warnings) {
    if (warned_.insert(warning).second) s_->Message("vintrax: warning: " + warning);
  }
  if (paths.front().empty()) return {};
  return {"--trace", paths.front()};
}

int StationCommand::Run(ConsoleSession& session) {
  s_ = &session;
  ConsoleContext& c = session.Context();
  o_.processor = ProcessorAsListed(o_.processor);
  const std::optional<std::vector<PortTarget>> ports = PortTargetsOf(session, o_.ports);
  if (!ports) return kExitUsage;
  const std::string history = ChosenHistory(o_.history);
  if (!history.empty() && !HistoryInThisBuild()) {
    session.Fail("--history: " + NoHistoryInThisBuild());
    return kExitUsage;
  }

  std::string why;
  const std::optional<SerialPlan> serial = CheckSerialOptions(o_.serial, SerialCommand::Station, !history.empty(), why);
  if (!why.empty()) {
    session.Fail(why);
    return kExitUsage;
  }

  // The file, read once, checked whole and held to its digest, before any
  // board is touched.
  const LoadedFirmware firmware = ReadFirmware(o_.file, ProcessorCodeOf(o_.processor), o_.format);
  const FirmwareCheck& check = firmware.check;
  const FileFormat format = check.format;
  if (!check.Passed()) {
    session.Fail(RefusalHeadline(check) + "; the station did not start, no device was touched");
    session.Fail(RefusalReason(check));
    return kExitFailed;
  }
  std::string error;
  const std::optional<std::string>& digest = firmware.sha256;
  if (!digest) {
    session.Fail(firmware.digestError + "; the station did not start, no device was touched");
    return kExitFailed;
  }
  if (!o_.expectSha256.empty() && *digest != o_.expectSha256) {
    session.Fail(DigestMismatch(o_.file, *digest, o_.expectSha256) +
                 "; the station did not start, no device was touched");
    return kExitFailed;
  }
  if (serial) {
    const std::string problem =
        SerialPlaceProblem(*firmware.image, ProcessorCodeOf(o_.processor), serial->address, serial->Width());
    if (!problem.empty()) {
      session.Fail(problem + "; the station did not start, no device was touched");
      return kExitFailed;
    }
  }
  const std::string station = ChosenStation(o_.station);
  std::unique_ptr<HistoryWriter> writer;
  if (!history.empty()) {
    writer = OpenHistoryWriter(history, station, error);
    if (!writer) {
      session.Fail(error + "; the station did not start, no device was touched");
      return kExitRecordLost;
    }
  }

  // Each pass traces into a file of its own: inside --trace (a folder), or
  // inside or beside a QUILLON_TRACE that vintrax found set.
  const char* inherited = std::getenv(kTraceSetting);
  traceFromOption_ = !o_.trace.empty();
  trace_ = traceFromOption_ ? o_.trace : inherited != nullptr ? inherited : "";
  claims_ = {{o_.file, "which this command reads"}};
  for (const PortTarget& port : *ports) claims_.push_back({port.device, "the port " + port.label});
  if (traceFromOption_ && KindOf(trace_) != OutputKind::Folder) {
    session.Message("vintrax: warning: --trace: a station traces each pass into a file of its own inside a folder "
                    "that exists; " + trace_ + " is no folder; the passes run without a trace");
    trace_.clear();
  }

  StationPlan plan;
  plan.ports = *ports;
  if (session.Verbose()) plan.passArguments.push_back("--verbose");
  plan.passArguments.insert(plan.passArguments.end(),
                            {"program", o_.file, "--processor", o_.processor, "--baud", o_.baud, "--format",
                             FormatOption(format), "--expect-sha256", *digest});
  if (o_.bootMode) plan.passArguments.push_back("--boot-mode");
  if (o_.fast) plan.passArguments.push_back("--fast");
  plan.watchArguments = {"board-watch", "--processor", o_.processor, "--baud", o_.baud};
  if (o_.bootMode) plan.watchArguments.push_back("--boot-mode");
  plan.base.operation = PassOperation::Program;
  plan.base.file = o_.file;
  plan.base.fileSha256 = *digest;
  plan.base.processor = o_.processor;
  plan.base.pacing = o_.fast ? RunPacing::Fast : RunPacing::Prescribed;
  plan.file = o_.file;
  plan.sha256 = *digest;
  plan.boards = o_.boards;
  plan.showLogs = session.Verbose();
  plan.passOptions = [this](const PortTarget& port, int pass) { return PassOptions(port, pass); };
  plan.currentDigest = [this](std::string& why) { return FileSha256(o_.file, why); };
  // Each pass's serial number: from the history, or counted here.
  const bool historyDeals = serial && writer &&
                            (serial->source == SerialSourceKind::History || serial->source == SerialSourceKind::List);
  std::optional<SerialCounter> counted;
  if (serial) {
    plan.passArguments.insert(plan.passArguments.end(), {"--serial-at", std::to_string(serial->address),
                                                         "--serial-format", SerialFormatName(serial->format),
                                                         "--serial-by-parent"});
    if (historyDeals) plan.serial = &*serial;
    if (!historyDeals) counted.emplace(*serial);
    plan.serialNumber = StationSerialNumbers(*serial, counted ? &*counted : nullptr);
  }

  const bool terminal = c.terminal && EnableCursorControl(false);
  std::vector<std::string> labels;
  for (const PortTarget& port : *ports) labels.push_back(port.label);
  c.out << "Station " << EscapeControls(station) << ": " << EscapeControls(o_.file) << " (SHA-256 " << *digest << "), "
        << ProcessorName(ProcessorCodeOf(o_.processor)) << ", " << PacingName(plan.base.pacing) << " pacing"
        << (o_.bootMode ? ", boards in boot mode" : "") << "; history: "
        << (writer ? EscapeControls(ShownHistory(history)) : std::string("none")) << "\n"
        << (o_.boards > 0 ? "It ends after " + std::to_string(o_.boards) + (o_.boards == 1 ? " pass" : " passes") +
                                " or on Ctrl-C."
                          : std::string("Ctrl-C ends it."))
        << " Take each board off once its port shows PASS or FAIL.\n"
        << std::flush;

  InterruptCatcher catcher;
  StationDisplay display({c.out, c.err, terminal, terminal ? TerminalColumns(false) : 80}, labels);
  const StationResult result = RunStation(plan, display, writer.get());
  WriteStationSummary(c.out, result);
  if (serial) {
    std::string error;
    const std::string next = counted ? counted->Next() : writer->NextSerial(*serial, error);
    if (!next.empty()) {
      c.out << (next == "none" ? std::string("No serial number is left to hand out.")
                               : "Next serial number: " + next + ".")
            << "\n";
    }
  }

  int code = kExitSuccess;
  for (const PortResults& port : result.ports) {
    if (port.tally.failures > 0 || port.tally.interrupted > 0) code = kExitFailed;
  }
  if (result.ending.fileChanged || result.ending.serialsUsedUp) code = kExitFailed;
  if (InterruptCatcher::Abandoned()) {
    session.Fail("interrupted again: each unfinished pass was abandoned at once, its port closed and given back; "
                 "its lines above say whether its device was reset");
    code = InterruptCatcher::AbandonExitCode();
  } else if (result.ending.interrupted) {
    session.Message("vintrax: the station was ended by the interrupt");
  }
  if (result.ending.historyFailed) {
    session.Fail("the pass history could not be written; the station stopped");
    code = kExitRecordLost;
  }
  return code;
}

// --- the watch child -------------------------------------------------------------------------

// Watches a port until its board has gone, telling the station what it
// sees as events.
class BoardWatchCommand final : public ConsoleCommand {
 public:
  explicit BoardWatchCommand(CLI::App& app) : command_(app.add_subcommand("board-watch")) {
    command_->group("");  // how a station watches a port; not for users
    command_->add_option("--port", port_)->required()->check(CLI::Range(1, kHighestPort));
    AddProcessorOption(*command_, processor_);
    AddBaudOption(*command_, baud_);
    command_->add_flag("--boot-mode", bootMode_);
  }
  bool Chosen() const override { return command_->parsed(); }
  int Run(ConsoleSession& session) override;

 private:
  CLI::App* command_;
  int port_ = 0;
  std::string processor_ = "M16P";
  std::string baud_ = "auto";
  bool bootMode_ = false;
};

int BoardWatchCommand::Run(ConsoleSession& session) {
  ConsoleContext& c = session.Context();
  // The station's interrupt, and its death, end the watch at its next look.
  InterruptCatcher catcher(true);
  EventOwner events(c.out);
  WatchSettings settings;
  settings.port = port_;
  settings.baud = BaudRateOf(baud_);
  settings.processorCode = ProcessorCodeOf(ProcessorAsListed(processor_));
  settings.bootMode = bootMode_;
  const int port = port_;
  const std::string device = session.Ports().DevicePath(port);
  BoardLooks looks(c.library, settings, [port, device] { return PortDeviceThere(port, device); });
  const auto pause = [&c](int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (InterruptCatcher::Requested()) return false;
      c.clock.SleepMs(50);
    }
    return !InterruptCatcher::Requested();
  };
  return WatchBoard(looks, WatchGoal::Departure, WatchTiming{}, pause, [] { return InterruptCatcher::Requested(); },
                    [&events](BoardSign sign) { events.Look(BoardSignName(sign)); });
}

}  // namespace

std::unique_ptr<ConsoleCommand> AddStationCommand(CLI::App& app) { return std::make_unique<StationCommand>(app); }

std::unique_ptr<ConsoleCommand> AddBoardWatchCommand(CLI::App& app) {
  return std::make_unique<BoardWatchCommand>(app);
}

}  // namespace vintrax::console
