// vintrax-devsim: a simulated M16C/M32C device behind a pseudo-terminal.
//
//   vintrax-devsim /tmp/dev/com3 --processor 3 --flash-out flash.bin --trace line.txt
//
// makes /tmp/dev/com3 a link to the pty's slave side, prints "ready
// /tmp/dev/com3" once it serves, and serves until SIGINT or SIGTERM; SIGUSR1
// writes the flash file without stopping.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device.h"
#include "image_file.h"
#include "pty_transport.h"
#include "trace.h"

namespace {

int g_wakeWrite = -1;

void OnSignal(int signalNumber) {
  const unsigned char code = static_cast<unsigned char>(signalNumber);
  const int saved = errno;
  if (write(g_wakeWrite, &code, 1) < 0) {
    // nothing to be done in a handler
  }
  errno = saved;
}

std::optional<std::uint64_t> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const unsigned long long value = std::stoull(text, &used, 0);
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

// "\r", "\n", "\t", "\\" and "\xNN" in a text given on the command line.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'r') {
      out += '\r';
    } else if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'x' && i + 2 < text.size()) {
      const auto value = ParseNumber("0x" + text.substr(i + 1, 2));
      out += static_cast<char>(value.value_or('?'));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::uint64_t MsToUs(double ms) { return static_cast<std::uint64_t>(ms * 1000.0 + 0.5); }

// CLI11 check: a number, decimal or 0x hex.
const CLI::Validator kNumber(
    [](std::string& text) { return ParseNumber(text) ? std::string() : "not a number: " + text; }, "NUMBER");

bool DumpFlash(const devsim::Device& device, const std::string& path) {
  std::string error;
  if (!device.Flash().Dump(path, error)) {
    std::cerr << "vintrax-devsim: " << error << '\n';
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  devsim::DeviceSettings s;
  const devsim::DeviceSettings defaults;
  CLI::App app{
      "A simulated device (Renesas M16C/M32C board) behind a pseudo-terminal.\n"
      "It makes LINK a symbolic link to the pty's slave side, so the host can open it as a\n"
      "serial port (QUILLON_COM<n>=LINK, or a Wine dosdevices/comN link), prints\n"
      "\"ready LINK\" on stdout once it serves and serves until SIGINT or SIGTERM;\n"
      "then it writes --flash-out and removes the link. SIGUSR1 writes --flash-out at once.\n"
      "The device starts in its application; \"*conf:boot kivoboot\" starts the boot loader,\n"
      "the reset command restarts the application. Numbers may be given as 0x... hex.\n",
      "vintrax-devsim"};
  app.get_formatter()->column_width(36);
  app.footer(
      "Times are in milliseconds (fractions allowed). Byte counts for --drop-answer-byte and\n"
      "--change-answer-byte run over everything the device sends from its start, in both modes;\n"
      "--short-read-number counts page reads the same way, --silent-status-from status reads.\n"
      "The trace has one line per host command, device answer or event:\n"
      "     1122.411 ms  host->dev  115200  F5 DF FF 0F 07 FF FF FF FF FF FF FF   ID check addr=0FFFDF ...: accepted\n"
      "     1152.930 ms  dev->host  115200  80 0C                                 status ready, ID accepted\n"
      "Example: vintrax-devsim /tmp/dev/com3 -p 6 --flash-in old.mot --flash-out flash.bin --trace line.txt\n"
      "         QUILLON_COM3=/tmp/dev/com3 <program using the library on COM3>");

  std::string linkPath;
  app.add_option("link", linkPath, "Path of the symbolic link to create (e.g. /tmp/dev/com3)")->required();

  // The part and its contents.
  std::string flashIn;
  std::string flashFormat = "auto";
  std::string flashOut;
  std::string idCode;
  std::string paramIn;
  app.add_option("-p,--processor", s.processorCode,
                 "Processor code: 1 M16C/62A, 2 or 4 M32C/83, 3 M16C/62P, 5 M16C/26, 6 M32C/87")
      ->check(CLI::Range(1, 6))
      ->capture_default_str()
      ->group("Device");
  app.add_option("--flash-in", flashIn,
                 "Initial flash contents (default: blank, all 0xFF): a raw image of the flash range\n"
                 "from its lowest address, or S-records / Intel HEX with absolute addresses")
      ->check(CLI::ExistingFile)
      ->group("Device");
  app.add_option("--flash-format", flashFormat,
                 "Format of --flash-in; auto goes by the file name (.mot .s19 .s28 .s37 .srec:\n"
                 "S-records, .hex .ihex: Intel HEX, anything else raw)")
      ->check(CLI::IsMember({"auto", "raw", "srec", "hex"}))
      ->capture_default_str()
      ->group("Device");
  app.add_option("--flash-out", flashOut, "Write the whole flash range as raw binary here at exit and on SIGUSR1")
      ->group("Device");
  app.add_option("--id-code", idCode,
                 "Write this ID code (14 hex digits, first byte first) into the flash at the ID\n"
                 "positions after loading; the ID check demands what the flash holds there")
      ->group("Device");
  app.add_option("--param-in", paramIn,
                 "Initial 1024-byte parameter block (default: a valid block that starts with\n"
                 "\"DEVSIM PARAMETER BLOCK\")")
      ->check(CLI::ExistingFile)
      ->group("Device");

  // Application.
  std::string probeAnswer = "COMMAND: ready\\r\\n";
  double appDelayMs = static_cast<double>(defaults.applicationAnswerDelayUs) / 1000.0;
  double storeMs = static_cast<double>(defaults.parameterStoreUs) / 1000.0;
  double bootEntryMs = static_cast<double>(defaults.bootEntryDelayUs) / 1000.0;
  app.add_option("--app-baud", s.applicationBaud,
                 "The one speed the application listens and answers at (38400, 115200 or 921600);\n"
                 "at any other speed the host's bytes are garbage to it")
      ->check(CLI::PositiveNumber)
      ->capture_default_str()
      ->group("Application");
  app.add_option("--probe-answer", probeAnswer, "Answer to \"A\" (\\r \\n \\t \\xNN understood)")
      ->capture_default_str()
      ->group("Application");
  app.add_option("--app-delay-ms", appDelayMs, "Time from the end of a command to its answer")
      ->capture_default_str()
      ->group("Application");
  app.add_option("--param-store-ms", storeMs, "Time to store a written parameter block before the 0x06")
      ->capture_default_str()
      ->group("Application");
  app.add_option("--boot-entry-ms", bootEntryMs, "Time from the boot-entry 0x06 to the boot loader listening")
      ->capture_default_str()
      ->group("Application");
  app.add_flag("--start-in-boot", s.startInBootLoader, "Start in the boot loader instead of the application")
      ->group("Application");

  // Boot loader.
  std::string versionText = s.versionText;
  std::string syncAnswers = "each";
  bool noVersion = false;
  double bootDelayMs = static_cast<double>(defaults.bootAnswerDelayUs) / 1000.0;
  double eraseBaseMs = static_cast<double>(defaults.eraseBaseUs) / 1000.0;
  double erasePerKiBMs = static_cast<double>(defaults.eraseUsPerKiB) / 1000.0;
  double programMs = static_cast<double>(defaults.programPageUs) / 1000.0;
  double resetMs = static_cast<double>(defaults.resetDelayUs) / 1000.0;
  double commandTimeoutMs = 0;
  app.add_option("--boot-baud", s.bootFixedBaud,
                 "Accept synchronisation only at this speed (0: at 9600 or 19200)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--sync-count", s.syncCount, "Answer 0xB0 to this synchronisation byte (1: the first)")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--sync-answers", syncAnswers,
                 "Synchronisation bytes (0x00) after synchronising, before a speed command:\n"
                 "each: every one gets 0xB0 again; once: none (only the synchronising one did)")
      ->check(CLI::IsMember({"each", "once"}))
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--version-text", versionText, "Answer to the version command (sent as given, any length)")
      ->capture_default_str()
      ->group("Boot loader");
  app.add_flag("--no-version", noVersion, "Do not answer the version command")->group("Boot loader");
  app.add_option("--boot-delay-ms", bootDelayMs, "Time from the end of a boot command to its answer")
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--erase-base-ms", eraseBaseMs, "Busy time of a block erase: this ...")
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--erase-per-kib-ms", erasePerKiBMs, "... plus this per KiB of the block")
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--program-page-ms", programMs, "Busy time of a page program")
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--reset-delay-ms", resetMs, "Time from the reset command to the application listening")
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--command-timeout-ms", commandTimeoutMs,
                 "Drop an unfinished command when the next byte comes this much later\n"
                 "(0: never, like the real boot loader)")
      ->capture_default_str()
      ->group("Boot loader");

  // The host's side of the line.
  double latencyMs = 0;
  app.add_option("--latency-ms", latencyMs,
                 "Latency timer of a USB serial adapter: it holds the device's bytes and hands\n"
                 "all it holds to the host this long after the oldest arrived, or at once when\n"
                 "--adapter-packet of them wait (0: each byte at once; an FTDI adapter's default\n"
                 "is 16, its low-latency setting 1)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str()
      ->group("Host side");
  app.add_option("--adapter-packet", s.adapterPacketBytes,
                 "Data bytes of one USB packet of the adapter: a packet's worth goes to the host\n"
                 "without waiting for the latency timer (62 on a full-speed FTDI adapter)")
      ->check(CLI::Range(1, 4096))
      ->capture_default_str()
      ->group("Host side");

  // Faults.
  std::string speedEcho = "none";
  std::string speedEchoStage = "first";
  double speedEchoLateMs = static_cast<double>(defaults.speedEchoLateUs) / 1000.0;
  std::string speedEchoXor = "0x01";
  std::string dropByte;
  std::string changeByte;
  std::string changeXor = "0xFF";
  std::vector<std::string> eraseErrorBlocks;
  std::vector<std::string> programErrorPages;
  std::vector<std::string> shortReadPages;
  std::string shortReadNumber;
  std::vector<std::string> flips;
  std::string deadAfter;
  std::string silentStatusFrom;
  app.add_flag("--silent", s.silent, "Never send a byte")->group("Faults");
  app.add_option("--speed-echo", speedEcho,
                 "Echo of the speed commands: none (no fault), late (after the host's 100 ms\n"
                 "wait), wrong (XOR --speed-echo-xor), missing")
      ->check(CLI::IsMember({"none", "late", "wrong", "missing"}))
      ->capture_default_str()
      ->group("Faults");
  app.add_option("--speed-echo-stage", speedEchoStage,
                 "Which echo the fault hits: first (at the old speed), repeat (at the new\n"
                 "speed), both")
      ->check(CLI::IsMember({"first", "repeat", "both"}))
      ->capture_default_str()
      ->group("Faults");
  app.add_option("--speed-echo-late-ms", speedEchoLateMs, "Delay of a late echo")->capture_default_str()->group("Faults");
  app.add_option("--speed-echo-xor", speedEchoXor, "Bits a wrong echo has flipped")
      ->check(kNumber)
      ->capture_default_str()
      ->group("Faults");
  app.add_option("--drop-answer-byte", dropByte, "Leave out the K-th byte the device sends (from 1, all modes)")
      ->check(kNumber)
      ->group("Faults");
  app.add_option("--change-answer-byte", changeByte, "Send the K-th byte XOR --change-answer-xor")
      ->check(kNumber)
      ->group("Faults");
  app.add_option("--change-answer-xor", changeXor, "Bits a changed byte has flipped")
      ->check(kNumber)
      ->capture_default_str()
      ->group("Faults");
  app.add_option("--stuck-busy-after", s.stuckBusyAfterOperations,
                 "Status never ready again once N erase/program operations have begun (0: never\n"
                 "ready; -1: off)")
      ->capture_default_str()
      ->group("Faults");
  app.add_option("--erase-error-block", eraseErrorBlocks,
                 "Block index (0 = top block) that is locked: its erase fails, it keeps its\n"
                 "contents (repeatable)")
      ->check(kNumber)
      ->group("Faults");
  app.add_option("--program-error-page", programErrorPages,
                 "Page number (address / 256, e.g. 0x0F12) whose program fails, leaving it\n"
                 "unchanged (repeatable)")
      ->check(kNumber)
      ->group("Faults");
  app.add_option("--short-read-page", shortReadPages, "Page number whose read delivers 255 bytes (repeatable)")
      ->check(kNumber)
      ->group("Faults");
  app.add_option("--short-read-number", shortReadNumber, "The N-th page read (from 1) delivers 255 bytes")
      ->check(kNumber)
      ->group("Faults");
  app.add_option("--silent-status-from", silentStatusFrom,
                 "The N-th status read (from 1) and every later one get no answer; all other\n"
                 "commands are still answered")
      ->check(kNumber)
      ->group("Faults");
  app.add_option("--flip-bit", flips,
                 "ADDRESS[:MASK]: that cell reads back with the bits of MASK (default 0x01)\n"
                 "flipped; the cell itself is right (repeatable)")
      ->group("Faults");
  app.add_flag("--reset-ignored", s.resetIgnored, "Ignore the reset command")->group("Faults");
  app.add_option("--dead-after", deadAfter, "The line goes dead after N bytes, both directions counted")
      ->check(kNumber)
      ->group("Faults");

  // Output.
  std::string tracePath;
  app.add_option("--trace", tracePath,
                 "Write every byte in both directions with time stamps (ms since start) and the\n"
                 "decoded commands to this file ('-': standard error)")
      ->group("Output");

  CLI11_PARSE(app, argc, argv);

  // Settings from the options.
  s.probeAnswer = Unescape(probeAnswer);
  s.applicationAnswerDelayUs = MsToUs(appDelayMs);
  s.parameterStoreUs = MsToUs(storeMs);
  s.bootEntryDelayUs = MsToUs(bootEntryMs);
  s.versionText = noVersion ? std::string() : versionText;
  s.syncAnswers = syncAnswers == "once" ? devsim::SyncAnswers::Once : devsim::SyncAnswers::Each;
  s.bootAnswerDelayUs = MsToUs(bootDelayMs);
  s.eraseBaseUs = MsToUs(eraseBaseMs);
  s.eraseUsPerKiB = MsToUs(erasePerKiBMs);
  s.programPageUs = MsToUs(programMs);
  s.resetDelayUs = MsToUs(resetMs);
  s.commandTimeoutUs = MsToUs(commandTimeoutMs);
  const std::map<std::string, devsim::EchoFault> echoFaults = {{"none", devsim::EchoFault::None},
                                                                {"late", devsim::EchoFault::Late},
                                                                {"wrong", devsim::EchoFault::Wrong},
                                                                {"missing", devsim::EchoFault::Missing}};
  const std::map<std::string, devsim::EchoStage> echoStages = {
      {"first", devsim::EchoStage::First}, {"repeat", devsim::EchoStage::Repeat}, {"both", devsim::EchoStage::Both}};
  s.speedEchoFault = echoFaults.at(speedEcho);
  s.speedEchoStage = echoStages.at(speedEchoStage);
  s.speedEchoLateUs = MsToUs(speedEchoLateMs);
  s.speedEchoWrongXor = static_cast<std::uint8_t>(*ParseNumber(speedEchoXor));
  if (!dropByte.empty()) s.dropAnswerByte = *ParseNumber(dropByte);
  if (!changeByte.empty()) s.changeAnswerByte = *ParseNumber(changeByte);
  s.changeAnswerXor = static_cast<std::uint8_t>(*ParseNumber(changeXor));
  for (const std::string& block : eraseErrorBlocks) s.eraseErrorBlocks.insert(static_cast<int>(*ParseNumber(block)));
  for (const std::string& page : programErrorPages) s.programErrorPages.insert(static_cast<std::uint32_t>(*ParseNumber(page)));
  for (const std::string& page : shortReadPages) s.shortReadPages.insert(static_cast<std::uint32_t>(*ParseNumber(page)));
  if (!shortReadNumber.empty()) s.shortReadNumber = *ParseNumber(shortReadNumber);
  if (!silentStatusFrom.empty()) s.silentStatusFromRead = *ParseNumber(silentStatusFrom);
  s.hostLatencyUs = MsToUs(latencyMs);
  for (const std::string& flip : flips) {
    const std::size_t colon = flip.find(':');
    const auto address = ParseNumber(flip.substr(0, colon));
    const auto mask = colon == std::string::npos ? std::optional<std::uint64_t>(1) : ParseNumber(flip.substr(colon + 1));
    if (!address || !mask || *mask == 0 || *mask > 0xFF) {
      std::cerr << "vintrax-devsim: --flip-bit wants ADDRESS[:MASK], got " << flip << '\n';
      return 2;
    }
    s.flippedBits[static_cast<std::uint32_t>(*address)] = static_cast<std::uint8_t>(*mask);
  }
  if (!deadAfter.empty()) s.deadAfterBytes = *ParseNumber(deadAfter);
  if (!paramIn.empty()) {
    std::ifstream in(paramIn, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != devsim::kParameterBlockSize) {
      std::cerr << "vintrax-devsim: " << paramIn << " must hold exactly 1024 bytes\n";
      return 2;
    }
    std::copy(bytes.begin(), bytes.end(), s.parameterBlock.begin());
  }
  std::optional<std::array<std::uint8_t, 7>> id;
  if (!idCode.empty()) {
    if (idCode.size() != 14) {
      std::cerr << "vintrax-devsim: --id-code wants 14 hex digits\n";
      return 2;
    }
    std::array<std::uint8_t, 7> code{};
    for (std::size_t i = 0; i < code.size(); ++i) {
      const auto value = ParseNumber("0x" + idCode.substr(2 * i, 2));
      if (!value || idCode.substr(2 * i, 2).find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        std::cerr << "vintrax-devsim: --id-code wants 14 hex digits\n";
        return 2;
      }
      code[i] = static_cast<std::uint8_t>(*value);
    }
    id = code;
  }

  // The line.
  int wakePipe[2];
  if (pipe(wakePipe) != 0) {
    std::perror("vintrax-devsim: pipe");
    return 1;
  }
  devsim::UniqueFd wakeRead(wakePipe[0]);
  devsim::UniqueFd wakeWrite(wakePipe[1]);
  g_wakeWrite = wakeWrite.Get();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : {SIGINT, SIGTERM, SIGUSR1}) sigaction(signalNumber, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  std::unique_ptr<devsim::PtyTransport> pty = devsim::PtyTransport::Open(linkPath, error);
  if (!pty) {
    std::cerr << "vintrax-devsim: " << error << '\n';
    return 1;
  }

  std::ofstream traceFile;
  std::unique_ptr<devsim::TraceWriter> trace;
  if (!tracePath.empty()) {
    if (tracePath == "-") {
      trace = std::make_unique<devsim::TraceWriter>(std::cerr);
    } else {
      traceFile.open(tracePath, std::ios::trunc);
      if (!traceFile) {
        std::cerr << "vintrax-devsim: cannot write " << tracePath << '\n';
        return 1;
      }
      trace = std::make_unique<devsim::TraceWriter>(traceFile);
    }
    pty->SetTrace(trace.get());
  }

  const std::map<std::string, devsim::ImageFormat> formats = {{"auto", devsim::ImageFormat::Auto},
                                                               {"raw", devsim::ImageFormat::Raw},
                                                               {"srec", devsim::ImageFormat::SRecord},
                                                               {"hex", devsim::ImageFormat::IntelHex}};
  s.flashImage = flashIn;
  s.flashImageFormat = formats.at(flashFormat);
  s.idCode = id;
  devsim::Device device(*pty, s);
  if (!device.SetupError().empty()) {
    std::cerr << "vintrax-devsim: " << device.SetupError() << '\n';
    return 1;
  }
  device.SetTrace(trace.get());
  device.Note(fmt::format("serving {} -> {}", pty->LinkPath(), pty->SlavePath()));
  device.Note(fmt::format("{}, {} KiB flash; power on into the {}", device.Part().name, device.Flash().Size() / 1024,
                          s.startInBootLoader ? "boot loader" : fmt::format("application at {} baud", s.applicationBaud)));
  pty->SetDevice(&device);

  std::cout << "ready " << pty->LinkPath() << std::endl;

  pty->Serve(wakeRead.Get(), [&] {
    unsigned char codes[16];
    const ssize_t n = read(wakeRead.Get(), codes, sizeof codes);
    bool stop = false;
    for (ssize_t i = 0; i < n; ++i) {
      if (codes[i] == SIGUSR1) {
        if (!flashOut.empty() && DumpFlash(device, flashOut)) device.Note("flash written to " + flashOut);
      } else {
        stop = true;
      }
    }
    return stop;
  });

  device.Note("stopping");
  int status = 0;
  if (!flashOut.empty() && !DumpFlash(device, flashOut)) status = 1;
  pty->SetDevice(nullptr);
  device.SetTrace(nullptr);
  return status;
}
