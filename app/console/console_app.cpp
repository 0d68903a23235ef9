#include "console_app.h"

#include <CLI/CLI.hpp>

#include <array>
#include <optional>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bar_line.h"
#include "child_protocol.h"
#include "console_owner.h"
#include "files.h"
#include "image_info.h"
#include "multi_port.h"
#include "pass_record.h"
#include "ports.h"
#include "processes.h"
#include "trace_option.h"

namespace vintrax::console {

namespace {

constexpr std::size_t kParameterBlockSize = 1024;

const char kDescription[] =
    "vintrax - the console front end of KIVO_Vintrax: programs the flash of an M16C/M32C device\n"
    "over a serial port with the Quillon library, in the same pass as the dialog.";

const char kFooter[] =
    "Examples:\n"
    "  vintrax program firmware.mot --port 3                    program an M16C/62P on COM3\n"
    "  vintrax program firmware.mot --port /dev/ttyUSB0 --processor M32C87 --baud 115200\n"
    "  vintrax program firmware.mot --port 3 --boot-mode        the device already runs its boot loader\n"
    "  vintrax program firmware.mot --port 3 --port 4 --port 7  three devices at once, one summary\n"
    "  vintrax program firmware.mot --port 3 --json run.json    and a record of the pass in JSON\n"
    "  vintrax program firmware.hex --port 3 --format ihex      an Intel HEX file (auto knows it by its ':')\n"
    "  vintrax verify firmware.mot --port 3                     compare the flash with the file, write nothing\n"
    "  vintrax info firmware.mot --processor M32C83_5           how the library loads the file (no device)\n"
    "  vintrax ports                                            the ports that can be opened now\n"
    "  vintrax param read block.bin --port 3                    save the device's 1024-byte parameter block\n"
    "  vintrax param write block.bin --port 3 --seal            send it back, with its checksum written in\n"
    "  vintrax program firmware.mot --port 3 --trace line.txt   and the library's trace of the serial line\n"
    "\n"
    "Ports are numbered from 1 like COM ports. On Linux port n is QUILLON_COM<n> when that is set,\n"
    "otherwise /dev/ttyS<n-1>; a device path given to --port becomes a free port number this way.\n"
    "The ID code the check sends is QUILLON_ID_CODE (14 hexadecimal digits) when set.\n"
    "\n"
    "--format auto (the default) reads FILE up to its first line that starts like a record: S and a\n"
    "digit is Motorola S-records, ':' is Intel HEX. The file is loaded before anything is erased; one\n"
    "without a data byte, without an end record or with a bad record is refused (vintrax info says why).\n"
    "\n"
    "program and verify take --port more than once to work on several devices at the same time, each\n"
    "in a process of its own; every log line then starts with its port (COM3| ...), and a summary\n"
    "table ends the output. --json FILE writes one record per port ('-': standard output, and\n"
    "everything else goes to standard error).\n"
    "\n"
    "--trace FILE (program, verify, param) has the library write every byte on the serial line, each\n"
    "way, with its time in ms, the line's speed and the library call, and every open, close, speed\n"
    "change and purge; the ID code shows as **. With several ports each gets a file of its own, the\n"
    "port before the extension: --trace line.txt gives line-COM3.txt, line-COM4.txt, ... A FILE that\n"
    "cannot be written is warned about, and the pass runs without a trace. Other programs (the\n"
    "dialog) get the same trace with the environment variable QUILLON_TRACE=FILE.\n"
    "\n"
    "Exit codes: 0 done; 1 the device or the file failed (the pass ended in its error box, the flash\n"
    "differs, the parameter block could not be moved, the loader refused the file), or the pass was\n"
    "interrupted; with several ports, 0 only when every port ended in the success box; 2 the command\n"
    "line is wrong (unknown option or value, missing file, a port that is no serial device or is given\n"
    "twice, --json FILE cannot be written or is an input); 3 an internal error; 4 the pass ran but its\n"
    "record (--json) could not be written. Ctrl-C or SIGTERM stops a pass between two pages, resets the\n"
    "device and records it as interrupted (exit 1); a second one ends vintrax at once.";

// The dialog's lists, by their entries.
int ProcessorIndexOf(const std::string& name) {
  for (std::size_t i = 0; i < std::size(kProcessorTable); ++i) {
    if (name == kProcessorTable[i].name) return static_cast<int>(i);
  }
  return -1;
}

int BaudIndexOf(const std::string& name) {
  for (std::size_t i = 0; i < std::size(kBaudTable); ++i) {
    if (name == kBaudTable[i].name) return static_cast<int>(i);
  }
  return name == "auto" ? 0 : -1;
}

std::vector<std::string> ProcessorNames() {
  std::vector<std::string> names;
  for (const ProcessorEntry& entry : kProcessorTable) names.emplace_back(entry.name);
  return names;
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

std::uint16_t BlockChecksum(const std::vector<unsigned char>& block) {
  unsigned sum = 0;
  for (std::size_t i = 0; i + 2 < block.size(); ++i) sum += block[i];
  return static_cast<std::uint16_t>(sum);
}

std::uint16_t StoredChecksum(const std::vector<unsigned char>& block) {
  return static_cast<std::uint16_t>(block[kParameterBlockSize - 2] | block[kParameterBlockSize - 1] << 8);
}

// Options shared by the commands that talk to a device.
struct ConnectionOptions {
  std::string port;                // param read and write
  std::vector<std::string> ports;  // program and verify: one or more
  std::string processor = "M16P";
  std::string baud = "auto";
  bool bootMode = false;
  FileFormat format = FileFormat::SRecord;  // program and verify: --format, resolved
  std::string trace;                        // --trace: the library's trace of the line, or empty
  bool fast = false;                        // --fast: the answer-paced pacing
};

// What program and verify do besides the pass.
struct PassOptions {
  bool verifyOnly = false;
  bool verbose = false;
  std::string json;          // --json: a file, "-" for standard output, or empty
  bool childEvents = false;  // run as a child of a several-port pass: report as events
};

void AddPortOption(CLI::App& command, ConnectionOptions& options) {
  command.add_option("--port", options.port, "Port number (5), COMn, or on Linux a device path (/dev/ttyUSB0)")
      ->required();
}

void AddPortsOption(CLI::App& command, ConnectionOptions& options) {
  command
      .add_option("--port", options.ports,
                  "Port number (5), COMn, or on Linux a device path (/dev/ttyUSB0); more than once for several "
                  "devices at the same time")
      ->required()
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void AddTraceOption(CLI::App& command, ConnectionOptions& options) {
  command
      .add_option("--trace", options.trace,
                  "Have the library write a trace of the serial line to FILE: every byte each way with its time, "
                  "the speed and the library call, the ID code masked (with several ports one file each: "
                  "trace.txt gives trace-COM3.txt, ...)")
      ->type_name("FILE");
}

void AddBaudOption(CLI::App& command, ConnectionOptions& options) {
  command.add_option("--baud", options.baud, "Line speed: auto (the library chooses), 38400 or 115200")
      ->check(CLI::IsMember({"auto", "38400", "115200"}))
      ->capture_default_str();
}

void AddProcessorOption(CLI::App& command, std::string& processor) {
  command.add_option("--processor", processor, "Processor: M32C83_5, M16P (M16C/62P) or M32C87")
      ->check(CLI::IsMember(ProcessorNames(), CLI::ignore_case))
      ->capture_default_str();
}

// The library's setting for the pacing of a boot connection (--fast).
constexpr char kPacingSetting[] = "QUILLON_PACING";

// Where --json sends the records: standard output, or a file.
struct RecordTarget {
  std::ostream* stream = nullptr;
  std::unique_ptr<RecordFile> file;
};

// The step monitor's clock, whose pauses end at once after the user's
// interrupt, so that a stopped pass ends without waiting out its bar.
class InterruptibleStepClock final : public StepClock {
 public:
  explicit InterruptibleStepClock(StepClock& inner) : inner_(inner) {}
  int LocalSecond() override { return inner_.LocalSecond(); }
  void SleepMs(std::uint32_t ms) override {
    if (!InterruptCatcher::Requested()) inner_.SleepMs(ms);
  }

 private:
  StepClock& inner_;
};

class Console {
 public:
  explicit Console(ConsoleContext& context) : c_(context) {}

  int Pass(const std::string& file, const ConnectionOptions& options, const PassOptions& pass);
  int Info(const std::string& file, const std::string& processor, FileFormat format);
  int Ports();
  int ReadParameters(const std::string& file, const ConnectionOptions& options, bool verbose);
  int WriteParameters(const std::string& file, const ConnectionOptions& options, bool seal, bool verbose);

 private:
  // The port number of --port, or 0 after saying why there is none.
  int Port(const std::string& text, bool verbose);
  // The ports of program and verify, in the order given; nothing after
  // saying why when one is unusable or two name the same port.
  std::optional<std::vector<PortTarget>> Targets(const std::vector<std::string>& texts, bool verbose);
  int OnePort(const std::string& file, const PortTarget& port, const ConnectionOptions& options,
              const PassOptions& pass, PassRecord record, RecordTarget& records);
  int SeveralPorts(const std::string& file, const std::vector<PortTarget>& ports, const ConnectionOptions& options,
                   const PassOptions& pass, const PassRecord& base, RecordTarget& records);
  // Writes the records where --json asked; false after saying why they
  // could not be written.
  bool WriteRecords(RecordTarget& records, const std::vector<PassRecord>& passes);
  // Sets the library's trace of the line (--trace) while it lives; a file
  // that cannot take it is warned about, and the pass runs without.
  std::unique_ptr<TraceSetting> Trace(const std::string& path, const std::vector<std::string>& inputs) {
    std::string problem;
    auto setting = std::make_unique<TraceSetting>(path, inputs, problem);
    if (!problem.empty()) Message("vintrax: warning: --trace: " + problem + "; the pass runs without a trace");
    return setting;
  }
  // Finds the device's application on `port`; false after saying why not.
  bool OpenApplication(TracingLibrary& library, int port, int baud);
  // A message ends the progress bar: it comes when the pass is over.
  void Fail(const std::string& text) {
    bar_.Close();
    Message("vintrax: " + text);
  }
  // A line for standard error; in a child, a note to the parent instead.
  void Message(const std::string& line) {
    if (events_ != nullptr) {
      events_->Note(line);
    } else {
      bar_.WriteLine(c_.err, line);
    }
  }

  ConsoleContext& c_;
  BarLine bar_;                    // the terminal's progress bar, if one is shown
  EventOwner* events_ = nullptr;   // set while a child reports its pass
  LineStream trace_{[this](const std::string& line) { Message(line); }};  // --verbose
};

int Console::Port(const std::string& text, bool verbose) {
  const PortChoice choice = ChoosePort(text);
  if (choice.number == 0) {
    Fail("--port: " + choice.error);
    return 0;
  }
  if (const std::string problem = PortDeviceProblem(DevicePath(choice.number)); !problem.empty()) {
    Fail("--port " + text + ": " + problem);
    return 0;
  }
  if (verbose && !choice.note.empty()) Message("vintrax: " + choice.note);
  return choice.number;
}

std::optional<std::vector<PortTarget>> Console::Targets(const std::vector<std::string>& texts, bool verbose) {
  // Numbers first, so that a path given beside them is not handed one of them.
  std::vector<int> numbers(texts.size(), 0);
  for (const bool paths : {false, true}) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (NamesPortNumber(texts[i]) == paths) continue;
      const int number = Port(texts[i], verbose);
      if (number == 0) return std::nullopt;
      numbers[i] = number;
      if (texts.size() > 1) ReservePort(number);
    }
  }
  std::vector<PortTarget> targets;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    PortTarget target{numbers[i], "COM" + std::to_string(numbers[i]), DevicePath(numbers[i]), {}};
    for (const PortTarget& earlier : targets) {
      if (earlier.number == target.number || SameDevice(earlier.device, target.device)) {
        Fail("--port: " + texts[i] + " is " + earlier.label + " (" + earlier.device + ") a second time");
        return std::nullopt;
      }
    }
    targets.push_back(target);
  }
  return targets;
}

int Console::Pass(const std::string& file, const ConnectionOptions& options, const PassOptions& pass) {
  if (pass.childEvents && options.ports.size() != 1) {
    Fail("--child-events takes one --port");
    return kExitUsage;
  }
  const std::optional<std::vector<PortTarget>> ports = Targets(options.ports, pass.verbose);
  if (!ports) return kExitUsage;
  // The record's file is readied once the whole command line has been
  // checked, and before any device is touched: a path that cannot be
  // written stops the command here.
  RecordTarget records;
  if (pass.json == "-") {
    records.stream = &c_.out;
  } else if (!pass.json.empty()) {
    std::vector<std::string> inputs{file};
    for (const PortTarget& port : *ports) inputs.push_back(port.device);
    std::string error;
    records.file = RecordFile::Open(pass.json, inputs, error);
    if (!records.file) {
      Fail("--json: " + error);
      return kExitUsage;
    }
  }

  PassRecord base;
  base.operation = pass.verifyOnly ? "verify" : "program";
  base.file = file;
  base.processor = options.processor;
  base.pacing = options.fast ? "fast" : "prescribed";
  const int code = ports->size() == 1 ? OnePort(file, ports->front(), options, pass, base, records)
                                      : SeveralPorts(file, *ports, options, pass, base, records);
  return code;
}

bool Console::WriteRecords(RecordTarget& records, const std::vector<PassRecord>& passes) {
  if (records.stream == nullptr && !records.file) return true;
  std::ostringstream text;
  WriteJsonRecords(text, passes);
  std::string error;
  if (records.file) {
    if (records.file->Commit(text.str(), error)) return true;
  } else {
    *records.stream << text.str() << std::flush;
    if (records.stream->good()) return true;
    error = "cannot write the record to standard output";
  }
  Fail("--json: " + error + "; the record of the pass is lost");
  return false;
}

int Console::OnePort(const std::string& file, const PortTarget& port, const ConnectionOptions& options,
                     const PassOptions& pass, PassRecord record, RecordTarget& records) {
  RunRequest request;
  request.firmwarePath = file;
  request.portNumber = port.number;
  request.processorCode = kProcessorTable[ProcessorIndexOf(options.processor)].processorCode;
  request.baudRate = kBaudTable[BaudIndexOf(options.baud)].baudRate;
  request.bootMode = options.bootMode;
  request.work = pass.verifyOnly ? RunWork::Verify : RunWork::Program;
  request.fileFormat = LoaderFormat(options.format);
  record.port = port.label;
  record.device = port.device;
  record.start = std::chrono::system_clock::now();

  const auto trace = Trace(options.trace, {file, port.device});
  // The library reads its pacing when it opens the boot connection.
  std::optional<ScopedEnvironment> pacing;
  if (options.fast) pacing.emplace(kPacingSetting, "fast");
  // From here Ctrl-C (or SIGTERM) asks the library to stop at its next safe
  // point; the run then ends as a failed one does: the device is reset and
  // the port closed. The step monitor's pauses end early then too.
  InterruptCatcher catcher;
  InterruptibleStepClock clock(c_.clock);
  TracingLibrary library(c_.library, trace_, pass.verbose);
  const auto run = [&](RunOwner& owner) { return ProgrammingRun(request, owner, library, clock); };
  // The exit code, with the reason for a failure in words; `interrupted`
  // when the user's interrupt stopped a pass that had not succeeded.
  const auto verdict = [&](int result, bool interrupted) {
    if (result == 0) {
      if (library.ResetStatus() != 0) {
        Fail("warning: the flash was " + std::string(pass.verifyOnly ? "verified" : "written and verified") +
             ", but the device could not be reset: KVBOOT_Reset returned " + std::to_string(library.ResetStatus()) +
             " (" + StatusName(library.ResetStatus()) + "): " +
             StatusMeaning("KVBOOT_Reset", library.ResetStatus()));
      }
      return kExitSuccess;
    }
    if (interrupted) {
      Fail("interrupted");
      return kExitFailed;
    }
    const FailedCall cause = library.Cause();
    if (cause.name.empty()) {
      Fail("the pass failed");
    } else {
      Fail(cause.name + " failed with " + std::to_string(cause.status) + " (" + StatusName(cause.status) +
           "): " + StatusMeaning(cause.name, cause.status));
      if (cause.name == "KVBOOT_ReadFile") {
        Fail(ExplainLoadFailure(file, request.processorCode, options.format));
      }
    }
    return kExitFailed;
  };

  if (pass.childEvents) {
    // The parent judges the pass from the events and this exit code.
    EventOwner events(c_.out);
    events_ = &events;
    const int result = run(events);
    const bool interrupted = result != 0 && InterruptCatcher::Requested();
    const int code = verdict(result, interrupted);
    if (interrupted) events.Interrupted();
    events.End(code);
    events_ = nullptr;
    return code;
  }

  // With --json - standard output holds the record alone.
  const bool toError = pass.json == "-";
  std::ostream& shown = toError ? c_.err : c_.out;
  const bool inPlace = toError ? c_.errorTerminal : c_.terminal;
  ConsoleOwner console(bar_, shown, inPlace, inPlace ? TerminalColumns(toError) : 80);
  RecordingOwner owner(console);
  const int result = run(owner);
  const bool succeeded = result == 0 && owner.Recorder().SuccessBox();
  const bool interrupted = !succeeded && InterruptCatcher::Requested();
  int code = verdict(result, interrupted);
  record.end = std::chrono::system_clock::now();
  record.result = succeeded ? PassResult::Success : interrupted ? PassResult::Interrupted : PassResult::Failed;
  owner.Recorder().Fill(record);
  if (!WriteRecords(records, {record})) code = kExitRecordLost;
  return code;
}

int Console::SeveralPorts(const std::string& file, const std::vector<PortTarget>& ports,
                          const ConnectionOptions& options, const PassOptions& pass, const PassRecord& base,
                          RecordTarget& records) {
  std::vector<std::string> arguments;
  if (pass.verbose) arguments.push_back("--verbose");
  arguments.insert(arguments.end(), {pass.verifyOnly ? "verify" : "program", file, "--processor", options.processor,
                                     "--baud", options.baud, "--format", FormatOption(options.format)});
  if (options.bootMode) arguments.push_back("--boot-mode");
  if (options.fast) arguments.push_back("--fast");

  const bool toError = pass.json == "-";
  std::ostream& shown = toError ? c_.err : c_.out;
  const bool terminal = (toError ? c_.errorTerminal : c_.terminal) && EnableCursorControl(toError);
  // Each port's child traces the line into a file of its own: --trace, or a
  // QUILLON_TRACE that the children would otherwise share.
  const char* inherited = std::getenv(kTraceSetting);
  const std::string trace = !options.trace.empty() ? options.trace : inherited != nullptr ? inherited : "";
  std::vector<PortTarget> children = ports;
  for (PortTarget& child : children) {
    if (!trace.empty()) child.arguments = {"--trace", TracePathForPort(trace, child.label)};
  }
  InterruptCatcher catcher;
  const std::vector<PassRecord> results =
      RunOnPorts(children, arguments, base, {shown, c_.err, terminal, terminal ? TerminalColumns(toError) : 80});
  WriteSummary(shown, results);
  int code = kExitSuccess;
  for (const PassRecord& result : results) {
    if (result.result != PassResult::Success) code = kExitFailed;
  }
  if (!WriteRecords(records, results)) code = kExitRecordLost;
  return code;
}

int Console::Info(const std::string& file, const std::string& processor, FileFormat format) {
  const int code = kProcessorTable[ProcessorIndexOf(processor)].processorCode;
  const char* formatName = FormatName(format);
  const ImageInfo info = LoadImageInfo(file, code, format);
  if (info.status != 0) {
    Fail("the loader refused " + file + " as " + formatName + " for the " + ProcessorName(code) + " with " +
         std::to_string(info.status) + " (" + StatusName(info.status) + ")");
    Fail(DescribeRefusal(file, code, format, info));
    return kExitFailed;
  }
  std::string blocks;
  for (int block = 0; block < 16; ++block) {
    if ((info.blockMask >> block & 1) != 0) blocks += (blocks.empty() ? "" : ", ") + std::to_string(block);
  }
  char range[64];
  std::snprintf(range, sizeof range, "0x%06lX to 0x%06lX", static_cast<unsigned long>(FlashBase(code)),
                static_cast<unsigned long>(FlashTop(code)));
  c_.out << "File:           " << file << " (" << formatName << ")\n"
         << "Processor:      " << processor << ", the " << ProcessorName(code) << ", flash " << range << "\n"
         << "Ranges, as the library lists them (start, end, hexadecimal):\n"
         << info.listing
         << "Program length: " << info.programLength << " bytes in " << info.rangeCount << " range"
         << (info.rangeCount == 1 ? "" : "s") << ", " << info.pagesWithData << " page"
         << (info.pagesWithData == 1 ? "" : "s") << " of 256 bytes to write\n"
         << "Block mask:     " << Hex4(info.blockMask) << " (blocks to erase: " << (blocks.empty() ? "none" : blocks)
         << "; block 0 is the top of the flash)\n"
         << "Estimates:      write " << WriteStepSeconds(info.programLength) << " s, verify "
         << VerifyStepSeconds(info.programLength) << " s\n"
         << std::flush;
  return kExitSuccess;
}

int Console::Ports() {
  const std::vector<PortEntry> ports = OpenablePorts();
  if (ports.empty()) {
    c_.out << "No serial port can be opened now.\n";
    return kExitSuccess;
  }
  c_.out << "Serial ports that can be opened now:\n";
  for (const PortEntry& entry : ports) {
    std::string name = entry.number != 0 ? "COM" + std::to_string(entry.number) : "-";
    std::string where = entry.path;
    if (!entry.origin.empty() && entry.origin != "default") where += " (" + entry.origin + ")";
    char line[512];
    std::snprintf(line, sizeof line, "  %-7s %-40s %s\n", name.c_str(), where.c_str(), entry.option.c_str());
    c_.out << line;
  }
  c_.out << std::flush;
  return kExitSuccess;
}

bool Console::OpenApplication(TracingLibrary& library, int port, int baud) {
  int found = 0;
  const int status = library.InitFix(&found, port, baud);
  if (status != 0) {
    Fail("no device application answered on COM" + std::to_string(port) + ": VUZA_InitFix returned " +
         std::to_string(status) + " (" + StatusName(status) + "): " + StatusMeaning("VUZA_InitFix", status));
    return false;
  }
  c_.out << "Device found on COM" << found << ".\n";
  return true;
}

int Console::ReadParameters(const std::string& file, const ConnectionOptions& options, bool verbose) {
  const int port = Port(options.port, verbose);
  if (port == 0) return kExitUsage;
  const auto trace = Trace(options.trace, {file, DevicePath(port)});
  TracingLibrary library(c_.library, trace_, verbose);
  if (!OpenApplication(library, port, kBaudTable[BaudIndexOf(options.baud)].baudRate)) return kExitFailed;
  std::vector<unsigned char> block(kParameterBlockSize, 0);
  const int status = library.ReadPara(block.data());
  library.Close();
  if (status != 0) {
    Fail("the parameter block could not be read: VUZA_ReadPara returned " + std::to_string(status) + " (" +
         StatusName(status) + "): " + StatusMeaning("VUZA_ReadPara", status));
    return kExitFailed;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  out.close();
  if (!out) {
    Fail("cannot write " + file + ": " + std::strerror(errno));
    return kExitFailed;
  }
  c_.out << "Parameter block read into " << file << " (1024 bytes, checksum " << Hex4(StoredChecksum(block)) << ").\n"
         << std::flush;
  return kExitSuccess;
}

int Console::WriteParameters(const std::string& file, const ConnectionOptions& options, bool seal, bool verbose) {
  // Only a regular file of exactly one block is read: a FIFO or a device
  // would never end, a large file is no block.
  std::vector<unsigned char> block;
  if (std::string error; !ReadExactRegularFile(file, kParameterBlockSize, block, error)) {
    Fail(error + "; a parameter block is a file of 1024 bytes");
    return kExitUsage;
  }
  if (seal) {
    const std::uint16_t sum = BlockChecksum(block);
    block[kParameterBlockSize - 2] = static_cast<unsigned char>(sum & 0xFF);
    block[kParameterBlockSize - 1] = static_cast<unsigned char>(sum >> 8);
  } else if (BlockChecksum(block) != StoredChecksum(block)) {
    Fail(file + " fails the block's checksum: bytes 1022-1023 hold " + Hex4(StoredChecksum(block)) +
         ", bytes 0-1021 sum to " + Hex4(BlockChecksum(block)) + " (--seal writes it)");
    return kExitUsage;
  }
  const int port = Port(options.port, verbose);
  if (port == 0) return kExitUsage;
  const auto trace = Trace(options.trace, {file, DevicePath(port)});
  TracingLibrary library(c_.library, trace_, verbose);
  if (!OpenApplication(library, port, kBaudTable[BaudIndexOf(options.baud)].baudRate)) return kExitFailed;
  const int status = library.WritePara(block.data());
  library.Close();
  if (status != 0) {
    Fail("the parameter block could not be written: VUZA_WritePara returned " + std::to_string(status) + " (" +
         StatusName(status) + "): " + StatusMeaning("VUZA_WritePara", status));
    return kExitFailed;
  }
  c_.out << "Parameter block from " << file << " written (checksum " << Hex4(StoredChecksum(block)) << ").\n"
         << std::flush;
  return kExitSuccess;
}

}  // namespace

int RunVintrax(int argc, const char* const* argv, ConsoleContext& context) {
  CLI::App app{kDescription, "vintrax"};
  app.footer(kFooter);
  app.require_subcommand(1);
  app.fallthrough();
  bool verbose = false;
  app.add_flag("-v,--verbose", verbose, "Show every library call with its status, in words, on standard error");

  std::string file;
  ConnectionOptions connection;

  PassOptions pass;
  CLI::App* program =
      app.add_subcommand("program", "Program the device with FILE (Motorola S-records or Intel HEX): the whole pass");
  program->add_option("FILE", file, "Firmware file (Motorola S-records or Intel HEX)")
      ->required()
      ->check(CLI::ExistingFile);
  AddPortsOption(*program, connection);
  AddProcessorOption(*program, connection.processor);
  AddBaudOption(*program, connection);
  program->add_flag("--boot-mode", connection.bootMode,
                    "The device already runs its boot loader: skip its application");

  CLI::App* verify = app.add_subcommand("verify", "Compare the device's flash with FILE; writes nothing");
  verify->add_option("FILE", file, "Firmware file (Motorola S-records or Intel HEX)")
      ->required()
      ->check(CLI::ExistingFile);
  AddPortsOption(*verify, connection);
  AddProcessorOption(*verify, connection.processor);
  AddBaudOption(*verify, connection);
  verify->add_flag("--boot-mode", connection.bootMode, "The device already runs its boot loader: skip its application");

  for (CLI::App* command : {program, verify}) {
    AddTraceOption(*command, connection);
    command->add_flag("--fast", connection.fast,
                      "Answer-paced pages: leave out the fixed pauses that only wait for an answer the next read "
                      "waits for anyway (30 ms after a page's data, 50 ms before its read-back, 20 ms before a page "
                      "read); the same commands, read-backs, status checks and bounded waits. About twice as quick. "
                      "Without it the pass keeps the prescribed pacing, as the dialog does");
    command->add_option("--json", pass.json, "Write a record of the pass per port to FILE in JSON ('-': standard output)")
        ->type_name("FILE");
    // How a several-port pass runs its children; not for users.
    command->add_flag("--child-events", pass.childEvents)->group("");
  }

  CLI::App* info = app.add_subcommand("info", "Load FILE as the library does, without a device, and show its ranges");
  info->add_option("FILE", file, "Firmware file (Motorola S-records or Intel HEX)")->required();
  AddProcessorOption(*info, connection.processor);

  std::string format = "auto";
  for (CLI::App* command : {program, verify, info}) {
    command
        ->add_option("--format", format,
                     "File format: srec (Motorola S-records), ihex (Intel HEX), or auto (by the first line that "
                     "starts like a record: S and a digit, or ':')")
        ->check(CLI::IsMember({"auto", "srec", "ihex"}))
        ->capture_default_str();
  }

  CLI::App* ports = app.add_subcommand("ports", "List the ports that can be opened now");

  CLI::App* param = app.add_subcommand("param", "Move the device application's 1024-byte parameter block");
  param->require_subcommand(1);
  CLI::App* paramRead = param->add_subcommand("read", "Read the block from the device into FILE");
  paramRead->add_option("FILE", file, "File to write (1024 bytes)")->required();
  AddPortOption(*paramRead, connection);
  AddBaudOption(*paramRead, connection);
  AddTraceOption(*paramRead, connection);
  bool seal = false;
  CLI::App* paramWrite = param->add_subcommand("write", "Send the block in FILE to the device");
  paramWrite->add_option("FILE", file, "File holding the block (1024 bytes)")->required();
  AddPortOption(*paramWrite, connection);
  AddBaudOption(*paramWrite, connection);
  AddTraceOption(*paramWrite, connection);
  paramWrite->add_flag("--seal", seal, "Write the checksum of bytes 0-1021 into bytes 1022-1023 before sending");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error, context.out, context.err);
    return code == 0 ? kExitSuccess : kExitUsage;
  }
  // The list entry as the dialog spells it.
  for (const ProcessorEntry& entry : kProcessorTable) {
    if (CLI::detail::to_lower(connection.processor) == CLI::detail::to_lower(entry.name)) connection.processor = entry.name;
  }

  if (*program || *verify || *info) connection.format = ChooseFileFormat(format, file);

  Console console(context);
  pass.verbose = verbose;
  pass.verifyOnly = verify->parsed();
  if (*program || *verify) return console.Pass(file, connection, pass);
  if (*info) return console.Info(file, connection.processor, connection.format);
  if (*ports) return console.Ports();
  if (*paramRead) return console.ReadParameters(file, connection, verbose);
  if (*paramWrite) return console.WriteParameters(file, connection, seal, verbose);
  return kExitUsage;
}

}  // namespace vintrax::console
