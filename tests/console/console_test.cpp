// The console front end in the process: its commands against the library on
// the virtual clock with the simulated device behind port 3, what they print,
// and their exit codes; the owner's output; --port; the port list.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "forwarding_library.h"
#include "support/own_session.h"
#include "Quillon.h"
#include "child_protocol.h"
#include "console_app.h"
#include "console_owner.h"
#include "console_text.h"
#include "display_mode.h"
#include "firmware_check.h"
#include "multi_port.h"
#include "image_info.h"
#include "loaded_firmware.h"
#include "pass_verdict.h"
#include "ports.h"
#include "progress_bar.h"
#include "pty_pair.h"
#include "shown_run_log.h"
#include "trace_option.h"
#include "support/device_fixture.h"
#include "support/firmware_text.h"
#include "support/text_file.h"
#include "run_doubles.h"
#include "support/temp_path.h"

namespace vintrax::console {
namespace {

using quillon::testing::Bytes;
using quillon::testing::Contains;
using quillon::testing::HexRecord;
using quillon::testing::kHexEnd;
using quillon::testing::kS0;
using quillon::testing::kS8;
using quillon::testing::ReadFileText;
using quillon::testing::S2;
using quillon::testing::SRecord;
using quillon::testing::UniqueTempPath;

// Lines of a text.
std::vector<std::string> Lines(const std::string& text) {
  // Splits at '\n' and leaves the ends off. A final line end adds no empty last line: "a\nb\n"
  // gives two lines, and an empty text gives none. A '\r' would stay at the end of its line, so
  // comparisons through this helper also notice a carriage return that slipped into the output.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Drops the lines that begin with "progress: ", which the output holds when the bar is not redrawn
// in place. The rest keeps its order, so it can be compared whole with kPassLog whatever
// percentages the pass reported. The prefix must stand at the start of the line; the word inside a
// line does not remove it.
std::vector<std::string> WithoutProgress(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (line.rfind("progress: ", 0) != 0) kept.push_back(line);
  }
  return kept;
}

// Writes the text to a path of its own and returns the path. Binary mode keeps line ends and bytes
// as given, which the format and checksum tests rely on. The stream is a temporary that closes at
// the end of its statement, so the file is complete before a command opens it. The file is not
// removed here.
std::string WriteText(const std::string& stem, const std::string& text) {
  const std::string path = UniqueTempPath(stem);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Firmware on an M16C/62P in blocks 5, 4 and 0, with a gap inside page 0x0F81.
const std::string kFirmware = kS0 + S2(0x0F7FF0, Bytes(16, 1)) + S2(0x0F8000, Bytes(16, 2)) +
                              S2(0x0F8100, Bytes(16, 3)) + S2(0x0F8180, Bytes(16, 4)) + S2(0x0FF000, Bytes(16, 5)) +
                              kS8;

// A device library that counts the calls made through it.
class CountingDeviceLibrary final : private vintrax::console::testing::OwnSession, public ForwardingLibrary {
 public:
  // Base classes are constructed in the order they are declared, so OwnSession comes before
  // ForwardingLibrary and `session` exists by the time its reference is handed on. Swapping the
  // two bases would pass a reference to an object not yet constructed.
  CountingDeviceLibrary() : ForwardingLibrary(session) {}
  // The inner call is an argument of Count, so it runs first and its name is recorded once it has
  // returned. The same holds for the overrides below. A library call without an override here
  // leaves no name in `calls`; LoadImage, which the verbose trace shows, is one of these.
  int InitFix(int* f, int p, int b) override { return Count("InitFix", inner().InitFix(f, p, b)); }
  int Jump() override { return Count("Jump", inner().Jump()); }
  int Close() override { return Count("Close", inner().Close()); }
  int Init(int p, int b, int c) override { return Count("Init", inner().Init(p, b, c)); }
  int Vers(char* t) override { return Count("Vers", inner().Vers(t)); }
  int IdCheck() override { return Count("IdCheck", inner().IdCheck()); }
  int ReadFile(const char* p, int f) override { return Count("ReadFile", inner().ReadFile(p, f)); }
  int ProgLength(int* l) override { return Count("ProgLength", inner().ProgLength(l)); }
  int Erase() override { return Count("Erase", inner().Erase()); }
  int Program() override { return Count("Program", inner().Program()); }
  int Verify() override { return Count("Verify", inner().Verify()); }
  int Reset() override { return Count("Reset", inner().Reset()); }
  int ReadPara(unsigned char* b) override { return Count("ReadPara", inner().ReadPara(b)); }
  int WritePara(const unsigned char* b) override { return Count("WritePara", inner().WritePara(b)); }

  // Names in the order the calls returned. VintraxOn empties the list before it runs a command, so
  // after a command it tells of that command alone; a test that needs the calls of two commands
  // must look between them.
  std::vector<std::string> calls;

 private:
  // Gives the overrides the object's own session rather than another library, so that each
  // CountingDeviceLibrary keeps its library state to itself.
  DeviceLibrary& inner() { return session; }
  // Records the name and hands the status back unchanged, so that counting cannot alter how a pass
  // goes on after a failure.
  int Count(const char* name, int status) {
    calls.emplace_back(name);
    return status;
  }
};

// Fixture that runs whole command lines in the test's own process. Vintrax feeds arguments to
// RunVintrax through a ConsoleContext whose library counts its calls and whose clock is a fake;
// the simulated device made by MakeDevice answers behind it. A test then looks at four things: the
// exit code, the two output streams, the names in library_.calls and the flash of the device.
class Console : public quillon::testing::DeviceTest {
 protected:
  // Runs `vintrax ARGS...`; the output lands in out_ and err_.
  int Vintrax(std::vector<std::string> args) {
    // Both streams are emptied before the run, so what a test reads afterwards comes from the
    // latest command only. To compare two runs a test must copy the first output, as the verbose
    // test does with `plain`.
    out_.str({});
    err_.str({});
    // Not in place: progress comes as "progress: N%" lines, which WithoutProgress can take out.
    return VintraxOn(out_, err_, false, std::move(args));
  }
  // The same on streams of the test's choice; `inPlace`: as on a terminal
  // that takes in-place redrawing.
  int VintraxOn(std::ostream& out, std::ostream& err, bool inPlace, std::vector<std::string> args) {
    // Cleared before the command and not after it, so the names stay readable until the next
    // command runs.
    library_.calls.clear();
    // The program's name goes in before the pointers are taken. Inserting into `args` later could
    // move its strings and leave argv pointing at freed memory.
    args.insert(args.begin(), "vintrax");
    std::vector<const char*> argv;
    // The pointers refer to the strings in `args`, a parameter held by value, so they stay valid
    // until RunVintrax has returned.
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    // The context borrows the streams, library and clock of the fixture or the caller. The one
    // `inPlace` choice fills both of its last two settings, so a test of a terminal gets the same
    // behaviour for both.
    ConsoleContext context{out, err, library_, clock_, inPlace, inPlace};
    return RunVintrax(static_cast<int>(argv.size()), argv.data(), context);
  }
  // Asks by the short name that Count recorded, such as "Erase", not by the export's name,
  // "KVBOOT_Erase". A misspelt name would make an EXPECT_FALSE pass without testing anything.
  bool Called(const std::string& name) const {
    return std::find(library_.calls.begin(), library_.calls.end(), name) != library_.calls.end();
  }
  // Reads as many bytes from the address as are expected and compares them all, looking at the
  // simulated flash directly and not through the library. A mistake in the library's own read path
  // therefore cannot hide a wrong write.
  bool FlashHolds(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    return Device().Flash().Read(address, bytes.size()) == bytes;
  }
  // Looks at the whole flash and not just at the pages of the firmware, so a byte written to a
  // wrong place counts too. 0xFF is the value of an erased cell.
  bool FlashBlank() {
    for (std::uint8_t byte : Device().Flash().Bytes()) {
      if (byte != 0xFF) return false;
    }
    return true;
  }

  std::ostringstream out_;
  std::ostringstream err_;
  // Declared before clock_, whose initialiser takes a reference to it. Members are constructed in
  // the order of declaration, so the journal must stay above the clock.
  vintrax::testing::Journal journal_;
  vintrax::testing::FakeStepClock clock_{journal_};
  CountingDeviceLibrary library_;
  // GoogleTest makes a fixture object for each test, so each test has a firmware file under a path
  // of its own and may hand it to commands that could damage it.
  std::string firmware_ = WriteText("vintrax_console", kFirmware);
};

// The complete log of a successful pass on port 3 with kFirmware, in order and without the
// progress lines. The length of 80 bytes is five records of 16 bytes; a change of kFirmware must
// change it too. The last line is the closing message box, printed as caption, colon and text.
// Tests of the plain log, the event stream, the JSON output and the terminal all compare with this
// list, so a changed text has to be changed here once.
const std::vector<std::string> kPassLog = {
    "-------",
    "Try to open device...",
    "Device found on COM3:",
    "Try to open boot connection...",
    "Initialize boot connection...",
    "Boot connection successfully established on COM3:",
    "Boot monitor VER.1.00",
    "Check processor ID...",
    "ID check ok.",
    "Loading file...",
    "File successfully loaded.",
    "Program length: 80 Bytes",
    "Erase flash memory...",
    "Write to flash memory...",
    "Verify flash memory...",
    "Flash memory successfully written.",
    "Close boot connection and reset device...",
    "Connection closed.",
    "Success: Flash memory successfully written.",
};

// --- program ----------------------------------------------------------------------------

TEST_F(Console, ProgramPrintsTheRunsLogAndTheBoxAndWritesTheFlash) {
  // Default settings give a device that answers as it should and whose flash is blank.
  MakeDevice({});
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3"}), 0) << err_.str();
  EXPECT_EQ(WithoutProgress(Lines(out_.str())), kPassLog);
  // This short write reports just its start and its end. The check also fixes the place of the
  // progress lines, directly below the line of the write step.
  EXPECT_TRUE(Contains(out_.str(), "Write to flash memory...\nprogress: 0%\nprogress: 100%\n"));
  EXPECT_EQ(err_.str(), "") << "nothing on standard error without --verbose";
  EXPECT_TRUE(FlashHolds(0x0F7FF0, Bytes(16, 1)));
  EXPECT_TRUE(FlashHolds(0x0F8180, Bytes(16, 4)));
  EXPECT_TRUE(FlashHolds(0x0FF000, Bytes(16, 5)));
  // The records at 0x0F8100 and 0x0F8180 leave 0x0F8110 to 0x0F817F free, which is 0x70 bytes in
  // the same 256-byte page. The page is programmed as a whole, so this shows that the gap was
  // filled with 0xFF and not with zeros or leftovers.
  EXPECT_TRUE(FlashHolds(0x0F8110, std::vector<std::uint8_t>(0x70, 0xFF))) << "the gap stays erased";
}

TEST_F(Console, VerboseAddsEveryCallOnStandardErrorAndLeavesTheLogAsItIs) {
  MakeDevice({});
  ASSERT_EQ(Vintrax({"program", firmware_, "--port", "3"}), 0);
  // Copied because the next run empties out_.
  const std::string plain = out_.str();
  MakeDevice({});
  // The second run starts from a new device and a reset library state, so that both runs meet the
  // same conditions and their logs can be compared byte for byte.
  quillon::testing::ResetLibraryState();
  ASSERT_EQ(Vintrax({"--verbose", "program", firmware_, "--port", "3"}), 0);
  EXPECT_EQ(out_.str(), plain);
  // The order shows the two connections of a pass. The first three calls find the application,
  // send it into the boot loader and close the port; KVBOOT_Init then opens the boot connection
  // that the rest use. LoadImage reports 4 ranges for five records because 0x0F7FF0 to 0x0F7FFF
  // and 0x0F8000 to 0x0F800F touch and become one range.
  EXPECT_EQ(Lines(err_.str()),
            (std::vector<std::string>{
                "vintrax: VUZA_InitFix(port 3, baud 0) -> 0 success, device on COM3",
                "vintrax: KVBOOT_Jump() -> 0 success",
                "vintrax: VUZA_Close() -> 0 success",
                "vintrax: KVBOOT_Init(port 3, baud 0, processor 3) -> 0 success",
                "vintrax: KVBOOT_Vers() -> 0 success, \"VER.1.00\"",
                "vintrax: KVBOOT_IDcheck() -> 0 success",
                "vintrax: LoadImage(4 ranges) -> 0 success, 80 bytes",
                "vintrax: KVBOOT_ProgLength() -> 0 success, 80 bytes",
                "vintrax: KVBOOT_Erase() -> 0 success",
                "vintrax: KVBOOT_Program() -> 0 success",
                "vintrax: KVBOOT_Verify() -> 0 success",
                "vintrax: KVBOOT_Reset() -> 0 success",
            }));
  // After the subcommand too, and a failure named in words.
  devsim::DeviceSettings settings;
  // An ID code other than the one the library sends, so the pass stops at the check of the ID.
  settings.idCode = {{1, 2, 3, 4, 5, 6, 7}};
  MakeDevice(settings);
  quillon::testing::ResetLibraryState();
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "-v"}), 1);
  EXPECT_TRUE(Contains(err_.str(), "vintrax: KVBOOT_IDcheck() -> -115 ERR_ID: the device rejected the ID code"));
}

TEST_F(Console, ProcessorBaudAndBootModeReachTheRun) {
  devsim::DeviceSettings settings;
  // The code that the command line's "m32c87" must lead to. The trace line checked below names the
  // same number in the KVBOOT_Init call.
  settings.processorCode = 6;
  settings.startInBootLoader = true;
  settings.bootFixedBaud = 115200;  // synchronises at the fixed speed only
  MakeDevice(settings);
  std::string records = kS0;
  // Sixteen records of 16 bytes fill the topmost page, 0xFFFF00 to 0xFFFFFF. The start value of
  // each record grows with its address: 9 for the first, 25 for the second, 249 for the last.
  // Together they equal the single run Bytes(256, 9) that the last check reads back, so a record
  // put in a wrong place would show.
  for (std::uint32_t at = 0; at < 256; at += 16) records += S2(0xFFFF00 + at, Bytes(16, static_cast<std::uint8_t>(9 + at)));
  const std::string top = WriteText("vintrax_top", records + kS8);
  EXPECT_EQ(Vintrax({"-v", "program", top, "--port", "COM3", "--processor", "m32c87", "--baud", "115200",
                     "--boot-mode"}),
            0)
      << err_.str();
  // With --boot-mode the device is in its boot loader already, so the log begins with the boot
  // connection. The steps that look for the application are left out, which the absence of InitFix
  // confirms from the side of the library.
  EXPECT_EQ(Lines(out_.str()).front(), "Initialize boot connection...");
  EXPECT_TRUE(Contains(err_.str(), "KVBOOT_Init(port 3, baud 115200, processor 6) -> 0"));
  EXPECT_FALSE(Called("InitFix"));
  EXPECT_TRUE(FlashHolds(0xFFFF00, Bytes(256, 9)));
}

// One way for a pass to fail. `device` changes the settings of the simulated device, and the two
// texts are what the user sees: the short error line in the log on standard output, and the cause
// with the failed call and its status on standard error.
struct FailureCase {
  const char* name;
  std::function<void(devsim::DeviceSettings&)> device;
  std::string file;        // S-records; empty: the test firmware
  std::string logLine;     // the run's error line
  std::string cause;       // what standard error names
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print a parameter.
// Without it, a failed case would be shown as a dump of the object's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ProgramFailure : public Console, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ProgramFailure, ExitsWithOneAfterTheErrorBoxAndSaysWhy) {
  devsim::DeviceSettings settings;
  // An empty std::function means that the default settings stand. Calling an empty one would throw
  // std::bad_function_call, hence the test before the call.
  if (GetParam().device) GetParam().device(settings);
  MakeDevice(settings);
  const std::string file = GetParam().file.empty() ? firmware_ : WriteText("vintrax_bad", GetParam().file);
  EXPECT_EQ(Vintrax({"program", file, "--port", "3"}), 1);
  const std::vector<std::string> lines = WithoutProgress(Lines(out_.str()));
  // Stops the test here if the output is too short, since the indexes below count back from the
  // end and would otherwise reach outside the list.
  ASSERT_GE(lines.size(), 3u);
  // The box holds two lines, so it takes up the last two lines of the output. The second begins
  // with the space that is part of the message.
  EXPECT_EQ(lines[lines.size() - 2], "ERROR: An error occured!");
  EXPECT_EQ(lines[lines.size() - 1], " See the log for more information.");
  // The line end is part of the search, so the error line must end where the case says and cannot
  // be the start of a longer one.
  EXPECT_TRUE(Contains(out_.str(), GetParam().logLine + "\n")) << out_.str();
  EXPECT_FALSE(Contains(out_.str(), "Success")) << out_.str();
  EXPECT_TRUE(Contains(err_.str(), GetParam().cause)) << err_.str();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramFailure,
    ::testing::Values(
        FailureCase{"NoDevice", [](devsim::DeviceSettings& s) { s.silent = true; }, "",
                    "[ERROR] Could not initialize boot connection.",
                    "vintrax: KVBOOT_Init failed with -105 (ERR_NO_ANSWER): the boot loader did not synchronise"},
        FailureCase{"BootEntryNotAcknowledged", [](devsim::DeviceSettings& s) { s.applicationAnswerDelayUs = 150'000; },
                    "", "[ERROR] Could not open boot connection.",
                    "vintrax: KVBOOT_Jump failed with -105 (ERR_NO_ANSWER): the device's application did not "
                    "acknowledge the boot-entry command within 100 ms"},
        FailureCase{"IdRejected", [](devsim::DeviceSettings& s) { s.idCode = {{1, 2, 3, 4, 5, 6, 7}}; }, "",
                    "[ERROR] ID check failed!", "vintrax: KVBOOT_IDcheck failed with -115 (ERR_ID)"},
        FailureCase{"EraseError", [](devsim::DeviceSettings& s) { s.eraseErrorBlocks = {4}; }, "",
                    "[ERROR] Could not erase flash memory!", "KVBOOT_Erase failed with -124 (ERR_ERASE)"},
        FailureCase{"ProgramError", [](devsim::DeviceSettings& s) { s.programErrorPages = {0x0F81}; }, "",
                    "[ERROR] Could not write to flash memory!",
                    "KVBOOT_Program failed with -120 (ERR_PROGRAM): the device reported a program error for a page"},
        FailureCase{"ReadBackDiffers", [](devsim::DeviceSettings& s) { s.flippedBits = {{0x0FF003, 1}}; }, "",
                    "[ERROR] Could not write to flash memory!", "KVBOOT_Program failed with -122 (ERR_COMPARE)"},
        FailureCase{"VerifyReadShort", [](devsim::DeviceSettings& s) { s.shortReadNumber = 5; }, "",
                    "[ERROR] Verifing failed.", "KVBOOT_Verify failed with -108 (ERR_COMM)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The test firmware in Intel HEX, with a linear address record.
const std::string kHexFirmware = HexRecord(4, 0, {0x00, 0x0F}) + HexRecord(0, 0x7FF0, Bytes(16, 1)) +
                                 HexRecord(0, 0x8000, Bytes(16, 2)) + HexRecord(0, 0x8100, Bytes(16, 3)) +
                                 HexRecord(0, 0x8180, Bytes(16, 4)) + HexRecord(0, 0xF000, Bytes(16, 5)) + kHexEnd;

// Both ways to the Intel HEX reader must give the same log and the same flash as the S-record
// file, which is why kPassLog serves here too. The linear address record sets the upper half to
// 0x000F, so offset 0x7FF0 means address 0x0F7FF0.
TEST_F(Console, ProgramWritesAnIntelHexFileNamedOrFoundByItsMarks) {
  const std::string hex = WriteText("vintrax_hex", kHexFirmware);
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "--format ihex" : "auto");
    quillon::testing::ResetLibraryState();
    MakeDevice({});
    std::vector<std::string> args = {"-v", "program", hex, "--port", "3"};
    if (named) args.insert(args.end(), {"--format", "ihex"});
    EXPECT_EQ(Vintrax(args), 0) << err_.str();
    EXPECT_EQ(WithoutProgress(Lines(out_.str())), kPassLog);
    // The pass loads the image the Intel HEX reader made of the file.
    EXPECT_TRUE(Contains(err_.str(), "LoadImage(4 ranges) -> 0 success, 80 bytes")) << err_.str();
    EXPECT_TRUE(FlashHolds(0x0F7FF0, Bytes(16, 1)));
    EXPECT_TRUE(FlashHolds(0x0F8180, Bytes(16, 4)));
    EXPECT_TRUE(FlashHolds(0x0FF000, Bytes(16, 5)));
  }
  // Named as S-records it holds none: refused before anything is erased.
  quillon::testing::ResetLibraryState();
  // A new device, because the flash of the last one now holds the firmware and FlashBlank below
  // would fail whatever the command did.
  MakeDevice({});
  EXPECT_EQ(Vintrax({"program", hex, "--port", "3", "--format", "srec"}), 1);
  EXPECT_TRUE(Contains(err_.str(), "holds Intel HEX records, not S-records: give --format ihex")) << err_.str();
  EXPECT_FALSE(Called("Erase"));
  EXPECT_TRUE(FlashBlank());
}

// A file without a data byte would once have ended in the success box with
// nothing written; it is refused before the pass touches the device, and the
// device's flash stays as it was.
TEST_F(Console, AFileWithoutDataIsRefusedBeforeAnyErase) {
  devsim::DeviceSettings settings;
  // The device starts with the firmware in its flash. On a blank device an erase would leave no
  // trace; here it would change the bytes compared at the end.
  settings.flashImage = firmware_;
  settings.flashImageFormat = devsim::ImageFormat::SRecord;
  // Three forms of an empty file: a header with its end record, an end record alone, and a data
  // record that carries an address but no data byte.
  for (const std::string& text : {kS0 + kS8, std::string("S9030000FC\n"), kS0 + S2(0x0F8000, {}) + kS8}) {
    SCOPED_TRACE(text);
    quillon::testing::ResetLibraryState();
    MakeDevice(settings);
    // A copy of the whole flash, taken before the command runs.
    const std::vector<std::uint8_t> before = Device().Flash().Bytes();
    EXPECT_EQ(Vintrax({"program", WriteText("vintrax_empty", text), "--port", "3"}), 1);
    EXPECT_EQ(out_.str(), "") << "no pass, no log";
    EXPECT_TRUE(Contains(err_.str(), "with -110 (ERR_FILE); the pass did not start")) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), "holds no data")) << err_.str();
    EXPECT_TRUE(library_.calls.empty()) << "no library export called";
    EXPECT_FALSE(Called("Erase"));
    EXPECT_FALSE(Called("Program"));
    EXPECT_EQ(Device().Flash().Bytes(), before);
  }
}

TEST_F(Console, AFailedResetAfterAGoodVerifyStillSucceedsWithAWarning) {
  // Stands between the console and the counting library and replaces the reset alone; the other
  // calls pass through to the device.
  class FailingReset final : public ForwardingLibrary {
   public:
    explicit FailingReset(DeviceLibrary& inner) : ForwardingLibrary(inner) {}
    // The inner library is not called, so the device gets no reset, and the console sees the same
    // status as when the device does not answer.
    int Reset() override { return ERR_COMM; }
  } failing(library_);
  MakeDevice({});
  // The strings are kept in an array of their own because argv holds pointers into them during the
  // call. The context is built by hand since VintraxOn passes library_ itself, which would go
  // round the failing reset.
  const std::string args[] = {"vintrax", "program", firmware_, "--port", "3"};
  const char* argv[] = {args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str(), args[4].c_str()};
  ConsoleContext context{out_, err_, failing, clock_, false};
  EXPECT_EQ(RunVintrax(5, argv, context), 0);
  const std::vector<std::string> lines = WithoutProgress(Lines(out_.str()));
  // The failed reset leaves its line in the log, but the box below it still reports success and
  // the exit code stays 0: the flash was written and verified before the reset was tried.
  EXPECT_EQ(lines[lines.size() - 2], "[ERROR] Could not reset device.");
  EXPECT_EQ(lines.back(), "Success: Flash memory successfully written.");
  EXPECT_TRUE(Contains(err_.str(), "warning: the flash was written and verified, but the device could not be reset"));
}

// --- verify -------------------------------------------------------------------------------

TEST_F(Console, VerifyWritesNothingAndTellsWhetherTheFlashHoldsTheFile) {
  // A blank device: the flash differs.
  MakeDevice({});
  // The file has data and the blank flash does not, so the first difference ends the verify, and
  // the difference is reported as exit code 1 like any other failed pass.
  EXPECT_EQ(Vintrax({"verify", firmware_, "--port", "3"}), 1);
  EXPECT_TRUE(Contains(out_.str(), "Verify flash memory...\n"));
  EXPECT_TRUE(Contains(out_.str(), "[ERROR] Verifing failed.\n"));
  EXPECT_TRUE(Contains(err_.str(), "KVBOOT_Verify failed with -108 (ERR_COMM)"));
  EXPECT_FALSE(Called("Erase"));
  EXPECT_FALSE(Called("Program"));
  // The reset comes after a failed verify too, so the device is not left in its boot loader.
  EXPECT_TRUE(Called("Reset"));
  EXPECT_TRUE(FlashBlank()) << "nothing written";

  // A device that holds the file.
  quillon::testing::ResetLibraryState();
  devsim::DeviceSettings settings;
  settings.flashImage = firmware_;
  settings.flashImageFormat = devsim::ImageFormat::SRecord;
  // The same file is the flash image of the device and the argument of the command, so the two
  // agree by construction.
  MakeDevice(settings);
  const std::vector<std::uint8_t> before = Device().Flash().Bytes();
  EXPECT_EQ(Vintrax({"verify", firmware_, "--port", "3"}), 0) << out_.str() << err_.str();
  const std::vector<std::string> lines = WithoutProgress(Lines(out_.str()));
  // The last four lines are the result, the line for closing the connection, "Connection closed."
  // and the box. Counting from the end finds the result without depending on the steps before it.
  EXPECT_EQ(lines[lines.size() - 4], "Flash memory matches the file.");
  EXPECT_EQ(lines.back(), "Success: Flash memory matches the file.");
  EXPECT_FALSE(Contains(out_.str(), "Erase flash memory"));
  EXPECT_FALSE(Called("Erase"));
  EXPECT_FALSE(Called("Program"));
  // Compares the whole flash with the copy taken before, which would also show an erase followed
  // by an identical write of other areas.
  EXPECT_EQ(Device().Flash().Bytes(), before);
}

// --- the record of a pass (--json) and the child's events ---------------------------------

struct RecordCase {
  const char* name;
  std::function<void(devsim::DeviceSettings&)> device;
  // The first entry is the subcommand and goes before the file; the others go to the end of the
  // command line.
  std::vector<std::string> options;  // after the file and --port 3
  int exitCode;
  std::vector<std::string> fields;   // parts of the record
};

// Shows a failed case by its name.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// Adds the record cases to the console fixture, so that each case has its own device and library.
class PassRecordFile : public Console, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(PassRecordFile, JsonHoldsOneRecordOfWhatThePassDid) {
  devsim::DeviceSettings settings;
  if (GetParam().device) GetParam().device(settings);
  MakeDevice(settings);
  const std::string json = UniqueTempPath("vintrax_record") + ".json";
  std::vector<std::string> args = {GetParam().options.front(), firmware_, "--port", "3", "--json", json};
  // For {"program", "--boot-mode"} the command line becomes: program FILE --port 3 --json JSON
  // --boot-mode. Each case needs at least one option, since front() of an empty list is undefined.
  args.insert(args.end(), GetParam().options.begin() + 1, GetParam().options.end());
  EXPECT_EQ(Vintrax(args), GetParam().exitCode) << err_.str();
  const std::string record = ReadFileText(json);
  const std::vector<std::string> lines = Lines(record);
  // The file is a JSON array laid out as one line for each pass between two bracket lines, so one
  // port gives three lines. The size is asserted because the checks below index into the list.
  ASSERT_EQ(lines.size(), 3u) << record;
  EXPECT_EQ(lines[0], "[");
  EXPECT_EQ(lines[2], "]");
  // rfind with position 0 can match at the start only, so this is a test for a prefix. It fixes
  // the first two fields and their order; the fields after them are searched for anywhere in the
  // line.
  EXPECT_EQ(lines[1].rfind("  {\"port\": \"COM3\", \"device\": \"" + DefaultDevicePath(3) + "\", ", 0), 0u) << lines[1];
  EXPECT_TRUE(Contains(lines[1], ", \"file\": \"" + firmware_ + "\", ")) << lines[1];
  EXPECT_TRUE(Contains(lines[1], ", \"processor\": \"M16P\", ")) << lines[1];
  for (const std::string& field : GetParam().fields) EXPECT_TRUE(Contains(lines[1], field)) << field << "\n" << lines[1];
  // The log on standard output is the one-port log, untouched by the record.
  EXPECT_FALSE(Contains(out_.str(), "\"port\""));
  // The "COM3| " prefix belongs to the display of several ports and must not appear when there is
  // just one, even though a record is being written.
  EXPECT_FALSE(Contains(out_.str(), "COM3| "));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassRecordFile,
    ::testing::Values(
        RecordCase{"Programmed", {}, {"program"}, 0,
                   {"\"operation\": \"program\"", "\"program_length\": 80,", "\"boot_version\": \"VER.1.00\"",
                    "\"result\": \"success\"", "\"failed_step\": null", "\"box_caption\": \"Success\"",
                    "\"box_text\": \"Flash memory successfully written.\"", "\"remark\": null",
                    "\"failed_call\": null, \"status\": 0, \"status_name\": \"success\""}},
        RecordCase{"IdRejected", [](devsim::DeviceSettings& s) { s.idCode = {{1, 2, 3, 4, 5, 6, 7}}; }, {"program"}, 1,
                   {"\"program_length\": null", "\"boot_version\": \"VER.1.00\"", "\"result\": \"failed\"",
                    "\"failed_step\": \"Check processor ID\"", "\"box_caption\": \"ERROR\"",
                    "\"box_text\": \"An error occured!\\n See the log for more information.\"",
                    "\"failed_call\": \"KVBOOT_IDcheck\", \"status\": -115, \"status_name\": \"ERR_ID\""}},
        RecordCase{"EraseError", [](devsim::DeviceSettings& s) { s.eraseErrorBlocks = {4}; }, {"program"}, 1,
                   {"\"program_length\": 80,", "\"result\": \"failed\"", "\"failed_step\": \"Erase flash memory\"",
                    "\"failed_call\": \"KVBOOT_Erase\", \"status\": -124, \"status_name\": \"ERR_ERASE\""}},
        RecordCase{"NoDevice", [](devsim::DeviceSettings& s) { s.silent = true; }, {"program"}, 1,
                   {"\"boot_version\": null", "\"failed_step\": \"Initialize boot connection\"",
                    "\"failed_call\": \"KVBOOT_Init\", \"status\": -105, \"status_name\": \"ERR_NO_ANSWER\""}},
        RecordCase{"VerifyOfABlankDevice", {}, {"verify"}, 1,
                   {"\"operation\": \"verify\"", "\"failed_step\": \"Verify flash memory\"",
                    "\"failed_call\": \"KVBOOT_Verify\", \"status\": -108, \"status_name\": \"ERR_COMM\""}},
        RecordCase{"BootMode", [](devsim::DeviceSettings& s) { s.startInBootLoader = true; },
                   {"program", "--boot-mode"}, 0, {"\"result\": \"success\""}}),
    [](const auto& info) { return std::string(info.param.name); });

// The verdict comes from the run's outcome; the interrupt and what became of
// the device only add to it.
TEST(PassVerdict, TheRunsOutcomeDecidesAndItsCallAndStatusGiveTheWords) {
  // The outcomes below are built from one another, so each states only what sets it apart. `load`
  // and `stopped` start as copies of the failed erase and replace the fields that differ.
  RunOutcome success;
  success.succeeded = true;
  RunOutcome failedReset = success;
  failedReset.resetStatus = ERR_COMM;
  RunOutcome erase;
  erase.failedStep = RunStep::EraseFlash;
  erase.failedCall = LibraryCall::Erase;
  erase.status = ERR_ERASE;
  RunOutcome load = erase;
  load.failedStep = RunStep::LoadFile;
  load.failedCall = LibraryCall::ReadFile;
  load.status = ERR_CHECKSUM;
  RunOutcome stopped = erase;
  // The status that goes with a call ended by a stop. Together with the interrupt flag it makes
  // the verdict Interrupted; the plain `erase` outcome with its own error code is judged Failed.
  stopped.status = ERR_FAILED;
  struct Case {
    const char* name;
    PassCircumstances ending;
    // What JudgePass must return for the circumstances. The messages are compared by their
    // beginnings, so wording that follows may change without touching the table.
    PassResult result;
    int exitCode;
    std::vector<std::string> messages;  // each the start of one
    std::string remark;
  };
  // Fills the circumstances from the outcome and three flags that default to false, so that a row
  // of the table names just what is special about it. The order of the flags is interrupt,
  // abandoned, left in the boot loader.
  const auto ending = [](std::optional<RunOutcome> outcome, bool interrupt = false, bool abandoned = false,
                         bool leftInBootLoader = false) {
    PassCircumstances e;
    e.outcome = outcome;
    e.file = "fw.mot";
    e.interruptRequested = interrupt;
    e.abandoned = abandoned;
    // The exit code for an abandoned pass is handed in and not chosen by JudgePass. The two
    // abandoned rows expect this 130 back; the other rows expect 0 or 1 although the value is set
    // for them too.
    e.abandonExitCode = 130;
    e.deviceLeftInBootLoader = leftInBootLoader;
    return e;
  };
  // The rows show which fact wins. A run that succeeded stays a success after a late interrupt. A
  // stopped run is Interrupted and no longer Failed. Being abandoned changes the exit code and
  // adds a remark, and the state of the device only decides which words are used.
  const Case cases[] = {
      {"success", ending(success), PassResult::Success, 0, {}, ""},
      {"a success stays one after a late interrupt", ending(success, true), PassResult::Success, 0, {}, ""},
      {"success with a failed reset",
       ending(failedReset),
       PassResult::Success,
       0,
       {"warning: the flash was written and verified, but the device could not be reset: KVBOOT_Reset failed with "
        "-108 (ERR_COMM): the device did not report ready before the reset command"},
       ""},
      {"the erase failed",
       ending(erase),
       PassResult::Failed,
       1,
       {"KVBOOT_Erase failed with -124 (ERR_ERASE): the device reported an erase error for a block"},
       ""},
      {"the load refused the file",
       ending(load),
       PassResult::Failed,
       1,
       {"KVBOOT_ReadFile failed with -102 (ERR_CHECKSUM): a record of the firmware file is malformed",
        "fw.mot changed while the pass ran"},
       ""},
      {"no outcome", ending(std::nullopt), PassResult::Failed, 1, {"the pass failed without telling how it ended"}, ""},
      {"stopped by the interrupt", ending(stopped, true), PassResult::Interrupted, 1, {"interrupted"}, ""},
      {"stopped, the device left in its boot loader",
       ending(stopped, true, false, true),
       PassResult::Interrupted,
       1,
       {"interrupted", "the device could not be reset after the interrupt"},
       ""},
      {"abandoned after its reset",
       ending(stopped, true, true),
       PassResult::Interrupted,
       130,
       {"interrupted", "interrupted again: the pass was abandoned at once; the device had been reset"},
       "interrupted twice: the pass was abandoned"},
      {"abandoned before its reset",
       ending(stopped, true, true, true),
       PassResult::Interrupted,
       130,
       {"interrupted", "interrupted again: the pass was abandoned at once; the device was not reset"},
       "interrupted twice: the pass was abandoned without the device's reset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PassVerdict verdict = JudgePass(c.ending);
    EXPECT_EQ(verdict.result, c.result);
    EXPECT_EQ(verdict.exitCode, c.exitCode);
    // Asserted, since the loop below reads both lists with the same index.
    ASSERT_EQ(verdict.messages.size(), c.messages.size());
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      // A prefix test; the actual message is printed when it fails.
      EXPECT_EQ(verdict.messages[i].rfind(c.messages[i], 0), 0u) << verdict.messages[i];
    }
    EXPECT_EQ(verdict.remark, c.remark);
  }
  PassCircumstances verify = ending(failedReset);
  verify.verifyOnly = true;
  // The same failed reset after a verify without a write: the warning must not claim that the
  // flash was written. at(0) throws if there is no message, so the test fails cleanly in that
  // case.
  EXPECT_EQ(JudgePass(verify).messages.at(0).rfind("warning: the flash was verified, but", 0), 0u);
}

TEST_F(Console, JsonToStandardOutputMovesTheLogToStandardError) {
  MakeDevice({});
  // "-" sends the record to standard output. A program that reads it there must find nothing but
  // JSON, so the log of the pass moves to standard error, progress lines included.
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--json", "-"}), 0) << err_.str();
  const std::vector<std::string> json = Lines(out_.str());
  ASSERT_EQ(json.size(), 3u) << out_.str();
  EXPECT_EQ(json[0], "[");
  EXPECT_TRUE(Contains(json[1], "\"result\": \"success\""));
  EXPECT_EQ(json[2], "]");
  EXPECT_EQ(WithoutProgress(Lines(err_.str())), kPassLog);
}

TEST_F(Console, AsAChildThePassIsToldAsEventsThatGiveBackTheLog) {
  devsim::DeviceSettings settings;
  settings.eraseErrorBlocks = {4};
  // Both endings run through the same checks, because a parent process must be able to read the
  // stream whichever way the pass ends.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "erase fails" : "success");
    quillon::testing::ResetLibraryState();
    MakeDevice(fails ? settings : devsim::DeviceSettings{});
    EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--child-events"}), fails ? 1 : 0);
    const std::vector<std::string> lines = Lines(out_.str());
    ASSERT_GE(lines.size(), 3u);
    // The header comes first and is no event; the loop below therefore starts at index 1.
    EXPECT_EQ(lines.front(), kEventsHeader);
    std::string log;
    std::vector<ChildEvent> events;
    std::vector<std::string> notesAfterTheBox;  // what a one-port pass writes on standard error at its end
    for (std::size_t i = 1; i < lines.size(); ++i) {
      // Each further line must decode. A plain text line that found its way into the stream would
      // break the parent's reading, so the test stops at it and shows it.
      const std::optional<ChildEvent> event = DecodeEvent(lines[i]);
      ASSERT_TRUE(event) << lines[i];
      // Notes are kept apart from the other events, so that the End event is last in `events` and
      // the Box is directly before it, even when notes came between the two.
      if (event->kind == EventKind::Note) {
        notesAfterTheBox.push_back(event->text);
        continue;
      }
      // Forgets the notes from before the box. What is left at the end is what came after it: one
      // message for a failed pass, none for a good one.
      if (event->kind == EventKind::Box) notesAfterTheBox.clear();
      events.push_back(*event);
      // A log text may be part of a line or more than one line, so the pieces are joined before
      // they are searched or split.
      if (event->kind == EventKind::Log) log += event->text;
    }
    // Guards the access to the last two events.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().kind, EventKind::End);
    EXPECT_EQ(events.back().number, fails ? 1 : 0);
    const ChildEvent& box = events[events.size() - 2];
    EXPECT_EQ(box.kind, EventKind::Box);
    EXPECT_EQ(err_.str(), "") << "the child's messages travel as notes";
    if (fails) {
      EXPECT_EQ(box.caption, "ERROR");
      EXPECT_EQ(box.icon, MessageIcon::Error);
      // The events carry the log as the run makes it, with "\r\n" at the line ends. Turning these
      // into the line ends of a console is left to the side that shows the text.
      EXPECT_TRUE(Contains(log, "Erase flash memory...\r\n[ERROR] Could not erase flash memory!\r\n")) << log;
      ASSERT_EQ(notesAfterTheBox.size(), 1u);
      EXPECT_TRUE(Contains(notesAfterTheBox[0], "vintrax: KVBOOT_Erase failed with -124"))
          << "the message of a one-port pass, as a note";
    } else {
      EXPECT_TRUE(notesAfterTheBox.empty());
      EXPECT_EQ(box.caption, "Success");
      EXPECT_EQ(box.text, "Flash memory successfully written.");
      // ConsoleText does what the one-port output does with the same texts. The box travels as an
      // event of its own and is no part of the log, so its line is added before the comparison
      // with kPassLog.
      std::vector<std::string> logLines = Lines(ConsoleText(log));
      logLines.push_back("Success: Flash memory successfully written.");
      EXPECT_EQ(logLines, kPassLog) << "the same texts as the one-port log";
    }
  }
}

TEST_F(Console, AsAChildItsMessagesAreNotesInTheirPlaceAmongTheLog) {
  devsim::DeviceSettings settings;
  settings.idCode = {{1, 2, 3, 4, 5, 6, 7}};
  MakeDevice(settings);
  // The rejected ID gives a short pass in which log lines, trace lines and the closing message
  // alternate, which is what the order is checked on.
  EXPECT_EQ(Vintrax({"--verbose", "program", firmware_, "--port", "3", "--child-events"}), 1);
  EXPECT_EQ(err_.str(), "") << "the messages travel with the events";
  // The parent shows the child's output with its notes on the same
  // terminal: every line in the order the child made it.
  std::ostringstream screen;
  // Both streams of the display are the same `screen`, as when standard output and standard error
  // go to one terminal. The display writes plain lines, is 80 columns wide and has the one label
  // COM3.
  PortsDisplay display({screen, screen, false, 80}, {"COM3"});
  ChildTracker tracker;
  // Feeds the recorded output line by line, as a parent would read it from the child's pipe. Index
  // 0 is the only port. The tracker picks up what belongs in the record while the display shows
  // the text.
  for (const std::string& line : Lines(out_.str())) ShowChildOutput(display, tracker, 0, line);
  display.Finish();
  std::vector<std::string> shown = Lines(screen.str());
  // The position of the first line equal to the text, or the number of lines if there is none. The
  // assertion below depends on that second case.
  const auto at = [&shown](const std::string& line) {
    return std::find(shown.begin(), shown.end(), line) - shown.begin();
  };
  const std::vector<std::string> inOrder = {
      "COM3| Initialize boot connection...",
      "COM3| vintrax: KVBOOT_Init(port 3, baud 0, processor 3) -> 0 success",
      "COM3| vintrax: KVBOOT_Vers() -> 0 success, \"VER.1.00\"",
      "COM3| Boot connection successfully established on COM3:",
      "COM3| Boot monitor VER.1.00",
      "COM3| Check processor ID...",
      "COM3| vintrax: KVBOOT_IDcheck() -> -115 ERR_ID: the device rejected the ID code (QUILLON_ID_CODE sets the "
      "14 hexadecimal digits of the device's code)",
      "COM3| [ERROR] ID check failed!",
      "COM3| vintrax: KVBOOT_Reset() -> 0 success",
      "COM3| ERROR: An error occured!",
      "COM3|  See the log for more information.",
      "COM3| vintrax: KVBOOT_IDcheck failed with -115 (ERR_ID): the device rejected the ID code (QUILLON_ID_CODE "
      "sets the 14 hexadecimal digits of the device's code)",
  };
  const auto first = at(inOrder.front());
  // The expected block must fit between its first line and the end of the output. If the first
  // line is missing, `first` equals the number of lines, the sum is too large, and the test stops
  // before the iterators below could run past the end.
  ASSERT_LT(first + inOrder.size(), shown.size() + 1) << screen.str();
  // Compares one unbroken stretch, so a line out of order, a line missing and a line too many all
  // fail it.
  EXPECT_EQ(std::vector<std::string>(shown.begin() + first, shown.begin() + first + inOrder.size()), inOrder)
      << screen.str();
  PassRecord record;
  tracker.Finish(record, ChildExit{false, 1}, false);
  // The failed step comes from the log events and the result. Notes that name KVBOOT calls pass
  // through the same tracker and must not be taken for steps.
  EXPECT_EQ(record.failedStep, RunStep::CheckProcessorId) << "notes leave the record alone";
}

TEST_F(Console, ABootLoadersControlCharactersAreShownEscapedInTheLogTheTraceAndTheRecord) {
  devsim::DeviceSettings settings;
  // Holds an escape sequence, a bell and the DEL character, with printable text between them.
  // Shown raw, these would act on the user's terminal.
  settings.versionText = "\x1b[2JV1\x07\x7F";  // clears the screen and rings
  MakeDevice(settings);
  const std::string json = UniqueTempPath("vintrax_version") + ".json";
  EXPECT_EQ(Vintrax({"--verbose", "program", firmware_, "--port", "3", "--json", json}), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "\nBoot monitor \\x1B[2JV1\\x07\\x7F\nCheck processor ID...\n")) << out_.str();
  EXPECT_TRUE(Contains(err_.str(), "KVBOOT_Vers() -> 0 success, \"\\x1B[2JV1\\x07\\x7F\"\n")) << err_.str();
  // The record has two layers of escaping. The control character becomes the four characters \x1B,
  // and JSON then writes that backslash as two. A JSON reader gets back the same text that the log
  // shows.
  EXPECT_TRUE(Contains(ReadFileText(json), "\"boot_version\": \"\\\\x1B[2JV1\\\\x07\\\\x7F\", ")) << ReadFileText(json);
  for (const std::string& text : {out_.str(), err_.str()}) {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      // Goes over both streams byte by byte, so a control character in a line that the checks
      // above do not look at is found as well. The line end is the one exception. The cast to
      // unsigned keeps bytes from 0x80 up from counting as negative and thus below 0x20.
      EXPECT_FALSE((byte < 0x20 && c != '\n') || byte == 0x7F) << "control byte " << static_cast<int>(byte);
    }
  }
}

// --- info ----------------------------------------------------------------------------------

TEST_F(Console, InfoListsTheRangesLengthAndBlockMaskWithoutADevice) {
  // Five records give four ranges, since the first two touch at 0x0F8000. They lie in four pages:
  // 0x0F7F, 0x0F80, 0x0F81 and 0x0FF0. The mask 0x0031 has bits 0, 4 and 5 set, one for each block
  // that holds data.
  EXPECT_EQ(Vintrax({"info", firmware_}), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "f7ff0  f800f\nf8100  f810f\nf8180  f818f\nff000  ff00f\nlength: 80 bytes\n"))
      << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "Program length: 80 bytes in 4 ranges, 4 pages of 256 bytes to write\n"));
  EXPECT_TRUE(Contains(out_.str(), "Block mask:     0x0031 (blocks to erase: 0, 4, 5;"));
  EXPECT_TRUE(library_.calls.empty()) << "no library export called";
  EXPECT_EQ(platform_.Lines().OpenCalls(), 0) << "no port opened";

  // The extended address record sets the base to 0, so the data lies at 0x0F000. The flash of the
  // M16C/62P begins at 0x080000, so the file is well formed and still refused.
  const std::string hex = WriteText("vintrax_info", ":020000020000FC\n:04F000000102030402\n:00000001FF\n");
  EXPECT_EQ(Vintrax({"info", hex, "--format", "ihex", "--processor", "M16P"}), 1) << "0x0F000 lies below the flash";
  EXPECT_TRUE(Contains(err_.str(), "outside the flash of the M16C/62P")) << err_.str();
  // Data near the top of a 24-bit address space, to show that the limits come from the chosen
  // processor.
  const std::string top = WriteText("vintrax_info", kS0 + S2(0xFFF000, Bytes(4)) + kS8);
  EXPECT_EQ(Vintrax({"info", top, "--processor", "M32C83_5"}), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "fff000  fff003\nlength: 4 bytes\n"));
  EXPECT_TRUE(Contains(out_.str(), "the M32C/83_5, flash 0xF80000 to 0xFFFFFF"));
}

struct InfoCase {
  // A file that `info` must refuse, and a part of the message that tells the user why. The options
  // choose a format or a processor where the refusal depends on one.
  const char* name;
  std::string text;  // the file; empty: no file at all
  std::vector<std::string> options;
  std::string says;
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

// Uses the console fixture for its streams and file helpers; the cases need no device.
class InfoFailure : public Console, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoFailure, NamesTheLikelyCause) {
  // For a case without text the path is made up but no file is created, which is how the missing
  // file is tested.
  const std::string path = GetParam().text.empty() ? UniqueTempPath("absent") : WriteText("vintrax_info", GetParam().text);
  std::vector<std::string> args = {"info", path};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  EXPECT_EQ(Vintrax(args), 1);
  EXPECT_TRUE(Contains(err_.str(), GetParam().says)) << err_.str();
  // A refused file leaves standard output empty, so a script that reads the ranges cannot take a
  // partial list for a whole one.
  EXPECT_EQ(out_.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InfoFailure,
    ::testing::Values(
        InfoCase{"NoEndRecordAsSrecCatWritesWithoutAStartAddress", kS0 + S2(0x0F8000, Bytes(16)), {},
                 "has no end record (S7, S8 or S9), and the loader takes a file only up to its end record. srec_cat "
                 "writes one only when given -execution-start-address=ADDRESS."},
        InfoCase{"Missing", "", {}, "cannot open"},
        InfoCase{"ChecksumOfTheThirdLine", kS0 + S2(0x0F8000, Bytes(16)) + S2(0x0F8010, Bytes(16), 1) + kS8, {},
                 "line 3: checksum"},
        InfoCase{"NotHexadecimal", kS0 + "S2140F8000ZZ\n" + kS8, {},
                 "line 2: the record holds a character that is no hexadecimal digit"},
        InfoCase{"ShortRecord", kS0 + "S2140F800000\n" + kS8, {},
                 "line 2: the record ends before the bytes its count announces"},
        InfoCase{"HeaderAndEndOnly", kS0 + kS8, {},
                 "holds no data: no record up to the end record on line 2 carries a data byte"},
        InfoCase{"LoneS9", "S9030000FC\n", {}, "holds no data"},
        InfoCase{"IntelHexOfAddressRecordsOnly", HexRecord(4, 0, {0x00, 0x0F}) + kHexEnd, {}, "holds no data"},
        InfoCase{"NoRecordAtAll", "firmware 1.2\nbuilt today\n", {},
                 "line 1 is no S-record (a line that starts with S and a digit)"},
        InfoCase{"CountRecordMismatch", kS0 + S2(0x0F8000, Bytes(16)) + SRecord('5', 5, {}, 2) + kS8, {},
                 "line 3: the count record says 5 data records, but 1 came before it"},
        InfoCase{"LinearAddressOfThreeBytes", HexRecord(4, 0, {0x00, 0x0F, 0x00}) + kHexEnd, {},
                 "line 1: the extended address record (02 or 04) does not hold its two address bytes"},
        InfoCase{"OutsideThroughALinearAddress", HexRecord(4, 0, {0x00, 0x07}) + HexRecord(0, 0xFF00, Bytes(4)) + kHexEnd,
                 {}, "line 2: data at 0x07FF00 lies outside the flash of the M16C/62P (0x080000 to 0x0FFFFF)"},
        InfoCase{"The257thRange",
                 [] {
                   std::string text = kS0;
                   for (std::uint32_t r = 0; r < 257; ++r) text += S2(0x0E0000 + r * 32, Bytes(16));
                   return text + kS8;
                 }(),
                 {}, "line 258: the data at 0x0E2000 would begin a 257th address range; the loader holds 256"},
        InfoCase{"IntelHexReadAsSRecords", ":0400000001020304F2\n:00000001FF\n", {"--format", "srec"},
                 "holds Intel HEX records, not S-records: give --format ihex"},
        InfoCase{"SRecordsReadAsIntelHex", kS0 + S2(0x0F8000, Bytes(16)) + kS8, {"--format", "ihex"},
                 "holds S-records, not Intel HEX: give --format srec"},
        InfoCase{"WrongProcessor", kS0 + S2(0xFFF000, Bytes(16)) + kS8, {},
                 "data at 0xFFF000 lies outside the flash of the M16C/62P (0x080000 to 0x0FFFFF); is --processor right?"},
        InfoCase{"BelowTheFlash", kS0 + S2(0xF70000, Bytes(16)) + kS8, {"--processor", "M32C87"},
                 "lies outside the flash of the M32C/87 (0xF80000 to 0xFFFFFF)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The file's own refusals come before a byte of it is read: a directory, and a
// file over the loader's limit, however large (sparse files cost no disk).
TEST_F(Console, InfoNamesTheFilesOwnRefusalWithoutReadingIt) {
  const std::string folder = UniqueTempPath("vintrax_folder");
  // Asserted, because a folder that could not be made would turn the test into one of a missing
  // path.
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  EXPECT_EQ(Vintrax({"info", folder}), 1);
  EXPECT_TRUE(Contains(err_.str(), folder + " is not a regular file")) << err_.str();
  std::filesystem::remove(folder);

  // The file starts with valid records, so its size is the reason to refuse it. Growing it with
  // resize_file adds a hole that reads as zeros.
  const std::string huge = WriteText("vintrax_huge", kFirmware);
  // One byte over the limit: 64 x 1048576 + 1 = 67108865, the number the message must give.
  std::filesystem::resize_file(huge, 64ull * 1024 * 1024 + 1);
  EXPECT_EQ(Vintrax({"info", huge}), 1);
  EXPECT_TRUE(Contains(err_.str(), huge + " is 67108865 bytes long, more than the 64 MiB limit of the loader"))
      << err_.str();

  // 3 GiB is 3221225472 bytes, more than a signed 32-bit number can hold. The message below would
  // show a wrong or negative size if the length were kept in one.
  std::filesystem::resize_file(huge, 3ull * 1024 * 1024 * 1024);
  const auto start = std::chrono::steady_clock::now();
  // Calls the reader directly and not through a command, so that the time measured is that of the
  // check. The clock is the real one here, since the work avoided is real file reading.
  const std::string why = RefusalReason(ReadFirmware(huge, 3, "auto").check);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(why, huge + " is 3221225472 bytes long, more than the 64 MiB limit of the loader for a firmware file");
  // A generous bound: looking up a size takes far less, while reading 3 GiB would be expected to
  // take longer.
  EXPECT_LT(took, std::chrono::milliseconds(500)) << "refused by its size, not read";
  std::filesystem::remove(huge);
}

// auto goes by the first line that is not blank, whatever the name.
TEST_F(Console, InfoKnowsTheFormatByTheFirstRecordMark) {
  // The file begins with a UTF-8 byte order mark and an otherwise blank line, and the first record
  // is indented. None of these may hide the ':' by which the format is known.
  const std::string hex = WriteText("vintrax_auto", "\xEF\xBB\xBF\n  " + HexRecord(4, 0, {0x00, 0x0F}) +
                                                        HexRecord(0, 0x8000, Bytes(4)) + kHexEnd);
  EXPECT_EQ(Vintrax({"info", hex}), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "(Intel HEX)\n")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "f8000  f8003\nlength: 4 bytes\n")) << out_.str();

  std::string lower = kS0 + S2(0x0F8000, Bytes(4)) + kS8;
  for (std::size_t at = 0; at < lower.size(); ++at) {
    // Changes an 'S' at the start of a line only, so the rest of each record stays as it was. The
    // position is tested for 0 first, because lower[at - 1] would otherwise read before the
    // string.
    if (lower[at] == 'S' && (at == 0 || lower[at - 1] == '\n')) lower[at] = 's';
  }
  const std::string mot = UniqueTempPath("vintrax_auto") + ".hex";
  // The file is written anew for each variant, as opening an ofstream truncates it. Its name ends
  // in .hex throughout although most variants hold S-records, which shows that the name has no
  // say.
  std::ofstream(mot, std::ios::binary) << ":: notes\n" + lower;
  EXPECT_EQ(ReadFirmware(mot, 3, "auto").check.format, FileFormat::IntelHex) << "':' is the first mark";
  std::ofstream(mot, std::ios::binary) << "notes\n" + lower;
  // The first line begins with neither mark, so the choice falls to the first line that has one,
  // an S-record in lower case.
  EXPECT_EQ(ReadFirmware(mot, 3, "auto").check.format, FileFormat::SRecord);
  // Knowing the format does not mean accepting the file: the reader for S-records still refuses
  // the first line.
  EXPECT_EQ(Vintrax({"info", mot}), 1) << "a line that is no record refuses the file";
  EXPECT_TRUE(Contains(err_.str(), mot + ", line 1 is no S-record")) << err_.str();
  std::ofstream(mot, std::ios::binary) << lower;
  EXPECT_EQ(Vintrax({"info", mot}), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "(Motorola S-records)\n")) << out_.str();
  // The content is S-records, but a format that was asked for is not corrected by looking at the
  // file. The refusal then comes from the reader for Intel HEX.
  EXPECT_EQ(ReadFirmware(mot, 3, "ihex").check.format, FileFormat::IntelHex) << "a named format stands";
  // With no file to look at, auto settles on S-records, so the error that follows is about opening
  // the file.
  EXPECT_EQ(ReadFirmware(UniqueTempPath("absent"), 3, "auto").check.format, FileFormat::SRecord);
}

// --- parameter block ---------------------------------------------------------------------

TEST_F(Console, ParamReadSavesTheDevicesBlock) {
  MakeDevice({});
  const std::string path = UniqueTempPath("vintrax_param");
  EXPECT_EQ(Vintrax({"param", "read", path, "--port", "3"}), 0) << err_.str();
  std::ifstream in(path, std::ios::binary);
  // The parentheses around the first iterator keep this from being read as the declaration of a
  // function. istreambuf_iterator takes the bytes as they are, without skipping white space.
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const devsim::ParameterBlock expected = devsim::DefaultParameterBlock();
  ASSERT_EQ(bytes.size(), 1024u);
  // The file was read as char, which may be signed, while the block holds unsigned bytes; compared
  // without the cast, values from 0x80 up would differ. The size was asserted before, so the
  // comparison stays within the buffer.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reinterpret_cast<const std::uint8_t*>(bytes.data())));
  EXPECT_TRUE(Contains(out_.str(), "Parameter block read into " + path));
  // One connection is opened, used once and closed again. The order matters, as the block is read
  // from the application over the port that InitFix opened.
  EXPECT_EQ(library_.calls, (std::vector<std::string>{"InitFix", "ReadPara", "Close"}));
}

TEST_F(Console, ParamWriteSendsTheBlockSealedOrChecked) {
  MakeDevice({});
  // A block of the right size filled with one value, which does not carry a valid checksum.
  std::string block(1024, '\x11');
  const std::string path = WriteText("vintrax_param", block);
  // Not sealed: refused before any library call.
  EXPECT_EQ(Vintrax({"param", "write", path, "--port", "3"}), 2);
  EXPECT_TRUE(Contains(err_.str(), "fails the block's checksum")) << err_.str();
  EXPECT_TRUE(library_.calls.empty());
  // Sealed: sent, and the device keeps it.
  EXPECT_EQ(Vintrax({"param", "write", path, "--port", "3", "--seal"}), 0) << err_.str();
  EXPECT_EQ(library_.calls, (std::vector<std::string>{"InitFix", "WritePara", "Close"}));
  // The checksum is tested with the simulated device's own function, so that a mistake made in
  // sealing cannot confirm itself.
  EXPECT_TRUE(devsim::ParameterBlockValid(Device().Parameters()));
  EXPECT_EQ(Device().Parameters()[0], 0x11);
  // Byte 1021 is the last one expected to come through sealing unchanged; the two bytes behind it
  // are not compared with the original filling.
  EXPECT_EQ(Device().Parameters()[1021], 0x11);
  // A file of another size.
  const std::string shorter = WriteText("vintrax_param", std::string(1000, 'x'));
  // --seal repairs a checksum but does not pad a block that is too short; the size is still
  // checked.
  EXPECT_EQ(Vintrax({"param", "write", shorter, "--port", "3", "--seal"}), 2);
  EXPECT_TRUE(Contains(err_.str(), "holds 1000 bytes, not 1024")) << err_.str();
}

// Only a regular file of one block is read: a FIFO with no writer, an
// endless device or a huge sparse file is refused at once, before the
// device is touched, and the program never blocks on it.
TEST_F(Console, ParamWriteReadsNothingButAFileOfOneBlock) {
  MakeDevice({});
  const std::string fifo = UniqueTempPath("vintrax_fifo");
  // Opening a FIFO for reading blocks until somebody opens it for writing, and nobody does in this
  // test. The refusal therefore has to come from looking at the kind of file first.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = UniqueTempPath("vintrax_huge");
  std::ofstream(huge).close();
  // 3 x 2^30 = 3221225472 bytes without disk space behind them. The size alone must be enough to
  // refuse the file.
  ASSERT_EQ(truncate(huge.c_str(), 3LL << 30), 0);
  const std::string folder = UniqueTempPath("vintrax_folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // One path for each kind of thing that is no block file, with a part of the message that names
  // the kind.
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {fifo, "is a FIFO"},
      {"/dev/zero", "is a device"},
      {huge, "holds 3221225472 bytes, not 1024"},
      {folder, "is a folder"},
      {UniqueTempPath("vintrax_missing"), "No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // --seal is given so that a failed checksum cannot be the reason for the refusal.
    EXPECT_EQ(Vintrax({"param", "write", c.path, "--port", "3", "--seal"}), 2);
    EXPECT_TRUE(Contains(err_.str(), c.why)) << err_.str();
    EXPECT_TRUE(library_.calls.empty());
  }
  unlink(fifo.c_str());
  unlink(huge.c_str());
  rmdir(folder.c_str());
}

TEST_F(Console, ParamCommandsFailWithoutAnApplication) {
  devsim::DeviceSettings settings;
  // A device that answers nothing, so the search for the application ends without one and the
  // block is never asked for.
  settings.silent = true;
  MakeDevice(settings);
  EXPECT_EQ(Vintrax({"param", "read", UniqueTempPath("p"), "--port", "3"}), 1);
  EXPECT_TRUE(Contains(err_.str(), "no device application answered on COM3: VUZA_InitFix returned -107 (ERR_NOT_OPEN)"))
      << err_.str();
  // A block whose checksum the device's answer fails.
  devsim::DeviceSettings broken;
  // Inverts one byte of an otherwise valid block. The device sends the block with its old
  // checksum, which no longer fits, and the library notices that when it reads.
  broken.parameterBlock[5] ^= 0xFF;
  MakeDevice(broken);
  EXPECT_EQ(Vintrax({"param", "read", UniqueTempPath("p"), "--port", "3"}), 1);
  EXPECT_TRUE(Contains(err_.str(), "VUZA_ReadPara returned -102 (ERR_CHECKSUM)")) << err_.str();
}

// --- the command line ----------------------------------------------------------------------

struct UsageCase {
  // A command line that must be refused, and a part of the message. "FIRMWARE" stands for a file
  // that exists.
  const char* name;
  std::vector<std::string> args;
  std::string says;  // on standard error
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// Uses the fixture with a working device, so that a command that did start would be seen to reach
// it.
class Usage : public Console, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, ExitsWithTwoBeforeAnyLibraryCall) {
  MakeDevice({});
  std::vector<std::string> args;
  // The cases are built before a fixture exists, so they cannot name its firmware file; the
  // placeholder is replaced here. It must be the whole argument, since parts of an argument are
  // not looked at.
  for (const std::string& arg : GetParam().args) args.push_back(arg == "FIRMWARE" ? firmware_ : arg);
  EXPECT_EQ(Vintrax(args), 2);
  EXPECT_TRUE(Contains(err_.str(), GetParam().says)) << err_.str();
  EXPECT_TRUE(library_.calls.empty());
  // No port was opened even to try it. The library calls alone would not show that, as the port
  // could be opened by other means.
  EXPECT_EQ(platform_.Lines().OpenCalls(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Usage,
    ::testing::Values(UsageCase{"NoCommand", {}, "A subcommand is required"},
                      UsageCase{"UnknownCommand", {"flash"}, "subcommand"},
                      UsageCase{"NoPort", {"program", "FIRMWARE"}, "--port is required"},
                      UsageCase{"NoFile", {"program", "--port", "3"}, "FILE is required"},
                      UsageCase{"MissingFile", {"program", "/nonexistent.mot", "--port", "3"}, "File does not exist"},
                      UsageCase{"UnknownProcessor", {"program", "FIRMWARE", "--port", "3", "--processor", "M16C"},
                                "--processor"},
                      UsageCase{"UnknownBaud", {"program", "FIRMWARE", "--port", "3", "--baud", "9600"}, "--baud"},
                      UsageCase{"PortZero", {"program", "FIRMWARE", "--port", "0"}, "port 0 is outside 1 to 256"},
                      UsageCase{"PortTooHigh", {"verify", "FIRMWARE", "--port", "COM257"}, "outside 1 to 256"},
                      UsageCase{"PortPathMissing", {"program", "FIRMWARE", "--port", "/dev/nonexistent-tty"},
                                "--port: no device at /dev/nonexistent-tty"},
                      UsageCase{"PortPathNoDevice", {"program", "FIRMWARE", "--port", "/tmp"}, "is not a serial device"},
                      UsageCase{"UnknownFormat", {"info", "FIRMWARE", "--format", "bin"}, "--format"},
                      UsageCase{"SamePortTwice", {"program", "FIRMWARE", "--port", "3", "--port", "COM3"},
                                "--port: COM3 is COM3 (" + DefaultDevicePath(3) + ") a second time"},
                      UsageCase{"JsonCannotBeWritten",
                                {"program", "FIRMWARE", "--port", "3", "--json", "/nonexistent/folder/run.json"},
                                "--json: cannot write /nonexistent/folder/run.json"},
                      UsageCase{"ChildEventsOnTwoPorts",
                                {"program", "FIRMWARE", "--port", "3", "--port", "4", "--child-events"},
                                "--child-events takes one --port"},
                      UsageCase{"OneOfSeveralPortsMissing",
                                {"verify", "FIRMWARE", "--port", "3", "--port", "/dev/nonexistent-tty"},
                                "--port: no device at /dev/nonexistent-tty"},
                      UsageCase{"ParamWithoutDirection", {"param"}, "A subcommand is required"},
                      UsageCase{"PortIsNoTerminal", {"program", "FIRMWARE", "--port", "/dev/zero"},
                                "--port /dev/zero: /dev/zero is not a serial device (no terminal)"},
                      UsageCase{"PortIsOwnTerminal", {"verify", "FIRMWARE", "--port", "/dev/tty"},
                                "/dev/tty is the terminal vintrax runs in"},
                      UsageCase{"ParamPortIsNoTerminal", {"param", "read", "/tmp/block.bin", "--port", "/dev/null"},
                                "/dev/null is not a serial device"},
                      UsageCase{"JsonIsTheFirmware", {"program", "FIRMWARE", "--port", "3", "--json", "FIRMWARE"},
                                "which this command reads"}),
    [](const auto& info) { return std::string(info.param.name); });

// The record's file is touched only once the whole command line holds,
// and never when it is the firmware.
TEST_F(Console, AUsageErrorLeavesTheRecordFileAsItWas) {
  MakeDevice({});
  // Text that no pass would write, so that a change of the file, or its being emptied, is seen.
  const std::string json = WriteText("vintrax_record", "an earlier record\n");
  // Each line fails in a different way: a port given twice, no port at all, a path that is no
  // serial device, and a record that would overwrite the firmware. The last one has no use for
  // `json`, but the file is checked after it as well.
  const std::vector<std::vector<std::string>> failing = {
      {"program", firmware_, "--port", "3", "--port", "3", "--json", json},
      {"program", firmware_, "--json", json},
      {"verify", firmware_, "--port", "/dev/zero", "--json", json},
      {"program", firmware_, "--port", "3", "--json", firmware_},
  };
  for (const auto& args : failing) {
    EXPECT_EQ(Vintrax(args), 2) << err_.str();
    EXPECT_EQ(ReadFileText(json), "an earlier record\n");
    // Matters most for the last command line, which names the firmware as the place for the
    // record.
    EXPECT_EQ(ReadFileText(firmware_), kFirmware) << "the firmware file is never written";
  }
  EXPECT_TRUE(library_.calls.empty());
}

// --fast: the same pass, answer-paced, the flash as the file says; the
// record says which pacing ran, and without --fast the prescribed one runs.
TEST_F(Console, FastPacingWritesTheSameFlashQuickerAndTheRecordSaysSo) {
  // Indexed by the loop's bool: took[0] is the time of the prescribed pass, took[1] that of the
  // fast one.
  std::uint64_t took[2] = {};
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "--fast" : "prescribed");
    MakeDevice({});
    const std::string json = UniqueTempPath("vintrax_pacing") + ".json";
    std::vector<std::string> args = {"program", firmware_, "--port", "3", "--json", json};
    if (fast) args.push_back("--fast");
    // Time on the virtual clock. It moves with the waits and the bytes on the line and not with
    // the load of the machine, so the comparison at the end is exact and repeatable.
    const std::uint64_t start = platform_.Clock().NowUs();
    EXPECT_EQ(Vintrax(args), 0) << err_.str();
    took[fast] = platform_.Clock().NowUs() - start;
    EXPECT_TRUE(FlashHolds(0x0F7FF0, Bytes(16, 1)));
    EXPECT_TRUE(FlashHolds(0x0F8180, Bytes(16, 4)));
    EXPECT_TRUE(FlashHolds(0x0FF000, Bytes(16, 5)));
    EXPECT_TRUE(Contains(ReadFileText(json), std::string("\"pacing\": \"") + (fast ? "fast" : "prescribed") + "\""));
    // Checked after both passes. A setting left behind would make later passes in this process
    // fast without being asked.
    EXPECT_EQ(std::getenv("QUILLON_PACING"), nullptr) << "the setting does not outlive the pass";
  }
  EXPECT_LT(took[1], took[0]) << "the answer-paced pass is the quicker";
}

// Firmware of four pages on an M16C/62P: the two at the top of block 5 hold
// only 0xFF, as a padded binary gives them, the two at the bottom of block 4
// hold data.
constexpr std::uint32_t kPaddedPages[] = {0x0F7E, 0x0F7F, 0x0F80, 0x0F81};
// Eight records of 128 bytes from 0x0F7E00 to 0x0F81FF, two for each of the four pages. Those
// below 0x0F8000 are filled with 0xFF. The others start from the low byte of at >> 7: 0x0F8000
// gives 0x1F00 and so 0x00, 0x0F8080 gives 0x01, which makes neighbouring records differ.
std::string PaddedFirmware() {
  std::string text = kS0;
  for (std::uint32_t at = 0x0F7E00; at < 0x0F8200; at += 128) {
    text += S2(at, at < 0x0F8000 ? std::vector<std::uint8_t>(128, 0xFF) : Bytes(128, static_cast<std::uint8_t>(at >> 7)));
  }
  return text + kS8;
}

// One pass with the padded firmware and what it must leave behind on the line, in the log, in the
// record and in the waits of the run.
struct BlankPagesCase {
  const char* name;
  bool fast;
  std::function<void(devsim::DeviceSettings&)> device;
  int exitCode;
  std::string writeLine;                  // the write step's line, or the error line after it
  std::vector<std::uint32_t> programmed;  // pages a program command went to
  // A page that was written is read back once and read again by the verify, which gives 2. A blank
  // page left out is read by the verify alone, which gives 1. When the write fails at page 0x0F81,
  // page 0x0F80 has been read back and the verify does not run, so the counts are 0, 0, 1, 0.
  std::vector<std::size_t> reads;         // read commands per page of kPaddedPages
  std::string counts;                     // the record's page counts
  std::vector<std::uint32_t> sleeps;      // of the step monitor
  const char* inherited = nullptr;        // QUILLON_PACING in vintrax's environment
};

void PrintTo(const BlankPagesCase& c, std::ostream* os) { *os << c.name; }

// Uses the console fixture; each case gets a new device whose flash the test fills itself.
class BlankPagesPass : public Console, public ::testing::WithParamInterface<BlankPagesCase> {};

// With --fast the pages that the erase already left as the file has them are
// not written, the write line and the record say how many, the verify reads
// them all (so a block that did not erase fails the pass), and the run does
// not wait a second after its steps; without it every page is written.
TEST_P(BlankPagesPass, AreWrittenOrLeftOutAsThePacingSays) {
  const BlankPagesCase& c = GetParam();
  devsim::DeviceSettings settings;
  if (c.device) c.device(settings);
  MakeDevice(settings);
  // Zeros make a missing erase visible: a page skipped as blank without having been erased would
  // still hold 0x00 and not the 0xFF of the file.
  Device().Flash().Fill(0x00);  // what the erase must clear
  // The filling has overwritten the ID code as well. It is set back to seven bytes of 0xFF, the
  // code the library sends, or the pass would end at the check of the ID.
  Device().Flash().SetIdCode({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  const std::string firmware = WriteText("vintrax_padded", PaddedFirmware());
  const std::string json = UniqueTempPath("vintrax_pages") + ".json";
  std::vector<std::string> args = {"program", firmware, "--port", "3", "--json", json};
  if (c.fast) args.push_back("--fast");
  // The counts below come from the line's record of traffic. Emptying it here leaves just the
  // bytes of this pass.
  line_.ClearLog();
  if (c.inherited != nullptr) setenv("QUILLON_PACING", c.inherited, 1);
  EXPECT_EQ(Vintrax(args), c.exitCode) << err_.str();
  if (c.inherited != nullptr) {
    // The pass may change the variable while it runs, but must put back the value it found and not
    // simply remove it. The test removes it itself afterwards, so that the next case starts
    // without it.
    EXPECT_STREQ(std::getenv("QUILLON_PACING"), c.inherited) << "the setting comes back as it was";
    unsetenv("QUILLON_PACING");
  }
  const std::vector<std::string> lines = Lines(out_.str());
  // Looks for a whole line. "Write to flash memory..." is therefore not found in the longer line
  // that counts blank pages, and the cases with and without --fast cannot be confused.
  EXPECT_NE(std::find(lines.begin(), lines.end(), c.writeLine), lines.end()) << out_.str();
  std::vector<std::uint32_t> programmed;
  std::vector<std::size_t> reads;
  for (const std::uint32_t page : kPaddedPages) {
    // The commands carry the page number with its low byte first: page 0x0F7E goes out as 0x7E,
    // 0x0F. The four pages share the high byte 0x0F, so it stands fixed in the searches below.
    const auto low = static_cast<std::uint8_t>(page & 0xFF);
    // 0x41 begins a program command and 0xFF a read command. Two counts for each page thus tell
    // apart writing it and reading it.
    if (CountWritesStartingWith({0x41, low, 0x0F}) != 0) programmed.push_back(page);
    reads.push_back(CountWritesStartingWith({0xFF, low, 0x0F}));
  }
  EXPECT_EQ(programmed, c.programmed);
  EXPECT_EQ(reads, c.reads) << "read back when written, and by the verify in any case";
  EXPECT_TRUE(Contains(ReadFileText(json), c.counts)) << ReadFileText(json);
  // The waits are taken by the fake clock, which records their length. Both prescribed cases
  // expect two of 1000 ms, the fast ones none.
  EXPECT_EQ(clock_.Sleeps(), c.sleeps);
  if (c.exitCode == 0) {
    // The two blank pages together, 512 bytes from 0x0F7E00. They must hold 0xFF in the end
    // whether they were written or left out.
    EXPECT_TRUE(FlashHolds(0x0F7E00, std::vector<std::uint8_t>(512, 0xFF)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlankPagesPass,
    ::testing::Values(
        BlankPagesCase{"Prescribed", false, {}, 0, "Write to flash memory...", {0x0F7E, 0x0F7F, 0x0F80, 0x0F81},
                       {2, 2, 2, 2}, "\"pages_written\": 4, \"pages_skipped\": 0", {1000, 1000}},
        // vintrax's pass has the pacing its record names, whatever it inherited.
        BlankPagesCase{"PrescribedDespiteAnInheritedSetting", false, {}, 0, "Write to flash memory...",
                       {0x0F7E, 0x0F7F, 0x0F80, 0x0F81}, {2, 2, 2, 2},
                       "\"pacing\": \"prescribed\", \"pages_written\": 4, \"pages_skipped\": 0", {1000, 1000}, "fast"},
        BlankPagesCase{"Fast", true, {}, 0, "Write to flash memory... 2 of 4 pages already blank after the erase",
                       {0x0F80, 0x0F81}, {1, 1, 2, 2}, "\"pages_written\": 2, \"pages_skipped\": 2", {}},
        // The erase of block 5 reports success but leaves the zeros: the
        // pages left out are found by the verify.
        BlankPagesCase{"FastOnABlockThatDidNotErase", true,
                       [](devsim::DeviceSettings& s) { s.eraseIgnoredBlocks = {5}; }, 1, "[ERROR] Verifing failed.",
                       {0x0F80, 0x0F81}, {1, 1, 2, 2},
                       "\"pages_written\": 2, \"pages_skipped\": 2, \"boot_version\": \"VER.1.00\", "
                       "\"result\": \"failed\", \"failed_step\": \"Verify flash memory\"",
                       {}},
        // A write that failed leaves its counts unknown.
        BlankPagesCase{"FastWriteThatFails", true, [](devsim::DeviceSettings& s) { s.programErrorPages = {0x0F81}; }, 1,
                       "[ERROR] Could not write to flash memory!", {0x0F80, 0x0F81}, {0, 0, 1, 0},
                       "\"pages_written\": null, \"pages_skipped\": null", {}}),
    [](const ::testing::TestParamInfo<BlankPagesCase>& info) { return std::string(info.param.name); });

// A record that cannot be written is said, and the exit says so too; the
// pass itself has run to its end.
TEST_F(Console, ARecordThatCannotBeWrittenEndsInFour) {
  MakeDevice({});
  // On Linux /dev/full can be opened for writing, but a write to it fails for lack of space. The
  // failure therefore comes after the command line was accepted and the pass has run, unlike that
  // of a path that cannot be opened.
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--json", "/dev/full"}), kExitRecordLost);
  EXPECT_TRUE(Contains(err_.str(), "--json: cannot write /dev/full: No space left on device; the record of the pass is "
                                   "lost"))
      << err_.str();
  // The lost record does not change the result of the pass: the box still reports success and the
  // flash holds the data. Only the exit code and the message on standard error tell of the loss.
  EXPECT_TRUE(Contains(out_.str(), "Success: Flash memory successfully written."));
  EXPECT_TRUE(FlashHolds(0x0FF000, Bytes(16, 5)));
}

// --trace: the library's trace of the line, through its setting, for the
// commands that talk to a device; the setting is put back afterwards.
struct TraceCommand {
  // One command that talks to a device, with an export that must appear in its trace and the exit
  // code it ends with.
  const char* name;
  std::vector<std::string> args;  // before --port 3 --trace FILE; "@" stands for the firmware file
  const char* call;               // an export the trace must name
  int exitCode;
};

// Uses the console fixture; each command gets a trace file of its own.
class TraceOption : public Console, public ::testing::WithParamInterface<TraceCommand> {};

TEST_P(TraceOption, TheLibraryTracesTheLineIntoTheFileForThisCommandAlone) {
  MakeDevice({});
  // The test later expects the variable to be unset, so a value from the surroundings of the test
  // run must go first.
  unsetenv("QUILLON_TRACE");
  const std::string trace = UniqueTempPath("vintrax_trace") + ".txt";
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().args) args.push_back(arg == "@" ? firmware_ : arg);
  // Gives the read command a path to save the block to. This has to come before the next options
  // are added, as `args.back()` would then be the trace file.
  if (args.back() == "BLOCK") args.back() = UniqueTempPath("vintrax_param");
  args.insert(args.end(), {"--port", "3", "--trace", trace});
  EXPECT_EQ(Vintrax(args), GetParam().exitCode) << err_.str();
  EXPECT_FALSE(Contains(err_.str(), "warning")) << err_.str();
  const std::string text = ReadFileText(trace);
  // The trace begins at the opening of the application port. The line gives the side, the speed
  // and the settings, so it shows that the port itself was traced and not just the names of the
  // exports.
  EXPECT_TRUE(Contains(text, "host        38400  open port 3, application settings")) << text;
  EXPECT_TRUE(Contains(text, "VUZA_InitFix\n")) << text;
  EXPECT_TRUE(Contains(text, GetParam().call)) << text;
  EXPECT_EQ(std::getenv("QUILLON_TRACE"), nullptr) << "the setting is put back as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TraceOption,
    ::testing::Values(TraceCommand{"Program", {"program", "@"}, "KVBOOT_Program", 0},
                      TraceCommand{"Verify", {"verify", "@"}, "KVBOOT_Verify", 1},  // the device is blank
                      TraceCommand{"ParamRead", {"param", "read", "BLOCK"}, "VUZA_ReadPara", 0}),
    [](const ::testing::TestParamInfo<TraceCommand>& info) { return info.param.name; });

// A trace that cannot be written: a warning, and the pass as without it.
TEST_F(Console, ATraceThatCannotBeWrittenIsWarnedAboutAndThePassRunsWithout) {
  const std::string folder = UniqueTempPath("vintrax_trace_folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The value the user's environment already has. It must neither be used in place of the path
  // that failed nor be lost.
  const std::string inherited = UniqueTempPath("vintrax_inherited_trace");
  setenv("QUILLON_TRACE", inherited.c_str(), 1);
  // Three reasons why a trace cannot be written: the folder for it does not exist, the path is
  // itself a folder, and the path is the firmware that the pass is about to read.
  const struct {
    std::string path;
    std::string problem;
  } cases[] = {
      {"/nonexistent/dir/t.txt", "cannot write /nonexistent/dir/t.txt: No such file or directory"},
      {folder, folder + " is a folder"},
      {firmware_, firmware_ + " is " + firmware_ + ", which this command reads"},
  };
  for (const auto& c : cases) {
    MakeDevice({});
    EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--trace", c.path}), 0) << c.path << ": " << err_.str();
    // The whole of standard error is compared, so the warning must come exactly once and nothing
    // else may go with it.
    EXPECT_EQ(err_.str(), "vintrax: warning: --trace: " + c.problem + "; the pass runs without a trace\n");
    EXPECT_EQ(WithoutProgress(Lines(out_.str())), kPassLog);
    EXPECT_TRUE(FlashHolds(0x0FF000, Bytes(16, 5)));
    // Tested in each round of the loop, since the next command meets the environment that this one
    // left.
    EXPECT_STREQ(std::getenv("QUILLON_TRACE"), inherited.c_str()) << "the setting is put back";
    EXPECT_FALSE(std::filesystem::exists(inherited)) << "nothing was traced into the file the setting named";
  }
  EXPECT_EQ(ReadFileText(firmware_), kFirmware) << "the firmware file is untouched";
  unsetenv("QUILLON_TRACE");
  std::filesystem::remove_all(folder);
}

TEST(TracePathForPort, ThePortsLabelGoesBeforeTheExtension) {
  // The label goes before the last dot of the file's name: "line.trace.txt" becomes
  // "line.trace-COM3.txt". A dot in a folder's name does not count, so "/tmp/run.d/trace" gets the
  // label at its end. A dot that begins the name starts no extension either.
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"trace.txt", "trace-COM3.txt"},
      {"/tmp/run.d/trace", "/tmp/run.d/trace-COM3"},
      {"logs/line.trace.txt", "logs/line.trace-COM3.txt"},
      {".trace", ".trace-COM3"},
      {"C:\\logs\\trace.log", "C:\\logs\\trace-COM3.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(TracePathForPort(c.path, "COM3"), c.expected) << c.path;
}

// A regular file gets the whole record or keeps what it held: the record is
// written beside it and renamed into place, and nothing else stays behind.
TEST_F(Console, TheRecordReplacesAnEarlierOneWhole) {
  MakeDevice({});
  // A folder of its own makes it possible to count what the command leaves in it.
  const std::string folder = UniqueTempPath("vintrax_records");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string json = folder + "/run.json";
  // More than 4096 bytes, well over the length of a record. If the new record were written over
  // the old one without cutting it off, its tail would remain and the checks below would find it.
  std::ofstream(json) << "an earlier record that is longer than the new one will be, by quite a lot of text "
                      << std::string(4096, 'x') << "\n";
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--json", json}), 0) << err_.str();
  const std::string record = ReadFileText(json);
  EXPECT_EQ(record.rfind("[\n", 0), 0u) << record;
  EXPECT_TRUE(Contains(record, "\"result\": \"success\""));
  EXPECT_FALSE(Contains(record, "earlier")) << "nothing of the earlier record is left";
  EXPECT_FALSE(Contains(record, "xxxx")) << "nothing of the earlier record is left";
  // One entry means the record itself. A temporary file that was not renamed or removed would make
  // it two.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file stays behind";
  std::filesystem::remove_all(folder);
}

// One device under two names (a link, two QUILLON_COM settings) is one port.
TEST_F(Console, OneDeviceUnderTwoNamesIsRefusedAsAPortGivenTwice) {
  MakeDevice({});
  quillon::testing::PtyPair pty;
  const std::string link = UniqueTempPath("vintrax_link");
  // The link and the terminal's own path differ as text but lead to one device, so comparing the
  // names would not find the double use.
  ASSERT_EQ(symlink(pty.SlavePath().c_str(), link.c_str()), 0);
  setenv("QUILLON_COM41", pty.SlavePath().c_str(), 1);
  setenv("QUILLON_COM42", link.c_str(), 1);
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "41", "--port", "42"}), 2);
  EXPECT_TRUE(Contains(err_.str(), "--port: 42 is COM41 (" + pty.SlavePath() + ") a second time")) << err_.str();
  // The same two names given as paths and not as numbers. The check must work on this way too,
  // where the numbers are given out by the command.
  EXPECT_EQ(Vintrax({"verify", firmware_, "--port", pty.SlavePath(), "--port", link}), 2);
  EXPECT_TRUE(Contains(err_.str(), "a second time")) << err_.str();
  EXPECT_TRUE(library_.calls.empty());
  unsetenv("QUILLON_COM41");
  unsetenv("QUILLON_COM42");
  unlink(link.c_str());
}

TEST_F(Console, HelpGivesExamplesAndExitCodes) {
  // Help is a request that was met, so it ends in 0 and not in the 2 of a usage error, and it goes
  // to standard output.
  EXPECT_EQ(Vintrax({"--help"}), 0);
  EXPECT_TRUE(Contains(out_.str(), "Examples:"));
  EXPECT_TRUE(Contains(out_.str(), "vintrax program firmware.mot --port 3"));
  EXPECT_TRUE(Contains(out_.str(), "Exit codes: 0 done; 1 "));
  EXPECT_EQ(Vintrax({"program", "--help"}), 0);
  EXPECT_TRUE(Contains(out_.str(), "--boot-mode"));
}

// --- the console owner ----------------------------------------------------------------------

TEST(ConsoleOwnerOutput, PlainLinesWhenNotATerminal) {
  std::ostringstream out;
  BarLine bar;
  // The last argument says that the output is no terminal, so progress becomes lines of its own.
  ConsoleOwner owner(bar, out, false);
  owner.AppendLog("Write to flash memory...\r\n");
  owner.SetProgress(0);
  // The same value again prints nothing: "progress: 0%" appears once in the expected text.
  owner.SetProgress(0);
  owner.SetProgress(37);
  // This text ends in the middle of a line, and the next one carries on there. The two must be
  // joined on one row, without a line end or a progress line between them.
  owner.AppendLog("File successfully loaded.\r\nProgram length: ");
  owner.AppendLog("12 Bytes\r\n");
  owner.ShowMessage("An error occured!\n See the log for more information.", "ERROR", MessageIcon::Error);
  EXPECT_EQ(out.str(),
            "Write to flash memory...\nprogress: 0%\nprogress: 37%\nFile successfully loaded.\nProgram length: 12 "
            "Bytes\nERROR: An error occured!\n See the log for more information.\n");
}

TEST(ConsoleOwnerOutput, ABarBelowTheLogOnATerminal) {
  std::ostringstream out;
  BarLine bar;
  // A terminal of 80 columns, wide enough for the bar's full body of 40.
  ConsoleOwner owner(bar, out, true, 80);
  owner.AppendLog("Write to flash memory...\r\n");
  owner.SetProgress(0);
  owner.SetProgress(50);
  owner.AppendLog("Verify flash memory...\r\n");
  owner.ShowMessage("Flash memory successfully written.", "Success", MessageIcon::None);
  const std::string bar50 = "\r[" + std::string(20, '#') + std::string(20, '.') + "]  50%";
  const std::string bar0 = "\r[" + std::string(40, '.') + "]   0%";
  // The bar takes 47 columns: two brackets, 40 for the body and five for the percentage. The same
  // number of blanks covers it, and the second '\r' puts the cursor back to the start for the text
  // that follows.
  const std::string erase = "\r" + std::string(47, ' ') + "\r";  // the bar's own width
  // The bar is wiped before a log line and drawn again below it, so that the log grows above it.
  // After the closing message it is not drawn again.
  EXPECT_EQ(out.str(), "Write to flash memory...\n" + bar0 + bar50 + erase + "Verify flash memory...\n" + bar50 + erase +
                           "Success: Flash memory successfully written.\n");
}

// What a terminal `columns` wide shows after `bytes`: '\r' goes back to the
// start of the row, '\n' on to the next row (the terminal's output
// processing adds the return), every other byte takes a column. A row
// written past its last column wraps onto a new one.
struct Screen {
  // What Render found: the rows as a reader would see them, and three marks of trouble for the
  // tests to check.
  std::vector<std::string> rows;  // blanks at the end of a row left out
  std::size_t widest = 0;         // the most columns any row held
  bool wrapped = false;
  bool controls = false;          // a control byte other than '\r' and '\n' came
};

// A small model of a terminal, made to judge what is seen and not which bytes were sent. It counts
// bytes and not characters, so it suits plain ASCII output.
Screen Render(const std::string& bytes, std::size_t columns) {
  Screen screen;
  // There is one row from the start, because rows.back() is used before the first line end
  // arrives.
  screen.rows.emplace_back();
  std::size_t column = 0;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      screen.rows.emplace_back();
      column = 0;
    } else {
      if (byte < 0x20 || byte == 0x7F) screen.controls = true;
      // The wrap happens when a further byte arrives and not when the last column is filled. A row
      // of exactly `columns` bytes followed by '\r' therefore does not count as wrapped, which is
      // why the test of the bar also checks `widest`.
      if (column == columns) {
        screen.wrapped = true;
        screen.rows.emplace_back();
        column = 0;
      }
      std::string& row = screen.rows.back();
      // The row grows if the cursor stands at its end. After a '\r' the cursor is inside the row,
      // and the byte replaces what stood there while the rest stays, as on a terminal; a bar wiped
      // with too few blanks would leave its tail visible.
      if (row.size() <= column) row.resize(column + 1, ' ');
      row[column++] = c;
      screen.widest = std::max(screen.widest, column);
    }
  }
  // For a row of blanks find_last_not_of returns npos, and npos + 1 is 0, so the whole row is
  // emptied. A wiped bar thus becomes an empty row.
  for (std::string& row : screen.rows) row.erase(row.find_last_not_of(' ') + 1);
  // A final line end opens a row that nothing was written to; it is taken off, so that a text with
  // and without that line end gives the same rows.
  if (screen.rows.back().empty()) screen.rows.pop_back();
  return screen;
}

TEST(ConsoleOwnerOutput, TheBarFitsTheTerminalDownToTwentyColumns) {
  // From the narrowest width the bar must fit to one with room to spare. 47 is one column too
  // narrow for the full body, since the last column is kept free.
  for (const int columns : {20, 30, 47, 80}) {
    SCOPED_TRACE(columns);
    std::ostringstream out;
    BarLine bar;
    ConsoleOwner owner(bar, out, true, columns);
    owner.AppendLog("Write...\r\n");
    // Fifteen updates from 0 to 98. If one of them wrapped or left something behind, the rows
    // compared below would show it.
    for (int position = 0; position <= 100; position += 7) owner.SetProgress(position);
    owner.AppendLog("Verify...\r\n");
    owner.SetProgress(100);
    const Screen screen = Render(out.str(), static_cast<std::size_t>(columns));
    EXPECT_FALSE(screen.wrapped) << out.str();
    // One column stays free, because some terminals move to the next row as soon as the last
    // column is filled, and '\r' would then no longer reach the start of the bar.
    EXPECT_LE(screen.widest, static_cast<std::size_t>(columns - 1));
    // The many redraws leave a single bar, the last, below the two log lines.
    EXPECT_EQ(screen.rows, (std::vector<std::string>{"Write...", "Verify...", ProgressBar(100, columns)}));
  }
  // The body takes the room there is, up to 40.
  const std::pair<int, std::size_t> bodies[] = {{20, 12}, {30, 22}, {47, 39}, {48, 40}, {80, 40}, {200, 40}};
  // The body is the width less 8: one free column, two brackets and five for the percentage. 20
  // columns leave 12 and 48 leave 40, where it stops growing.
  for (const auto& [columns, body] : bodies) {
    const std::string half = ProgressBar(50, columns);
    // An odd body rounds the filled part down: 39 gives 19 marks and 20 dots at 50%.
    EXPECT_EQ(half, "[" + std::string(body / 2, '#') + std::string(body - body / 2, '.') + "]  50%") << columns;
    EXPECT_EQ(ProgressBar(100, columns), "[" + std::string(body, '#') + "] 100%") << columns;
  }
  // Narrower than any frame: the percentage, as far as it goes.
  EXPECT_EQ(ProgressBar(42, 6), " 42%");
  // Three columns leave room for two characters, so " 42%" is cut to " 4".
  EXPECT_EQ(ProgressBar(42, 3), " 4");
}

TEST(ConsoleOwnerOutput, ALineWrittenElsewhereStartsOnAFreshRowAndTheBarComesBackBelowIt) {
  const std::string bar30 = ProgressBar(30, 80);
  const std::string bar60 = ProgressBar(60, 80);
  // A way of writing to the terminal while the bar is shown, and the rows that must stand there at
  // the end.
  struct Case {
    const char* name;
    std::function<void(BarLine&, std::ostream&)> write;  // while the bar stands at 30%
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"a verbose line",
       [](BarLine& bar, std::ostream& err) {
         // LineStream collects what is written to it and hands over whole lines. BarLine then
         // wipes the bar, writes the line and brings the bar back, so the writer needs to know
         // nothing of the bar.
         LineStream trace([&](const std::string& line) { bar.WriteLine(err, line); });
         trace << "vintrax: KVBOOT_Program() -> 0 success\n" << std::flush;
       },
       {"Write to flash memory...", "vintrax: KVBOOT_Program() -> 0 success", "Verify flash memory...", bar60}},
      {"a line written in pieces",
       [](BarLine& bar, std::ostream& err) {
         LineStream trace([&](const std::string& line) { bar.WriteLine(err, line); });
         // Pieces are put together until their line end comes, and two lines written in one go are
         // still handed over one at a time.
         trace << "vintrax: " << "KVBOOT_" << "Program()" << '\n' << "vintrax: second\n";
       },
       {"Write to flash memory...", "vintrax: KVBOOT_Program()", "vintrax: second", "Verify flash memory...", bar60}},
      {"a line left unfinished ends when its stream goes",
       [](BarLine& bar, std::ostream& err) {
         LineStream trace([&](const std::string& line) { bar.WriteLine(err, line); });
         // No line end is written. The rest is handed over when `trace` is destroyed at the end of
         // this function, while the bar still exists; the lambda refers to both `bar` and `err`.
         trace << "vintrax: no end";
       },
       {"Write to flash memory...", "vintrax: no end", "Verify flash memory...", bar60}},
      {"a line with an escape sequence",
       [](BarLine& bar, std::ostream& err) { bar.WriteLine(err, "vintrax: \x1b[2J\x1b[H"); },
       {"Write to flash memory...", "vintrax: \\x1B[2J\\x1B[H", "Verify flash memory...", bar60}},
      {"a last message ends the bar for good",
       [](BarLine& bar, std::ostream& err) {
         // After Close the bar is not drawn again. The later SetProgress(60) leaves nothing on the
         // screen, so the expected rows lack the bar that ends the other cases.
         bar.Close();
         bar.WriteLine(err, "vintrax: interrupted");
       },
       {"Write to flash memory...", "vintrax: interrupted", "Verify flash memory..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream terminal;  // standard output and standard error on one terminal
    BarLine bar;
    ConsoleOwner owner(bar, terminal, true, 80);
    owner.AppendLog("Write to flash memory...\r\n");
    owner.SetProgress(30);
    // Makes sure that the bar stands before the line is written. Without it the cases would pass
    // even if there were no bar to disturb.
    ASSERT_TRUE(Contains(terminal.str(), bar30));
    c.write(bar, terminal);
    // The progress goes on after the foreign line, then a log line follows. The bar must have
    // moved below both.
    owner.SetProgress(60);
    owner.AppendLog("Verify flash memory...\r\n");
    const Screen screen = Render(terminal.str(), 80);
    EXPECT_EQ(screen.rows, c.rows) << terminal.str();
    EXPECT_FALSE(screen.controls);
    EXPECT_FALSE(screen.wrapped);
  }
}

TEST_F(Console, OnATerminalVerboseLinesStandOnRowsOfTheirOwnBetweenTheLogAndTheBar) {
  MakeDevice({});
  std::ostringstream terminal;  // standard output and standard error on one terminal
  // The same stream serves as standard output and standard error, and redrawing is on, so that
  // log, trace and bar really compete for the rows.
  ASSERT_EQ(VintraxOn(terminal, terminal, true, {"--verbose", "program", firmware_, "--port", "3"}), 0);
  ASSERT_TRUE(Contains(terminal.str(), "] 100%")) << "the bar was drawn";
  const Screen screen = Render(terminal.str(), 80);
  EXPECT_FALSE(screen.controls);
  EXPECT_FALSE(screen.wrapped);
  std::vector<std::string> log, verbose;
  // Sorts the rows into two lists by their prefix; the conditional picks the list to append to. A
  // row that mixed a trace line with the log or with the rest of the bar would land in one of them
  // and spoil its comparison.
  for (const std::string& row : screen.rows) (row.rfind("vintrax: ", 0) == 0 ? verbose : log).push_back(row);
  // No progress lines have to be taken out, since the bar is redrawn in place and has been wiped
  // before the closing message.
  EXPECT_EQ(log, kPassLog) << terminal.str();
  // One row for each traced call. The number is asserted because the rows are then read by index.
  ASSERT_EQ(verbose.size(), 12u);
  EXPECT_EQ(verbose[8], "vintrax: KVBOOT_Erase() -> 0 success");
  EXPECT_EQ(verbose[9], "vintrax: KVBOOT_Program() -> 0 success");
  EXPECT_EQ(verbose[11], "vintrax: KVBOOT_Reset() -> 0 success");
}

// --- what the console shows ----------------------------------------------------------------

TEST(ConsoleTextShown, ControlCharactersAreEscapedAndEverythingElseStays) {
  struct Case {
    // A text with its two shown forms. They differ in line ends alone: EscapeControls escapes
    // these as well, ConsoleText keeps them as '\n'.
    std::string text;
    std::string escaped;  // EscapeControls
    std::string console;  // ConsoleText: line ends kept
  };
  // Valid UTF-8 stays, so letters and signs outside ASCII are shown. The control U+009B is escaped
  // both as the two bytes 0xC2 0x9B and as the raw byte, and a cut sequence is escaped too. Some
  // literals are split before "2J" because a hexadecimal escape would otherwise take the 2 as a
  // further digit.
  const Case cases[] = {
      {"VER.1.00", "VER.1.00", "VER.1.00"},
      {"Flash memory successfully written. 100% \\ done", "Flash memory successfully written. 100% \\ done",
       "Flash memory successfully written. 100% \\ done"},
      {"\x1b[2JV1", "\\x1B[2JV1", "\\x1B[2JV1"},
      {"a\tb\x07\x7F", "a\\x09b\\x07\\x7F", "a\\x09b\\x07\\x7F"},
      {std::string("nul\0", 4), "nul\\x00", "nul\\x00"},
      {"line\r\nnext\n", "line\\x0D\\x0Anext\\x0A", "line\nnext\n"},
      {"lone\rreturn", "lone\\x0Dreturn", "lone\\x0Dreturn"},
      {"back\b\x1b", "back\\x08\\x1B", "back\\x08\\x1B"},
      {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80",
       "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"C1 \xC2\x9B" "2J, raw \x9B" "2J", "C1 \\xC2\\x9B2J, raw \\x9B2J", "C1 \\xC2\\x9B2J, raw \\x9B2J"},
      {"\xC2\xA0 stays, \xC3 cut", "\xC2\xA0 stays, \\xC3 cut", "\xC2\xA0 stays, \\xC3 cut"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.text), c.escaped) << c.text;
    EXPECT_EQ(ConsoleText(c.text), c.console) << c.text;
    // Text may pass through the function twice, once for the log and once for the display. A
    // backslash is left as it is, so the second time changes nothing.
    EXPECT_EQ(EscapeControls(c.escaped), c.escaped) << "escaped once is enough";
  }
}

// The version is known from the run's fact, which comes right after the
// text that shows it, the first text after the boot connection's step began.
TEST(ConsoleTextShown, TheBootLoadersVersionStaysOnItsLine) {
  // The text that comes before the version. Both parts reach the log as one piece, so the place
  // where the version begins cannot be told from line ends alone.
  const std::string head = "Boot connection successfully established on COM3:\r\nBoot monitor ";
  // One text that arrives after the boot connection's step has begun, with the report that follows
  // it and what must then be shown.
  struct Case {
    std::string text;
    std::optional<std::string> version;  // the fact after it; none: no fact follows
    std::string shown;
  };
  const Case cases[] = {
      {head + "VER.1.00\r\n", "VER.1.00", "Boot connection successfully established on COM3:\nBoot monitor VER.1.00\n"},
      {head + "\x1b[2JV1\r\n", "\x1b[2JV1",
       "Boot connection successfully established on COM3:\nBoot monitor \\x1B[2JV1\n"},
      {head + "V\r\n1\r\n", "V\r\n1", "Boot connection successfully established on COM3:\nBoot monitor V\\x0D\\x0A1\n"},
      {head + "\r\n", "", "Boot connection successfully established on COM3:\nBoot monitor \n"},
      {"[ERROR] Could not initialize boot connection.\r\n", std::nullopt,
       "[ERROR] Could not initialize boot connection.\n"},
      {"[ERROR] \x1b[31mred\r\n", std::nullopt, "[ERROR] \\x1B[31mred\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new object for each case, as it remembers which step has begun and which text it is
    // holding.
    ShownRunLog log;
    std::string shown = log.Log("Initialize boot connection...\r\n");
    EXPECT_EQ(shown, "Initialize boot connection...\n");
    EXPECT_EQ(log.StepStarted(RunStep::InitializeBootConnection), "");
    EXPECT_EQ(log.Release(), "") << "a report before the text changes nothing";
    // Nothing is shown yet, because the version may itself hold a line end, and only the fact that
    // follows tells which of the bytes belong to it.
    EXPECT_EQ(log.Log(c.text), "") << "the text waits for the next report";
    // The version, or its absence, frees the text. With it the line ends inside the version are
    // escaped: "V\r\n1" becomes V\x0D\x0A1 on one line. Without it the text is shown the usual
    // way.
    shown = c.version ? log.Version(*c.version) : log.Release();
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(log.Log("Check processor ID...\r\n"), "Check processor ID...\n") << "the next text comes at once";
  }
  // Any other text is shown at once, as ConsoleText shows it.
  ShownRunLog log;
  // The step has not begun for this object, so the text is not held back, and the line end within
  // the version breaks the line as in ordinary text.
  EXPECT_EQ(log.Log(head + "V\r\n1\r\n"), "Boot connection successfully established on COM3:\nBoot monitor V\n1\n");
  EXPECT_EQ(log.Log("Program length: "), "Program length: ");
  EXPECT_EQ(log.Version("V\r\n1"), "") << "a version without its text shows nothing";
}

// The console's owner shows the version of a real pass on its line.
TEST_F(Console, ABootLoadersVersionWithALineEndStaysOnItsLine) {
  devsim::DeviceSettings settings;
  // A line end in the middle of the version. Printed as it is, it would let the device start a
  // line of its own in the log.
  settings.versionText = "VER\r\n1.0";
  MakeDevice(settings);
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3"}), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "\nBoot monitor VER\\x0D\\x0A1.0\nCheck processor ID...\n")) << out_.str();
}

// --- in place or as lines -------------------------------------------------------------------

TEST(DisplayMode, InPlaceOnlyOnATerminalThatIsNotDumbWithoutNoColor) {
  // Stands for one set of surroundings: whether the stream is a terminal, the values of TERM and
  // NO_COLOR, with a null pointer for a variable that is unset.
  struct Case {
    bool terminal;
    const char* term;
    const char* noColor;
    bool inPlace;
  };
  // "dumb" must be the whole value of TERM, so "dumber" still redraws, and so does a terminal with
  // TERM unset. What is no terminal is not redrawn on, whatever TERM says.
  const Case cases[] = {
      {true, "xterm-256color", nullptr, true}, {true, nullptr, nullptr, true},  {true, "dumb", nullptr, false},
      {true, "xterm", "1", false},             {true, "xterm", "", true},       {true, "dumber", nullptr, true},
      {false, "xterm", nullptr, false},        {false, nullptr, nullptr, false}, {true, "dumb", "1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedrawsInPlace(c.terminal, c.term, c.noColor), c.inPlace)
        << c.terminal << " TERM=" << (c.term ? c.term : "(unset)") << " NO_COLOR=" << (c.noColor ? c.noColor : "(unset)");
  }
}

// Standard error on a pseudo-terminal and TERM and NO_COLOR as a test sets
// them, for as long as it lives.
class TerminalOnStandardError {
 public:
  // The copy of the descriptor is taken before standard error is redirected; it is the one way
  // back to the original.
  TerminalOnStandardError() : saved_(dup(STDERR_FILENO)) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int slave = open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    dup2(slave, STDERR_FILENO);
    // Descriptor 2 now refers to the terminal by itself, so the first descriptor is no longer
    // needed.
    close(slave);
    for (const char* name : {"TERM", "NO_COLOR"}) {
      const char* value = std::getenv(name);
      // A variable that is unset is kept as no value, which lets the destructor tell it from one
      // that is set.
      environment_.emplace_back(name, value == nullptr ? std::optional<std::string>() : std::optional<std::string>(value));
    }
  }
  ~TerminalOnStandardError() {
    // Puts standard error back first and closes the copy after that, so messages of later tests go
    // where they went before. The variables follow, each set or removed as it was found.
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    for (const auto& [name, value] : environment_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  // A copy would restore the same descriptor and close it a second time.
  TerminalOnStandardError(const TerminalOnStandardError&) = delete;
  TerminalOnStandardError& operator=(const TerminalOnStandardError&) = delete;

 private:
  // A member of this kind is ready before the constructor's body opens its far end, and it is
  // destroyed after the destructor's body has moved standard error off it.
  quillon::testing::PtyPair pty_;
  int saved_;
  std::vector<std::pair<std::string, std::optional<std::string>>> environment_;
};

TEST(DisplayMode, TheProcesssOwnStreamsAskTheTerminalAndTheEnvironment) {
  TerminalOnStandardError terminal;
  // If the redirection had failed, the cases that expect no redrawing would pass for the wrong
  // reason.
  ASSERT_TRUE(StandardErrorIsTerminal());
  struct Case {
    const char* term;
    const char* noColor;
    bool inPlace;
  };
  const Case cases[] = {{"xterm", nullptr, true}, {"dumb", nullptr, false}, {"xterm", "1", false}, {nullptr, "", true}};
  for (const Case& c : cases) {
    // Each case sets or removes both variables, so nothing carries over from the case before.
    c.term != nullptr ? setenv("TERM", c.term, 1) : unsetenv("TERM");
    c.noColor != nullptr ? setenv("NO_COLOR", c.noColor, 1) : unsetenv("NO_COLOR");
    EXPECT_EQ(StandardStreamRedraws(true), c.inPlace) << (c.term ? c.term : "(unset)");
  }
}

// --- ports ---------------------------------------------------------------------------------

class PortNames : public ::testing::Test {
 protected:
  // Removes the QUILLON_COM settings before and after each test. Those of the machine would change
  // which number is free, and those of a test would reach the tests after it.
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (int n = 1; n <= kHighestPort; ++n) unsetenv(("QUILLON_COM" + std::to_string(n)).c_str());
  }
};

TEST_F(PortNames, NumbersAndComNames) {
  struct Case {
    std::string text;
    int number;
    std::string error;
  };
  // The numbers 1 to 256 are ports, with or without COM in either case of letters. Numbers just
  // outside are refused as out of range, while "1234567" and a bare "COM" are told apart from
  // these and reported as no device.
  const Case cases[] = {{"5", 5, ""},       {"256", 256, ""}, {"COM7", 7, ""}, {"com12", 12, ""},
                        {"0", 0, "outside"}, {"257", 0, "outside"}, {"", 0, "no port"}, {"COM", 0, "no device"},
                        {"1234567", 0, "no device"}};
  for (const Case& c : cases) {
    // A new table for each text, so that a choice made for one cannot influence the next.
    PortTable table;
    const PortChoice choice = ChoosePort(c.text, table);
    EXPECT_EQ(choice.number, c.number) << c.text;
    EXPECT_TRUE(Contains(choice.error, c.error)) << c.text << ": " << choice.error;
  }
}

// A path gets the lowest number that neither the user's QUILLON_COM<n> nor
// the command's table holds; the table, not the environment, keeps it, and
// the library's session is given it as a value.
TEST_F(PortNames, APathBecomesAFreePortNumberOfTheCommandsTable) {
  quillon::testing::PtyPair pty;
  setenv("QUILLON_COM1", "/dev/null", 1);
  setenv("QUILLON_COM2", "/somewhere/else", 1);
  PortTable table;
  // Holds number 3 for a port that the command line names itself. Numbers 1 and 2 are taken by the
  // environment, so the path gets 4.
  table.Reserve(3);
  const PortChoice first = ChoosePort(pty.SlavePath(), table);
  ASSERT_EQ(first.number, 4) << first.error;
  EXPECT_EQ(getenv("QUILLON_COM4"), nullptr) << "the environment is left as the user set it";
  EXPECT_EQ(table.DevicePath(4), pty.SlavePath());
  // The function given to the library's session must answer as the table does, or the session
  // would open another device than the one chosen.
  EXPECT_EQ(table.PathFunction()(4), pty.SlavePath());
  EXPECT_EQ(table.DevicePath(1), "/dev/null") << "a number the table does not hold is what the user set";
  // Asking again must not use up a further number, or one device given twice would look like two
  // ports.
  EXPECT_EQ(ChoosePort(pty.SlavePath(), table).number, 4) << "the same path keeps its number";
  setenv("QUILLON_COM9", "/dev/tty", 1);
  EXPECT_EQ(ChoosePort("/dev/tty", table).number, 9) << "a path the user set keeps that number";
  EXPECT_TRUE(Contains(ChoosePort("/", table).error, "is not a serial device"));
  PortTable other;
  // This table has no reservation, so the lowest free number is 3 here; the 4 given out by the
  // first table does not count.
  EXPECT_EQ(ChoosePort(pty.SlavePath(), other).number, 3) << "each command's table is its own";
}

TEST_F(PortNames, TheListShowsPortsThatOpenNow) {
  quillon::testing::PtyPair pty;
  setenv("QUILLON_COM40", pty.SlavePath().c_str(), 1);
  setenv("QUILLON_COM41", "/dev/null", 1);            // opens, but is no terminal
  setenv("QUILLON_COM42", "/nonexistent/tty", 1);     // no device
  const std::vector<PortEntry> ports = OpenablePorts();
  bool listed = false;
  // The machine that runs the test may have serial ports of its own, so the size of the list is
  // not checked, only what it says about the three numbers set here.
  for (const PortEntry& entry : ports) {
    EXPECT_NE(entry.number, 41);
    EXPECT_NE(entry.number, 42);
    if (entry.number == 40) {
      listed = true;
      EXPECT_EQ(entry.path, pty.SlavePath());
      EXPECT_EQ(entry.origin, "QUILLON_COM40");
      // The text a user can copy to the command line. The port has a number through its setting,
      // so the number is offered and not the path.
      EXPECT_EQ(entry.option, "--port 40");
    }
  }
  // The checks inside the loop would pass on an empty list; this one makes sure that port 40 was
  // met.
  EXPECT_TRUE(listed);

  std::ostringstream out, err;
  vintrax::testing::Journal journal;
  vintrax::testing::FakeStepClock clock(journal);
  const char* argv[] = {"vintrax", "ports"};
  // A session of its own, as a vintrax just started has.
  SessionLibrary library;
  // The list is asked for through a real SessionLibrary and not through the simulated lines,
  // because the command looks at the devices of the system.
  ConsoleContext context{out, err, library, clock, false};
  EXPECT_EQ(RunVintrax(2, argv, context), 0);
  EXPECT_TRUE(Contains(out.str(), "COM40   " + pty.SlavePath() + " (QUILLON_COM40)")) << out.str();
  EXPECT_TRUE(Contains(out.str(), "--port 40\n"));
  // COM41 opens but is no terminal, so the printed list leaves it out as OpenablePorts does.
  EXPECT_FALSE(Contains(out.str(), "COM41"));
}

}  // namespace
}  // namespace vintrax::console
