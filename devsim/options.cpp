/*
 * Turns the command line into ProgramOptions, or into an exit code when the program should not
 * run. CLI11 fills two places during the parse: plain values go straight into DeviceSettings,
 * while times, named choices and numbers that may be hex land in TextOptions first. The Apply
 * functions then convert the texts, and they rely on the checks attached to the options, so they
 * must run after a successful parse. Input whose form CLI11 does not check (flipped bits, the ID
 * code, the parameter block's size) is checked afterwards, with its own message and exit code 2.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <vector>

namespace devsim {

namespace {

// Base 0 lets the prefix choose the radix: "0x10" is 16, "10" is ten and "010" is octal 8. Empty
// text gives nullopt, which callers can tell from a real 0.
std::optional<std::uint64_t> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const unsigned long long value = std::stoull(text, &used, 0);
    // stoull stops at the first character it cannot use, so "12x" would pass as 12 without this
    // test: used is 2 but the size is 3.
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (...) {
    // stoull throws both for text that has no number and for one too large for the type; either
    // way the caller sees nullopt.
    return std::nullopt;
  }
}

// "\r", "\n", "\t", "\\" and "\xNN" in a text given on the command line.
std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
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
      // Here i stands on the 'x' and two more characters are known to follow, so "\x41" gives 'A'.
      // Two characters that are not a hex number, as in "\x4g", give '?', and both are consumed
      // all the same.
      const auto value = ParseNumber("0x" + text.substr(i + 1, 2));
      out += static_cast<char>(value.value_or('?'));
      i += 2;
    } else {
      // An unknown escape loses its backslash and keeps the character, which is also how a doubled
      // backslash becomes one. "\x4" at the end of the text comes here too, for lack of a second
      // digit, and gives "x4".
      out += c;
    }
  }
  return out;
}

// The cast cuts off the fraction, so the added half rounds to the nearest microsecond: 1.0006 ms
// is 1000.6, then 1001.1, and is stored as 1001.
std::uint64_t MsToUs(double ms) { return static_cast<std::uint64_t>(ms * 1000.0 + 0.5); }

// CLI11 check: a number, decimal or 0x hex.
const CLI::Validator kNumber(
    [](std::string& text) { return ParseNumber(text) ? std::string() : "not a number: " + text; }, "NUMBER");

// The way back from MsToUs, used to show the DeviceSettings defaults in the units of the options:
// 1500 us becomes 1.5. Taking the defaults from there keeps the help text and the settings from
// drifting apart.
double MsOf(std::uint64_t us) { return static_cast<double>(us) / 1000.0; }

// The options as the command line gives them, before they become settings:
// texts, milliseconds and choices by name.
struct TextOptions {
  std::string linkPath;

  std::string flashIn;
  std::string flashFormat = "auto";
  std::string flashOut;
  std::string idCode;
  std::string paramIn;

  // The backslashes are doubled so that the text holds the escapes themselves, not a carriage
  // return and line feed. The help can then print it on one line, and ApplyTimes unescapes it like
  // a text typed by the user.
  std::string probeAnswer = "COMMAND: ready\\r\\n";
  double appDelayMs = MsOf(DeviceSettings{}.applicationAnswerDelayUs);
  double storeMs = MsOf(DeviceSettings{}.parameterStoreUs);
  double bootEntryMs = MsOf(DeviceSettings{}.bootEntryDelayUs);

  std::string versionText = DeviceSettings{}.versionText;
  // CLI11 checks what the user types, not this initial value, so a default choice must itself be
  // one of the names in its option's IsMember list. For the choices looked up with at(), such as
  // busyInput, a name outside the map would throw.
  std::string syncAnswers = "once";
  std::string speedCommands = "library";
  std::string busyInput = "queue";
  double eraseBlockMs = 0;
  bool noVersion = false;
  double bootDelayMs = MsOf(DeviceSettings{}.bootAnswerDelayUs);
  double eraseBaseMs = MsOf(DeviceSettings{}.eraseBaseUs);
  double erasePerKiBMs = MsOf(DeviceSettings{}.eraseUsPerKiB);
  double programMs = MsOf(DeviceSettings{}.programPageUs);
  double resetMs = MsOf(DeviceSettings{}.resetDelayUs);
  double commandTimeoutMs = 0;

  double latencyMs = 0;

  std::string speedEcho = "none";
  std::string speedEchoStage = "first";
  double speedEchoLateMs = MsOf(DeviceSettings{}.speedEchoLateUs);
  // Held as text rather than as a number so that ParseNumber reads it, by the same rules as the
  // other options checked with kNumber.
  std::string speedEchoXor = "0x01";
  // Empty means that the option was not given; ApplyFaults then leaves the matching setting at its
  // DeviceSettings default. The same holds for changeByte, shortReadNumber, deadAfter and
  // silentStatusFrom.
  std::string dropByte;
  std::string changeByte;
  std::string changeXor = "0xFF";
  std::vector<std::string> eraseErrorBlocks;
  std::vector<std::string> eraseIgnoredBlocks;
  std::vector<std::string> programErrorPages;
  std::vector<std::string> shortReadPages;
  std::string shortReadNumber;
  std::vector<std::string> flips;
  std::string deadAfter;
  std::string silentStatusFrom;

  std::string tracePath;
};

constexpr const char* kDescription =
    "A simulated device (Renesas M16C/M32C board) behind a pseudo-terminal.\n"
    "It makes LINK a symbolic link to the pty's slave side, so the host can open it as a\n"
    "serial port (QUILLON_COM<n>=LINK, or a Wine dosdevices/comN link), prints\n"
    "\"ready LINK\" on stdout once it serves and serves until SIGINT or SIGTERM;\n"
    "then it writes --flash-out and removes the link. SIGUSR1 writes --flash-out at once.\n"
    "The device starts in its application; \"*conf:boot kivoboot\" starts the boot loader,\n"
    "the reset command restarts the application. Numbers may be given as 0x... hex.\n";

// The help around the options.
void DescribeProgram(CLI::App& app) {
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
}

// The processor and the initial contents of its memories.
void AddDeviceOptions(CLI::App& app, DeviceSettings& s, TextOptions& o) {
  // CLI11 keeps a reference to the bound variable and writes it during parse(), so `s` and `o`
  // must stay in place until then. capture_default_str() records the value held at this moment for
  // the help, so the defaults have to be set before the options are added.
  app.add_option("-p,--processor", s.processorCode,
                 "Processor code: 1 M16C/62A, 2 or 4 M32C/83, 3 M16C/62P, 5 M16C/26, 6 M32C/87")
      ->check(CLI::Range(1, 6))
      ->capture_default_str()
      ->group("Device");
  app.add_option("--flash-in", o.flashIn,
                 "Initial flash contents (default: blank, all 0xFF): a raw image of the flash range\n"
                 "from its lowest address, or S-records / Intel HEX with absolute addresses")
      ->check(CLI::ExistingFile)
      ->group("Device");
  // These names are the keys of the map in FormatNamed; a name added here needs an entry there, or
  // its at() throws.
  app.add_option("--flash-format", o.flashFormat,
                 "Format of --flash-in; auto goes by the contents, as vintrax does: a first line that\n"
                 "is not blank starting with S and a digit is S-records, with ':' Intel HEX, anything\n"
                 "else raw")
      ->check(CLI::IsMember({"auto", "raw", "srec", "hex"}))
      ->capture_default_str()
      ->group("Device");
  app.add_option("--flash-out", o.flashOut, "Write the whole flash range as raw binary here at exit and on SIGUSR1")
      ->group("Device");
  // No check is attached, so CLI11 accepts any text here. ApplyIdCode tests the length and the
  // digits after the parse.
  app.add_option("--id-code", o.idCode,
                 "Write this ID code (14 hex digits, first byte first) into the flash at the ID\n"
                 "positions after loading; the ID check demands what the flash holds there")
      ->group("Device");
  // ExistingFile only makes sure that the file is there; ReadParameterBlock checks its size later.
  app.add_option("--param-in", o.paramIn,
                 "Initial 1024-byte parameter block (default: a valid block that starts with\n"
                 "\"DEVSIM PARAMETER BLOCK\")")
      ->check(CLI::ExistingFile)
      ->group("Device");
}

void AddApplicationOptions(CLI::App& app, DeviceSettings& s, TextOptions& o) {
  // The check accepts any positive number; the three speeds in the help text are not enforced
  // here.
  app.add_option("--app-baud", s.applicationBaud,
                 "The one speed the application listens and answers at (38400, 115200 or 921600);\n"
                 "at any other speed the host's bytes are garbage to it")
      ->check(CLI::PositiveNumber)
      ->capture_default_str()
      ->group("Application");
  app.add_option("--probe-answer", o.probeAnswer, "Answer to \"A\" (\\r \\n \\t \\xNN understood)")
      ->capture_default_str()
      ->group("Application");
  app.add_option("--app-delay-ms", o.appDelayMs, "Time from the end of a command to its answer")
      ->capture_default_str()
      ->group("Application");
  app.add_option("--param-store-ms", o.storeMs, "Time to store a written parameter block before the 0x06")
      ->capture_default_str()
      ->group("Application");
  app.add_option("--boot-entry-ms", o.bootEntryMs, "Time from the boot-entry 0x06 to the boot loader listening")
      ->capture_default_str()
      ->group("Application");
  app.add_flag("--start-in-boot", s.startInBootLoader, "Start in the boot loader instead of the application")
      ->group("Application");
}

void AddBootLoaderOptions(CLI::App& app, DeviceSettings& s, TextOptions& o) {
  app.add_option("--boot-baud", s.bootFixedBaud,
                 "Accept synchronisation only at this speed (0: at 9600 or 19200)")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--sync-count", s.syncCount, "Answer 0xB0 to this synchronisation byte (1: the first)")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--sync-answers", o.syncAnswers,
                 "Synchronisation bytes (0x00) after synchronising, before a speed command:\n"
                 "once: none is answered (only the one that found the bit rate was, and the host's\n"
                 "own 0xB0 is; the chip); each: every one gets 0xB0 again")
      ->check(CLI::IsMember({"each", "once"}))
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--speed-commands", o.speedCommands,
                 "Table of the speed commands: library (B0 keeps the speed, B1 19200, B2 38400,\n"
                 "B3 115200: the table the library speaks) or rom (the boot ROM's: B0 9600,\n"
                 "B1 19200, B2 38400, B3 57600, B4 115200)")
      ->check(CLI::IsMember({"library", "rom"}))
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--version-text", o.versionText, "Answer to the version command (sent as given, any length)")
      ->capture_default_str()
      ->group("Boot loader");
  // There is no setting of its own for this flag: ApplyTimes clears versionText instead, and the
  // flag wins over --version-text when both are given.
  app.add_flag("--no-version", o.noVersion, "Do not answer the version command")->group("Boot loader");
  app.add_option("--boot-delay-ms", o.bootDelayMs, "Time from the end of a boot command to its answer")
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--erase-base-ms", o.eraseBaseMs, "Busy time of a block erase: this ...")
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--erase-per-kib-ms", o.erasePerKiBMs, "... plus this per KiB of the block")
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--erase-block-ms", o.eraseBlockMs,
                 "Busy time of every block erase, whatever its size (0: --erase-base-ms and\n"
                 "--erase-per-kib-ms); the datasheets' maxima run to several seconds")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--program-page-ms", o.programMs, "Busy time of a page program")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str()
      ->group("Boot loader");
  // One field with two names: the leading '!' makes --no-busy-silent store false, while
  // --busy-silent stores true. Without either, the DeviceSettings default stands.
  app.add_flag("--busy-silent,!--no-busy-silent", s.busySilent,
               "While an erase or program runs, read nothing and answer nothing: act on what\n"
               "came once it is over (the chip; the default). --no-busy-silent: answer status\n"
               "reads at once, with the ready bit clear")
      ->group("Boot loader");
  // The three names must match the keys of busyInputs in ApplyTimes.
  app.add_option("--busy-input", o.busyInput,
                 "What the receiver keeps of the bytes that come while busy: queue (all of them),\n"
                 "last (the last byte: a one-byte buffer with overrun), last-two (the last two)")
      ->check(CLI::IsMember({"queue", "last", "last-two"}))
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--reset-delay-ms", o.resetMs, "Time from the reset command to the application listening")
      ->capture_default_str()
      ->group("Boot loader");
  app.add_option("--command-timeout-ms", o.commandTimeoutMs,
                 "Drop an unfinished command when the next byte comes this much later\n"
                 "(0: never, like the real boot loader)")
      ->capture_default_str()
      ->group("Boot loader");
}

// The host's side of the line.
void AddHostSideOptions(CLI::App& app, DeviceSettings& s, TextOptions& o) {
  app.add_option("--latency-ms", o.latencyMs,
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
}

void AddFaultOptions(CLI::App& app, DeviceSettings& s, TextOptions& o) {
  app.add_flag("--silent", s.silent, "Never send a byte")->group("Faults");
  app.add_option("--speed-echo", o.speedEcho,
                 "Echo of the speed commands: none (no fault), late (after the host's 100 ms\n"
                 "wait), wrong (XOR --speed-echo-xor), missing")
      ->check(CLI::IsMember({"none", "late", "wrong", "missing"}))
      ->capture_default_str()
      ->group("Faults");
  app.add_option("--speed-echo-stage", o.speedEchoStage,
                 "Which echo the fault hits: first (at the old speed), repeat (at the new\n"
                 "speed), both")
      ->check(CLI::IsMember({"first", "repeat", "both"}))
      ->capture_default_str()
      ->group("Faults");
  app.add_option("--speed-echo-late-ms", o.speedEchoLateMs, "Delay of a late echo")->capture_default_str()->group("Faults");
  // kNumber runs during the parse, and that is why ApplyFaults can dereference ParseNumber's
  // result without a test. An option read that way must keep this check.
  app.add_option("--speed-echo-xor", o.speedEchoXor, "Bits a wrong echo has flipped")
      ->check(kNumber)
      ->capture_default_str()
      ->group("Faults");
  app.add_option("--drop-answer-byte", o.dropByte, "Leave out the K-th byte the device sends (from 1, all modes)")
      ->check(kNumber)
      ->group("Faults");
  app.add_option("--change-answer-byte", o.changeByte, "Send the K-th byte XOR --change-answer-xor")
      ->check(kNumber)
      ->group("Faults");
  app.add_option("--change-answer-xor", o.changeXor, "Bits a changed byte has flipped")
      ->check(kNumber)
      ->capture_default_str()
      ->group("Faults");
  // Here 0 is a meaningful value, busy from the start, so "off" needs the separate value -1.
  app.add_option("--stuck-busy-after", s.stuckBusyAfterOperations,
                 "Status never ready again once N erase/program operations have begun (0: never\n"
                 "ready; -1: off)")
      ->capture_default_str()
      ->group("Faults");
  // Each use adds to the vector, and kNumber looks at every element, not just the first.
  app.add_option("--erase-error-block", o.eraseErrorBlocks,
                 "Block index (0 = top block) that is locked: its erase fails, it keeps its\n"
                 "contents (repeatable)")
      ->check(kNumber)
      ->group("Faults");
  app.add_option("--erase-ignored-block", o.eraseIgnoredBlocks,
                 "Block index (0 = top block) whose erase reports success but leaves every\n"
                 "cell as it was (repeatable)")
      ->check(kNumber)
      ->group("Faults");
  app.add_option("--program-error-page", o.programErrorPages,
                 "Page number (address / 256, e.g. 0x0F12) whose program fails, leaving it\n"
                 "unchanged (repeatable)")
      ->check(kNumber)
      ->group("Faults");
  app.add_option("--short-read-page", o.shortReadPages, "Page number whose read delivers 255 bytes (repeatable)")
      ->check(kNumber)
      ->group("Faults");
  app.add_option("--short-read-number", o.shortReadNumber, "The N-th page read (from 1) delivers 255 bytes")
      ->check(kNumber)
      ->group("Faults");
  app.add_option("--silent-status-from", o.silentStatusFrom,
                 "The N-th status read (from 1) and every later one get no answer; all other\n"
                 "commands are still answered")
      ->check(kNumber)
      ->group("Faults");
  // kNumber would refuse the colon form, so the text is taken as it comes and ApplyFlips checks
  // both halves.
  app.add_option("--flip-bit", o.flips,
                 "ADDRESS[:MASK]: that cell reads back with the bits of MASK (default 0x01)\n"
                 "flipped; the cell itself is right (repeatable)")
      ->group("Faults");
  app.add_flag("--reset-ignored", s.resetIgnored, "Ignore the reset command")->group("Faults");
  app.add_option("--dead-after", o.deadAfter, "The line goes dead after N bytes, both directions counted")
      ->check(kNumber)
      ->group("Faults");
}

void AddOutputOptions(CLI::App& app, TextOptions& o) {
  app.add_option("--trace", o.tracePath,
                 "Write every byte in both directions with time stamps (ms since start) and the\n"
                 "decoded commands to this file ('-': standard error)")
      ->group("Output");
}

// The settings that follow from the options alone, without any checks.
void ApplyTimes(const TextOptions& o, DeviceSettings& s) {
  s.probeAnswer = Unescape(o.probeAnswer);
  s.applicationAnswerDelayUs = MsToUs(o.appDelayMs);
  s.parameterStoreUs = MsToUs(o.storeMs);
  s.bootEntryDelayUs = MsToUs(o.bootEntryMs);
  // An empty text stands for "no answer", so an empty --version-text has the same effect as
  // --no-version.
  s.versionText = o.noVersion ? std::string() : o.versionText;
  // Each of these two choices has just two names, so testing one is enough; a third name in an
  // IsMember list would silently fall into the other branch.
  s.syncAnswers = o.syncAnswers == "once" ? SyncAnswers::Once : SyncAnswers::Each;
  s.speedCommands = o.speedCommands == "rom" ? SpeedCommands::Rom : SpeedCommands::Library;
  const std::map<std::string, BusyInput> busyInputs = {
      {"queue", BusyInput::Queue}, {"last", BusyInput::LastByte}, {"last-two", BusyInput::LastTwo}};
  // at() throws on an unknown name, but IsMember has already refused those during the parse.
  s.busyInput = busyInputs.at(o.busyInput);
  s.eraseBlockUs = MsToUs(o.eraseBlockMs);
  s.bootAnswerDelayUs = MsToUs(o.bootDelayMs);
  s.eraseBaseUs = MsToUs(o.eraseBaseMs);
  // The unit scales the same way per KiB: 0.5 ms per KiB becomes 500 us per KiB.
  s.eraseUsPerKiB = MsToUs(o.erasePerKiBMs);
  s.programPageUs = MsToUs(o.programMs);
  s.resetDelayUs = MsToUs(o.resetMs);
  s.commandTimeoutUs = MsToUs(o.commandTimeoutMs);
  s.hostLatencyUs = MsToUs(o.latencyMs);
}

// The faults whose options CLI11 has already checked.
void ApplyFaults(const TextOptions& o, DeviceSettings& s) {
  // Both maps must cover exactly the names that --speed-echo and --speed-echo-stage admit, since
  // at() below has no fallback.
  const std::map<std::string, EchoFault> echoFaults = {
      {"none", EchoFault::None}, {"late", EchoFault::Late}, {"wrong", EchoFault::Wrong}, {"missing", EchoFault::Missing}};
  const std::map<std::string, EchoStage> echoStages = {
      {"first", EchoStage::First}, {"repeat", EchoStage::Repeat}, {"both", EchoStage::Both}};
  s.speedEchoFault = echoFaults.at(o.speedEcho);
  s.speedEchoStage = echoStages.at(o.speedEchoStage);
  s.speedEchoLateUs = MsToUs(o.speedEchoLateMs);
  // Only the low eight bits are kept, so 0x1FF acts as 0xFF.
  s.speedEchoWrongXor = static_cast<std::uint8_t>(*ParseNumber(o.speedEchoXor));
  if (!o.dropByte.empty()) s.dropAnswerByte = *ParseNumber(o.dropByte);
  if (!o.changeByte.empty()) s.changeAnswerByte = *ParseNumber(o.changeByte);
  s.changeAnswerXor = static_cast<std::uint8_t>(*ParseNumber(o.changeXor));
  for (const std::string& block : o.eraseErrorBlocks) s.eraseErrorBlocks.insert(static_cast<int>(*ParseNumber(block)));
  for (const std::string& block : o.eraseIgnoredBlocks) {
    s.eraseIgnoredBlocks.insert(static_cast<int>(*ParseNumber(block)));
  }
  for (const std::string& page : o.programErrorPages) {
    // The set holds page numbers, not addresses: 0x0F12 stands for the 256 bytes from 0xF1200 to
    // 0xF12FF.
    s.programErrorPages.insert(static_cast<std::uint32_t>(*ParseNumber(page)));
  }
  for (const std::string& page : o.shortReadPages) s.shortReadPages.insert(static_cast<std::uint32_t>(*ParseNumber(page)));
  if (!o.shortReadNumber.empty()) s.shortReadNumber = *ParseNumber(o.shortReadNumber);
  if (!o.silentStatusFrom.empty()) s.silentStatusFromRead = *ParseNumber(o.silentStatusFrom);
  if (!o.deadAfter.empty()) s.deadAfterBytes = *ParseNumber(o.deadAfter);
}

// --flip-bit ADDRESS[:MASK]; false (reported) for one that is not of that form.
bool ApplyFlips(const std::vector<std::string>& flips, DeviceSettings& s) {
  for (const std::string& flip : flips) {
    const std::size_t colon = flip.find(':');
    // Without a colon `colon` is npos, and substr(0, npos) takes the whole text as the address.
    const auto address = ParseNumber(flip.substr(0, colon));
    const auto mask = colon == std::string::npos ? std::optional<std::uint64_t>(1) : ParseNumber(flip.substr(colon + 1));
    // A mask of 0 would flip nothing and one above 0xFF would not fit a cell, so both are refused.
    // "0xFFFDF:" is refused too, because its mask is empty, whereas "0xFFFDF" alone gets mask 1.
    if (!address || !mask || *mask == 0 || *mask > 0xFF) {
      std::cerr << "vintrax-devsim: --flip-bit wants ADDRESS[:MASK], got " << flip << '\n';
      return false;
    }
    // A later entry for the same address replaces the earlier one, and the masks are not combined:
    // 0x01 and then 0x02 leaves 0x02. To flip several bits of a cell, give them in one mask.
    s.flippedBits[static_cast<std::uint32_t>(*address)] = static_cast<std::uint8_t>(*mask);
  }
  return true;
}

// --param-in; false (reported) for a file that is not exactly one block.
bool ReadParameterBlock(const std::string& path, DeviceSettings& s) {
  if (path.empty()) return true;
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. A file that fails
  // to open yields no bytes and so ends in the size test below.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != kParameterBlockSize) {
    std::cerr << "vintrax-devsim: " << path << " must hold exactly 1024 bytes\n";
    return false;
  }
  std::copy(bytes.begin(), bytes.end(), s.parameterBlock.begin());
  return true;
}

// --id-code; false (reported) unless it is 14 hex digits.
bool ApplyIdCode(const std::string& idCode, DeviceSettings& s) {
  // An option that was not given leaves s.idCode untouched, so the flash keeps the ID bytes it was
  // loaded with.
  if (idCode.empty()) return true;
  if (idCode.size() != 14) {
    std::cerr << "vintrax-devsim: --id-code wants 14 hex digits\n";
    return false;
  }
  // The code is gathered in a local and stored only when all seven bytes have passed, so a refusal
  // never leaves half a code in the settings.
  std::array<std::uint8_t, 7> code{};
  for (std::size_t i = 0; i < code.size(); ++i) {
    // Byte i comes from the characters 2i and 2i+1: with "01020304050607", i = 6 reads "07" at
    // offset 12 and gives 0x07.
    const auto value = ParseNumber("0x" + idCode.substr(2 * i, 2));
    if (!value || idCode.substr(2 * i, 2).find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      std::cerr << "vintrax-devsim: --id-code wants 14 hex digits\n";
      return false;
    }
    code[i] = static_cast<std::uint8_t>(*value);
  }
  s.idCode = code;
  return true;
}

// Auto is passed on as it is; the contents are not looked at here, but only when the image is
// read.
ImageFormat FormatNamed(const std::string& name) {
  const std::map<std::string, ImageFormat> formats = {{"auto", ImageFormat::Auto},
                                                      {"raw", ImageFormat::Raw},
                                                      {"srec", ImageFormat::SRecord},
                                                      {"hex", ImageFormat::IntelHex}};
  return formats.at(name);
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
  // Both objects are declared before `app` and live to the end of the function, since the options
  // added below write into them by reference.
  DeviceSettings s;
  TextOptions o;
  CLI::App app{kDescription, "vintrax-devsim"};
  DescribeProgram(app);
  app.add_option("link", o.linkPath, "Path of the symbolic link to create (e.g. /tmp/dev/com3)")->required();
  AddDeviceOptions(app, s, o);
  AddApplicationOptions(app, s, o);
  AddBootLoaderOptions(app, s, o);
  AddHostSideOptions(app, s, o);
  AddFaultOptions(app, s, o);
  AddOutputOptions(app, o);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for --help arrives here as well, because CLI11 reports it by throwing. exit()
    // prints the help or the error message and returns the code for main, which is 0 for help.
    return {std::nullopt, app.exit(e)};
  }

  // The bound variables hold the user's values only from here on; before the parse these calls
  // would convert the defaults.
  ApplyTimes(o, s);
  ApplyFaults(o, s);
  // Evaluation stops at the first refusal, so only that one is reported; each function has already
  // printed its own message.
  if (!ApplyFlips(o.flips, s) || !ReadParameterBlock(o.paramIn, s) || !ApplyIdCode(o.idCode, s)) {
    return {std::nullopt, 2};
  }
  // Only the path and the format go into the settings. The image itself is not read here, so bad
  // contents do not lead to exit code 2.
  s.flashImage = o.flashIn;
  s.flashImageFormat = FormatNamed(o.flashFormat);
  // `s` is moved from here and must not be used afterwards, so new settings have to be applied
  // above this line.
  return {ProgramOptions{o.linkPath, o.flashOut, o.tracePath, std::move(s)}, 0};
}

}  // namespace devsim
