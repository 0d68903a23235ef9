// vintrax program and vintrax verify: the pass on one port, or on several at
// once (multi_port.h), with its record (--json).
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "Quillon.h"
#include "address_text.h"
#include "board_watch.h"
#include "child_protocol.h"
#include "command_options.h"
#include "console_command.h"
#include "console_owner.h"
#include "console_session.h"
#include "device_library.h"
#include "file_digest.h"
#include "files.h"
#include "firmware_check.h"
#include "history_writer.h"
#include "image_info.h"
#include "loaded_firmware.h"
#include "multi_port.h"
#include "pass_record.h"
#include "pass_recorder.h"
#include "pass_summary.h"
#include "pass_verdict.h"
#include "firmware_image.h"
#include "interruptible_clock.h"
#include "serial_options.h"
#include "serial_patch.h"
#include "port_targets.h"
#include "ports.h"
#include "processes.h"
#include "record_json.h"
#include "record_target.h"
#include "stopping_library.h"
#include "trace_option.h"

namespace vintrax::console {

namespace {

// What program and verify are told.
struct PassOptions {
  RunWork work = RunWork::Program;
  std::string file;
  std::vector<std::string> ports;  // one or more
  std::string processor = "M16P";
  std::string baud = "auto";
  bool bootMode = false;
  std::string format = "auto";  // --format as given
  FileFormat fileFormat = FileFormat::SRecord;  // resolved
  std::string trace;         // --trace: the library's trace of the line, or empty
  bool fast = false;         // --fast: the answer-paced pacing
  std::string json;          // --json: a file, "-" for standard output, or empty
  bool childEvents = false;  // run as a child of a several-port pass: report as events
  std::string childPages;    // --child-pages WITH_DATA/BLANK: the parent's count of the image's pages
  bool awaitBoard = false;   // run as a station's child: wait for the board and the parent's word first
  std::string expectSha256;  // --expect-sha256: the digest FILE must have, or empty
  std::string history;       // --history: where the passes are recorded (else VINTRAX_HISTORY)
  std::string station;       // --station: the name the history gives this computer
  SerialOptions serial;      // --serial-at and the rest
  bool preverify = false;    // --preverify: read first, and write only the blocks that differ
  bool VerifyOnly() const { return work == RunWork::Verify; }
};

// The image's pages as --child-pages passes them on: "WITH_DATA/BLANK".
std::string ImagePagesOption(const ImagePages& pages) {
  return std::to_string(pages.withData) + "/" + std::to_string(pages.blank);
}
// And back; none for anything else (a child started without them).
std::optional<ImagePages> ImagePagesOption(const std::string& text) {
  unsigned long withData = 0, blank = 0;
  char end = 0;
  if (std::sscanf(text.c_str(), "%lu/%lu%c", &withData, &blank, &end) != 2 || blank > withData ||
      withData > UINT32_MAX) {
    return std::nullopt;
  }
  return ImagePages{static_cast<std::uint32_t>(withData), static_cast<std::uint32_t>(blank)};
}

// The remark of a record written before the pass begins, which the final
// record replaces: found in place, it tells that vintrax ended (killed, the
// machine went down) before the pass did, and never an earlier success.
constexpr char kProvisionalRemark[] =
    "provisional record, written before the pass began: vintrax ended before it could write the final one";

// The station's line that hands a pass child its serial number.
constexpr char kSerialWord[] = "serial ";

// A station's child waits for its port's board (board_watch.h), telling the
// station what it sees, then for the station's word: true on "go". Without
// it (the station ends, a stop, the station gone) a connection the wait
// made is ended with the board's reset, which leaves a board in its boot
// loader as it came.
bool AwaitBoard(BoardLooks& looks, EventOwner& events, StepClock& clock, std::optional<std::string>& serial) {
  const auto stopped = [] { return InterruptCatcher::Requested(); };
  const auto pause = [&clock, &stopped](int ms) {
    for (int waited = 0; waited < ms && !stopped(); waited += 50) clock.SleepMs(50);
    return !stopped();
  };
  const int waited = WatchBoard(looks, WatchGoal::Arrival, WatchTiming{}, pause, stopped,
                                [&events](BoardSign sign) { events.Look(BoardSignName(sign)); });
  if (waited == kWatchReached) {
    events.Board();
    // The station's word may bring the board's serial number first.
    std::optional<std::string> word = ReadLineFromParent(stopped);
    if (word && word->rfind(kSerialWord, 0) == 0) {
      serial = word->substr(std::string(kSerialWord).size());
      word = ReadLineFromParent(stopped);
    }
    if (word == std::optional<std::string>("go")) return true;
  }
  looks.ResetHeld();
  return false;
}

// The records of passes that did not start, for `why`: failed, at no step.
std::vector<PassRecord> RecordsNotStarted(const PassRecord& base, const std::vector<PortTarget>& ports,
                                          const std::string& why) {
  std::vector<PassRecord> passes = RecordsOfAWrongFile(base, ports, why);
  for (PassRecord& pass : passes) {
    pass.failedStep.reset();
    pass.failedCall.reset();
    pass.status.reset();
    pass.remark = "not started: " + why;
  }
  return passes;
}

// "Serial number 001000 at 0x0FF800", a line of the pass's log.
std::string SerialLogLine(const PassRecord& record) {
  return "Serial number " + record.serial->text + " at " + AddressText(record.serialAddress) + "\r\n";
}

class PassCommand final : public ConsoleCommand {
 public:
  PassCommand(CLI::App& app, RunWork work);
  bool Chosen() const override { return command_->parsed(); }
  int Run(ConsoleSession& session) override;

 private:
  int OnePort(const PortTarget& port, PassRecord record, RecordTarget& records);
  int SeveralPorts(const std::vector<PortTarget>& ports, const PassRecord& base, RecordTarget& records);
  // Why a child's own reading of the file is not the one its parent
  // checked (another digest than --expect-sha256, or one the loader
  // refuses), or empty.
  std::string ChildReadingProblem() const;
  // A child's pass refused for `why` before its device is touched: told to
  // the parent as a pass whose load refused the file.
  int ChildRefused(const std::string& why);
  // Says why the passes do not start and writes their records, failed with
  // `remark`; `code` unless the records are lost.
  int NotStarted(RecordTarget& records, std::vector<PassRecord> passes, const std::string& remark, int code);
  // Writes the records where --json asked; false after saying why they
  // could not be written.
  bool WriteRecords(RecordTarget& records, const std::vector<PassRecord>& passes);
  // Puts a provisional record of each pass in place of whatever the file
  // held, before any device is touched; false after saying why it could
  // not be written.
  bool WriteProvisionalRecords(RecordTarget& records, std::vector<PassRecord> passes);
  // What the outputs may not be: the firmware, the ports, and `besides`.
  std::vector<FileClaim> Claims(const std::vector<PortTarget>& ports, const std::vector<FileClaim>& besides = {}) const;
  // What --trace may not be: the inputs and the --json record.
  std::vector<FileClaim> TraceClaims(const std::vector<PortTarget>& ports) const;

  // The file as it was read once: its check, its digest and its image.
  LoadedFirmware firmware_;
  // The image's pages, from the check of the file (a child gets them from
  // its parent, which checked it).
  std::optional<ImagePages> pages_;
  CLI::App* command_ = nullptr;
  PassOptions o_;
  ConsoleSession* s_ = nullptr;  // while it runs
  std::string sha256_;           // the digest of the bytes read, which each child's reading must have
  std::unique_ptr<HistoryWriter> history_;  // when the passes are recorded
  std::optional<SerialPlan> serial_;        // when each board gets a serial number
  std::optional<SerialCounter> counted_;    // the numbers this process hands out itself
  // Whether the history hands out the numbers (the pass takes its number
  // as its start is recorded).
  bool HistoryDealsSerials() const {
    return serial_ && history_ &&
           (serial_->source == SerialSourceKind::History || serial_->source == SerialSourceKind::List);
  }
  // Why a pass could not start: a list the history has handed out whole
  // (1), or the history itself (4); without the history 1.
  int NotStartedCode() {
    if (!history_) return kExitFailed;
    std::string ignored;
    return HistoryDealsSerials() && history_->NextSerial(*serial_, ignored) == "none" ? kExitFailed : kExitRecordLost;
  }
  // Takes the number of the pass `record` and records its start in the
  // history when there is one; false after saying why neither happened.
  bool BeginPass(PassRecord& record, std::optional<long long>& historyId, std::string& error);
};

PassCommand::PassCommand(CLI::App& app, RunWork work) {
  o_.work = work;
  command_ = work == RunWork::Verify
                 ? app.add_subcommand("verify", "Compare the device's flash with FILE; writes nothing")
                 : app.add_subcommand("program",
                                      "Program the device with FILE (Motorola S-records or Intel HEX): the whole pass");
  CLI::App& command = *command_;
  AddFirmwareOption(command, o_.file);
  AddPortsOption(command, o_.ports);
  AddProcessorOption(command, o_.processor);
  AddBaudOption(command, o_.baud);
  AddBootModeOption(command, o_.bootMode);
  AddTraceOption(command, o_.trace);
  command.add_flag("--fast", o_.fast,
                   "Answer-paced pages: leave out the fixed pauses that only wait for an answer the next read "
                   "waits for anyway (30 ms after a page's data, 50 ms before its read-back, 20 ms before a page "
                   "read); the same commands, read-backs, status checks and bounded waits. A page of the file that "
                   "holds only 0xFF is not written once its block is erased (the verify still reads it), and the "
                   "pass goes on as soon as a step ends. About twice as quick. "
                   "Without it the pass keeps the prescribed pacing, as the dialog does");
  command.add_option("--json", o_.json, "Write a record of the pass per port to FILE in JSON ('-': standard output)")
      ->type_name("FILE");
  // How a several-port pass runs its children; not for users.
  command.add_flag("--child-events", o_.childEvents)->group("");
  command.add_option("--child-pages", o_.childPages)->group("");
  command.add_flag("--await-board", o_.awaitBoard)->group("");
  AddFormatOption(command, o_.format);
  AddExpectSha256Option(command, o_.expectSha256);
  AddHistoryOption(command, o_.history);
  AddStationOption(command, o_.station);
  AddSerialOptions(command, o_.serial, work == RunWork::Verify ? SerialCommand::Verify : SerialCommand::Program);
  if (work == RunWork::Program) {
    command.add_flag("--preverify", o_.preverify,
                     "Read the file's pages first: when the device already holds the file, end in success without "
                     "erasing or writing; otherwise erase and write only the blocks that differ, then verify every "
                     "page of the file");
  }
}

int PassCommand::Run(ConsoleSession& session) {
  s_ = &session;
  o_.processor = ProcessorAsListed(o_.processor);
  ConsoleContext& c = session.Context();
  if (o_.childEvents && o_.ports.size() != 1) {
    session.Fail("--child-events takes one --port");
    return kExitUsage;
  }
  if (o_.awaitBoard && !o_.childEvents) {
    session.Fail("--await-board is for --child-events");
    return kExitUsage;
  }
  const std::optional<std::vector<PortTarget>> ports = PortTargetsOf(session, o_.ports);
  if (!ports) return kExitUsage;
  // A child never writes the history: its parent records its pass.
  const std::string history = o_.childEvents ? std::string() : ChosenHistory(o_.history);
  if (!history.empty() && !HistoryInThisBuild()) {
    session.Fail("--history: " + NoHistoryInThisBuild());
    return kExitUsage;
  }
  {
    std::string error;
    serial_ = CheckSerialOptions(o_.serial, o_.VerifyOnly() ? SerialCommand::Verify : SerialCommand::Program,
                                 !history.empty(), error);
    if (!error.empty()) {
      session.Fail(error);
      return kExitUsage;
    }
    if (serial_) counted_.emplace(*serial_);
  }
  // The record's file is readied once the whole command line has been
  // checked, and before any device is touched: a path that cannot be
  // written stops the command here.
  RecordTarget records;
  if (std::string error; !OpenRecordTarget(o_.json, c.out, Claims(*ports), records, error)) {
    session.Fail("--json: " + error);
    return kExitUsage;
  }

  PassRecord base;
  base.operation = o_.VerifyOnly() ? PassOperation::Verify : PassOperation::Program;
  base.file = o_.file;
  base.processor = o_.processor;
  base.pacing = o_.fast ? RunPacing::Fast : RunPacing::Prescribed;
  // The file is read once, and checked whole, before any device is
  // touched; the passes load the image read from it. A child of a
  // several-port pass or of a station reads it once itself.
  firmware_ = ReadFirmware(o_.file, ProcessorCodeOf(o_.processor), o_.format);
  o_.fileFormat = firmware_.check.format;
  if (!o_.childEvents) {
    const FirmwareCheck& check = firmware_.check;
    if (!check.Passed()) {
      SayRefusalBeforeThePass(session, check);
      return WriteRecords(records, RecordsOfARefusedFile(base, *ports, check)) ? kExitFailed : kExitRecordLost;
    }
    // The digest of the bytes read: held to --expect-sha256, recorded with
    // each pass, and the one each child's own reading must have.
    if (!o_.expectSha256.empty() || !history.empty()) {
      if (!firmware_.sha256) {
        const std::string& why = firmware_.digestError;
        return NotStarted(records, RecordsOfAWrongFile(base, *ports, why), why, kExitFailed);
      }
      if (!o_.expectSha256.empty() && *firmware_.sha256 != o_.expectSha256) {
        const std::string mismatch = DigestMismatch(o_.file, *firmware_.sha256, o_.expectSha256);
        return NotStarted(records, RecordsOfAWrongFile(base, *ports, mismatch), mismatch, kExitFailed);
      }
      base.fileSha256 = *firmware_.sha256;
    }
    sha256_ = firmware_.sha256.value_or("");
    pages_ = ImagePages{check.info.pagesWithData, check.info.blankPages};
    // The serial number's place is free in the file, or no pass starts.
    if (serial_) {
      const std::string problem =
          SerialPlaceProblem(*firmware_.image, ProcessorCodeOf(o_.processor), serial_->address, serial_->Width());
      if (!problem.empty()) return NotStarted(records, RecordsNotStarted(base, *ports, problem), problem, kExitFailed);
      // The pages the passes write include the number's.
      pages_ = SerialPatchedPages(*firmware_.image, serial_->address, serial_->Width());
    }
    if (!history.empty()) {
      std::string error;
      history_ = OpenHistoryWriter(history, ChosenStation(o_.station), error);
      if (!history_) {
        return NotStarted(records, RecordsNotStarted(base, *ports, error), error, kExitRecordLost);
      }
    }
  } else {
    pages_ = ImagePagesOption(o_.childPages);
    // The child's own reading must be the one its parent checked.
    if (const std::string why = ChildReadingProblem(); !why.empty()) return ChildRefused(why);
  }
  return ports->size() == 1 ? OnePort(ports->front(), base, records) : SeveralPorts(*ports, base, records);
}

std::string PassCommand::ChildReadingProblem() const {
  if (!o_.expectSha256.empty()) {
    if (!firmware_.sha256) return firmware_.digestError;
    if (*firmware_.sha256 != o_.expectSha256) return DigestMismatch(o_.file, *firmware_.sha256, o_.expectSha256);
  }
  if (!firmware_.Passed()) return RefusalHeadline(firmware_.check) + ": " + RefusalReason(firmware_.check);
  return "";
}

int PassCommand::ChildRefused(const std::string& why) {
  ChildEvents events(*s_, true);
  RunOutcome outcome;
  outcome.failedStep = RunStep::LoadFile;
  outcome.failedCall = LibraryCall::ReadFile;
  outcome.status = firmware_.Passed() ? ERR_FILE : firmware_.check.info.status;
  events->RunEnded(outcome);
  s_->Fail(why + "; the pass did not start, no device was touched");
  events->End(kExitFailed);
  return kExitFailed;
}

std::vector<FileClaim> PassCommand::Claims(const std::vector<PortTarget>& ports,
                                           const std::vector<FileClaim>& besides) const {
  std::vector<FileClaim> claims{{o_.file, "which this command reads"}};
  for (const PortTarget& port : ports) claims.push_back({port.device, "the port " + port.label});
  claims.insert(claims.end(), besides.begin(), besides.end());
  return claims;
}

std::vector<FileClaim> PassCommand::TraceClaims(const std::vector<PortTarget>& ports) const {
  if (o_.json.empty()) return Claims(ports);
  return Claims(ports, {{o_.json, o_.json == "-" ? "which --json - takes" : "where --json writes the record"}});
}

int PassCommand::NotStarted(RecordTarget& records, std::vector<PassRecord> passes, const std::string& remark,
                            int code) {
  s_->Fail(remark + "; the pass did not start, no device was touched");
  return WriteRecords(records, passes) ? code : kExitRecordLost;
}

bool PassCommand::WriteProvisionalRecords(RecordTarget& records, std::vector<PassRecord> passes) {
  // A stream takes one write: it gets the final record alone.
  if (!records.file || !records.file->Replaces()) return true;
  const auto now = std::chrono::system_clock::now();
  for (PassRecord& pass : passes) {
    pass.result = PassResult::Interrupted;
    pass.remark = kProvisionalRemark;
    pass.start = pass.end = now;
  }
  std::ostringstream text;
  WriteJsonRecords(text, passes);
  std::string error;
  if (records.file->Commit(text.str(), error)) return true;
  s_->Fail("--json: " + error + "; nothing was done, so that no earlier record stands for this pass");
  return false;
}

bool PassCommand::WriteRecords(RecordTarget& records, const std::vector<PassRecord>& passes) {
  std::string error;
  if (WriteRecordTarget(records, passes, error)) return true;
  s_->Fail("--json: " + error + "; the record of the pass is lost");
  return false;
}

int PassCommand::OnePort(const PortTarget& port, PassRecord record, RecordTarget& records) {
  ConsoleSession& session = *s_;
  ConsoleContext& c = session.Context();
  RunRequest request;
  request.firmwarePath = o_.file;
  request.portNumber = port.number;
  request.processorCode = ProcessorCodeOf(o_.processor);
  request.baudRate = BaudRateOf(o_.baud);
  request.bootMode = o_.bootMode;
  request.work = o_.work;
  request.fileFormat = LoaderFormat(o_.fileFormat);
  request.pacing = o_.fast ? RunPacing::Fast : RunPacing::Prescribed;
  // Answer-paced, the write step's line says how many pages it leaves out.
  if (o_.fast) request.pages = pages_;
  record.port = port.label;
  record.device = port.device;
  record.start = std::chrono::system_clock::now();

  if (!WriteProvisionalRecords(records, {record})) return kExitUsage;
  // No pass touches its device before its start is recorded.
  std::optional<long long> historyId;
  {
    std::string error;
    if (!BeginPass(record, historyId, error)) {
      record.end = std::chrono::system_clock::now();
      record.remark = "not started: " + error;
      return NotStarted(records, {record}, error, NotStartedCode());
    }
  }
  // The pass has the pacing its record names.
  c.library.SetPacing(o_.fast ? RunPacing::Fast : RunPacing::Prescribed);
  // From here Ctrl-C (SIGINT, SIGTERM, SIGHUP, SIGQUIT) asks the library to
  // stop at its next safe point; the run then ends as a failed one does:
  // the device is reset and the port closed. The step monitor's pauses end
  // early then too. A second request abandons the pass: the port is still
  // given back, the reset may be skipped.
  InterruptCatcher catcher(o_.childEvents);
  ChildEvents events(session, o_.childEvents);
  // A station's pass first waits for its board, then for its parent's
  // word. A board found by the synchronisation (--boot-mode) keeps that
  // connection for the pass, which is then traced from the wait on; a
  // probed one is traced from the pass's own probe.
  std::unique_ptr<TraceSetting> trace;
  const bool traceAfterWait = o_.awaitBoard && !o_.bootMode;
  if (!traceAfterWait) trace = session.LineTrace(c.library, o_.trace, TraceClaims({port}));
  std::optional<BoardLooks> looks;
  if (o_.awaitBoard) {
    looks.emplace(c.library,
                  WatchSettings{port.number, BaudRateOf(o_.baud), ProcessorCodeOf(o_.processor), o_.bootMode},
                  [port] { return PortDeviceThere(port.number, port.device); });
    std::optional<std::string> serial;
    if (!AwaitBoard(*looks, *events, c.clock, serial)) return kWatchStopped;
    if (traceAfterWait) trace = session.LineTrace(c.library, o_.trace, TraceClaims({port}));
    if (serial_ && serial_->source == SerialSourceKind::Parent) {
      std::string error;
      record.serial = serial ? ParseSerialValue(serial_->format, *serial, error) : std::nullopt;
      record.serialAddress = serial_->address;
      if (!record.serial) {
        looks->ResetHeld();
        session.Fail(serial ? error : "the station handed out no serial number; the board was not touched");
        events->End(kExitFailed);
        return kExitFailed;
      }
    }
  }
  // The board's number goes into a copy of the image the file was read
  // into, which the pass loads in place of the file's own.
  std::unique_ptr<quillon::FirmwareImage> patched;
  if (record.serial) {
    std::string error;
    patched = ImageWithSerial(*firmware_.image, ProcessorCodeOf(o_.processor), record.serialAddress,
                              record.serial->bytes, error);
    if (!patched) {
      const std::string why = error;
      record.end = std::chrono::system_clock::now();
      record.remark = "not started: " + why;
      SettleSerialState(record);
      int code = kExitFailed;
      if (historyId && !history_->End(*historyId, record, error)) code = kExitRecordLost;
      if (looks) looks->ResetHeld();
      if (events) {
        session.Fail(why + "; the pass did not start, no device was touched");
        events->End(code);
        return code;
      }
      return NotStarted(records, {record}, why, code);
    }
  }

  InterruptibleStepClock clock(c.clock);
  TracingLibrary library(c.library, session.CallTrace(), session.Verbose());
  StoppingLibrary stopping(library, [] { return InterruptCatcher::Requested(); });
  const bool held = looks && looks->Held();
  if (held) looks->HandOver();
  HeldConnection connection(stopping, held);
  SessionCalls& calls = connection;
  // The pass loads the image that was checked, whose digest its record
  // holds (with the board's number, its patched copy), never the file
  // again; --preverify compares the device with it before it writes
  // anything.
  request.image = patched ? patched.get() : firmware_.image.get();
  if (o_.preverify) request.work = RunWork::Preverify;
  const auto run = [&](RunOwner& owner) {
    if (record.serial) owner.AppendLog(SerialLogLine(record));
    ProgrammingRun(request, owner, calls, clock);
  };
  // Whether the device may still be in its boot loader after an interrupt.
  const auto deviceLeftInBootLoader = [&] {
    return LeftInBootLoader(stopping.BootEntrySent(), o_.bootMode, stopping.Connected(),
                            stopping.ResetCalled() && stopping.ResetStatus() == 0);
  };
  // The run's outcome is the verdict; what the console saw around it (the
  // user's interrupt) only adds to it.
  const auto judge = [&](const PassRecorder& recorder) {
    PassCircumstances circumstances;
    circumstances.outcome = recorder.Outcome();
    circumstances.operation = o_.VerifyOnly() ? PassOperation::Verify : PassOperation::Program;
    circumstances.verifyOnly = o_.VerifyOnly();
    circumstances.file = o_.file;
    circumstances.interruptRequested = InterruptCatcher::Requested();
    circumstances.abandoned = InterruptCatcher::Abandoned();
    circumstances.abandonExitCode = InterruptCatcher::AbandonExitCode();
    circumstances.deviceLeftInBootLoader = deviceLeftInBootLoader();
    PassVerdict verdict = JudgePass(circumstances);
    for (const std::string& message : verdict.messages) session.Fail(message);
    return verdict;
  };

  if (o_.childEvents) {
    // The parent judges the pass from the events: the run's outcome among
    // them, and this exit code.
    PassRecordingOwner owner(*events);
    run(owner);
    if (const auto& told = owner.Recorder().Outcome(); told && told->preverified) {
      events->Preverify(*told->preverified, told->pagesWritten);
    }
    const PassVerdict verdict = judge(owner.Recorder());
    if (verdict.result == PassResult::Interrupted) events->Interrupted();
    events->End(verdict.exitCode);
    return verdict.exitCode;
  }

  // With --json - standard output holds the record alone.
  const bool toError = o_.json == "-";
  std::ostream& shown = toError ? c.err : c.out;
  const bool inPlace = toError ? c.errorTerminal : c.terminal;
  ConsoleOwner console(session.Bar(), shown, inPlace, inPlace ? TerminalColumns(toError) : 80);
  PassRecordingOwner owner(console);
  run(owner);
  const PassVerdict verdict = judge(owner.Recorder());
  record.end = std::chrono::system_clock::now();
  record.result = verdict.result;
  owner.Recorder().Fill(record);
  if (o_.preverify) {
    const std::optional<RunOutcome>& told = owner.Recorder().Outcome();
    FillPreverified(record, told ? told->preverified : std::nullopt, told ? told->pagesWritten : std::nullopt);
  } else if (pages_) {
    FillPageCounts(record, *pages_);
  }
  record.remark = verdict.remark;
  SettleSerialState(record);
  int code = verdict.exitCode;
  if (historyId) {
    std::string error;
    if (!history_->End(*historyId, record, error)) {
      session.Fail(error + "; the pass's end is not in the history");
      code = kExitRecordLost;
    }
  }
  return WriteRecords(records, {record}) ? code : kExitRecordLost;
}

bool PassCommand::BeginPass(PassRecord& record, std::optional<long long>& historyId, std::string& error) {
  // A number counted here (or given) is the pass's before its start is
  // recorded, with it.
  if (serial_ && !HistoryDealsSerials() && serial_->source != SerialSourceKind::Parent) {
    record.serial = counted_->Take(error);
    if (!record.serial) return false;
    record.serialAddress = serial_->address;
  }
  if (history_) {
    std::optional<SerialNumber> taken;
    // The number the history hands out goes where the plan puts it.
    if (HistoryDealsSerials()) record.serialAddress = serial_->address;
    historyId = history_->Begin(record, error, HistoryDealsSerials() ? &*serial_ : nullptr, &taken);
    if (!historyId) return false;
    if (taken) {
      record.serial = taken;
      record.serialState = SerialState::Void;  // held until the pass ends
    }
  }
  return true;
}

int PassCommand::SeveralPorts(const std::vector<PortTarget>& ports, const PassRecord& base, RecordTarget& records) {
  ConsoleContext& c = s_->Context();
  std::vector<std::string> arguments;
  if (s_->Verbose()) arguments.push_back("--verbose");
  arguments.insert(arguments.end(), {o_.VerifyOnly() ? "verify" : "program", o_.file, "--processor", o_.processor,
                                     "--baud", o_.baud, "--format", FormatOption(o_.fileFormat)});
  if (o_.bootMode) arguments.push_back("--boot-mode");
  if (o_.fast) arguments.push_back("--fast");
  if (o_.preverify) arguments.push_back("--preverify");
  if (pages_) arguments.insert(arguments.end(), {"--child-pages", ImagePagesOption(*pages_)});
  if (!sha256_.empty()) arguments.insert(arguments.end(), {"--expect-sha256", sha256_});

  const bool toError = o_.json == "-";
  std::ostream& shown = toError ? c.err : c.out;
  const bool terminal = (toError ? c.errorTerminal : c.terminal) && EnableCursorControl(toError);
  // Each port's child traces the line into a file of its own: --trace (a
  // folder), or a QUILLON_TRACE that the children would otherwise share.
  // The children inherit no trace setting beyond their own --trace.
  const char* inherited = std::getenv(kTraceSetting);
  const std::string trace = !o_.trace.empty() ? o_.trace : inherited != nullptr ? inherited : "";
  std::vector<std::string> labels;
  for (const PortTarget& port : ports) labels.push_back(port.label);
  std::vector<std::string> warnings;
  const std::vector<std::string> traces = TracePathsForPorts(trace, !o_.trace.empty(), labels, TraceClaims(ports), warnings);
  for (const std::string& warning : warnings) s_->Message("vintrax: warning: " + warning);
  std::vector<PortTarget> children = ports;
  std::vector<PassRecord> provisional;
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (!traces[i].empty()) children[i].arguments = {"--trace", traces[i]};
    PassRecord record = base;
    record.port = ports[i].label;
    record.device = ports[i].device;
    provisional.push_back(record);
  }
  if (!WriteProvisionalRecords(records, provisional)) return kExitUsage;
  // No pass starts before every port's start is recorded and its number
  // taken; when one cannot be, those already recorded end as interrupted
  // before they began (failed, when they took a number: it goes back).
  std::vector<long long> historyIds;
  if (history_ || serial_) {
    for (std::size_t i = 0; i < provisional.size(); ++i) {
      PassRecord& record = provisional[i];
      record.start = std::chrono::system_clock::now();
      std::string error;
      std::optional<long long> id;
      if (BeginPass(record, id, error)) {
        if (id) historyIds.push_back(*id);
        // Each port's child patches its own number in.
        if (record.serial) {
          const std::vector<std::string> serial = SerialChildArguments(*serial_, *record.serial);
          children[i].arguments.insert(children[i].arguments.end(), serial.begin(), serial.end());
        }
        continue;
      }
      // Judged before the numbers taken go back.
      const int code = NotStartedCode();
      for (std::size_t begun = 0; begun < historyIds.size(); ++begun) {
        PassRecord stopped = provisional[begun];
        stopped.result = PassResult::Interrupted;
        // A number taken for a pass that never began goes back.
        if (stopped.serial) {
          stopped.result = PassResult::Failed;
          stopped.remark = "not started: " + error;
        }
        stopped.end = std::chrono::system_clock::now();
        SettleSerialState(stopped);
        std::string ignored;
        history_->End(historyIds[begun], stopped, ignored);
      }
      for (PassRecord& pass : provisional) {
        pass.end = std::chrono::system_clock::now();
        pass.result = PassResult::Failed;
        pass.remark = "not started: " + error;
        pass.serial.reset();
        pass.serialState.reset();
      }
      return NotStarted(records, provisional, error, code);
    }
  }
  InterruptCatcher catcher;
  std::vector<PassRecord> results =
      RunOnPorts(children, arguments, base, {shown, c.err, terminal, terminal ? TerminalColumns(toError) : 80});
  if (InterruptCatcher::Abandoned()) {
    for (PassRecord& result : results) {
      if (result.result == PassResult::Interrupted && result.remark.empty()) {
        result.remark = "interrupted twice: the pass was abandoned (the port's messages say whether its device was reset)";
      }
    }
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    // A preverified pass's counts are those its child told.
    if (pages_ && !o_.preverify) FillPageCounts(results[i], *pages_);
    results[i].serial = provisional[i].serial;
    results[i].serialAddress = provisional[i].serialAddress;
    results[i].serialState = provisional[i].serialState;
    SettleSerialState(results[i]);
  }
  WriteSummary(shown, results);
  int code = kExitSuccess;
  for (const PassRecord& result : results) {
    if (result.result != PassResult::Success) code = kExitFailed;
  }
  if (InterruptCatcher::Abandoned()) {
    s_->Fail("interrupted again: each unfinished port's pass was abandoned at once, its port closed and given back; "
             "its lines above say whether its device was reset");
    code = InterruptCatcher::AbandonExitCode();
  }
  for (std::size_t i = 0; i < historyIds.size(); ++i) {
    std::string error;
    if (!history_->End(historyIds[i], results[i], error)) {
      s_->Fail(error + "; the pass's end is not in the history");
      code = kExitRecordLost;
    }
  }
  if (!WriteRecords(records, results)) code = kExitRecordLost;
  return code;
}

}  // namespace

std::unique_ptr<ConsoleCommand> AddPassCommand(CLI::App& app, RunWork work) {
  return std::make_unique<PassCommand>(app, work);
}

}  // namespace vintrax::console
