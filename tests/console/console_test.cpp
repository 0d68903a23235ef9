// The console front end in the process: its commands against the library on
// the virtual clock with the simulated device behind port 3, what they print,
// and their exit codes; the owner's output; --port; the port list.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Quillon.h"
#include "child_protocol.h"
#include "console_app.h"
#include "console_owner.h"
#include "image_info.h"
#include "ports.h"
#include "pty_pair.h"
#include "support/device_fixture.h"
#include "support/firmware_text.h"
#include "support/run_doubles.h"
#include "support/temp_path.h"

namespace vintrax::console {
namespace {

using quillon::testing::Bytes;
using quillon::testing::HexRecord;
using quillon::testing::kHexEnd;
using quillon::testing::kS0;
using quillon::testing::kS8;
using quillon::testing::S2;
using quillon::testing::SRecord;
using quillon::testing::UniqueTempPath;

// Lines of a text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> WithoutProgress(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    if (line.rfind("progress: ", 0) != 0) kept.push_back(line);
  }
  return kept;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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
class CountingDeviceLibrary final : public DeviceLibrary {
 public:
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

  std::vector<std::string> calls;

 private:
  static DeviceLibrary& inner() { return ExportedDeviceLibrary(); }
  int Count(const char* name, int status) {
    calls.emplace_back(name);
    return status;
  }
};

class Console : public quillon::testing::DeviceTest {
 protected:
  // Runs `vintrax ARGS...`; the output lands in out_ and err_.
  int Vintrax(std::vector<std::string> args) {
    out_.str({});
    err_.str({});
    library_.calls.clear();
    args.insert(args.begin(), "vintrax");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    ConsoleContext context{out_, err_, library_, clock_, false};
    return RunVintrax(static_cast<int>(argv.size()), argv.data(), context);
  }
  bool Called(const std::string& name) const {
    return std::find(library_.calls.begin(), library_.calls.end(), name) != library_.calls.end();
  }
  bool FlashHolds(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    return Device().Flash().Read(address, bytes.size()) == bytes;
  }
  bool FlashBlank() {
    for (std::uint8_t byte : Device().Flash().Bytes()) {
      if (byte != 0xFF) return false;
    }
    return true;
  }

  std::ostringstream out_;
  std::ostringstream err_;
  vintrax::testing::Journal journal_;
  vintrax::testing::FakeStepClock clock_{journal_};
  CountingDeviceLibrary library_;
  std::string firmware_ = WriteText("vintrax_console", kFirmware);
};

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
  MakeDevice({});
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3"}), 0) << err_.str();
  EXPECT_EQ(WithoutProgress(Lines(out_.str())), kPassLog);
  EXPECT_TRUE(Contains(out_.str(), "Write to flash memory...\nprogress: 0%\nprogress: 100%\n"));
  EXPECT_EQ(err_.str(), "") << "nothing on standard error without --verbose";
  EXPECT_TRUE(FlashHolds(0x0F7FF0, Bytes(16, 1)));
  EXPECT_TRUE(FlashHolds(0x0F8180, Bytes(16, 4)));
  EXPECT_TRUE(FlashHolds(0x0FF000, Bytes(16, 5)));
  EXPECT_TRUE(FlashHolds(0x0F8110, std::vector<std::uint8_t>(0x70, 0xFF))) << "the gap stays erased";
}

TEST_F(Console, VerboseAddsEveryCallOnStandardErrorAndLeavesTheLogAsItIs) {
  MakeDevice({});
  ASSERT_EQ(Vintrax({"program", firmware_, "--port", "3"}), 0);
  const std::string plain = out_.str();
  MakeDevice({});
  quillon::testing::ResetLibraryState();
  ASSERT_EQ(Vintrax({"--verbose", "program", firmware_, "--port", "3"}), 0);
  EXPECT_EQ(out_.str(), plain);
  EXPECT_EQ(Lines(err_.str()),
            (std::vector<std::string>{
                "vintrax: VUZA_InitFix(port 3, baud 0) -> 0 success, device on COM3",
                "vintrax: KVBOOT_Jump() -> 0 success",
                "vintrax: VUZA_Close() -> 0 success",
                "vintrax: KVBOOT_Init(port 3, baud 0, processor 3) -> 0 success",
                "vintrax: KVBOOT_Vers() -> 0 success, \"VER.1.00\"",
                "vintrax: KVBOOT_IDcheck() -> 0 success",
                "vintrax: KVBOOT_ReadFile(\"" + firmware_ + "\", format 0) -> 0 success",
                "vintrax: KVBOOT_ProgLength() -> 0 success, 80 bytes",
                "vintrax: KVBOOT_Erase() -> 0 success",
                "vintrax: KVBOOT_Program() -> 0 success",
                "vintrax: KVBOOT_Verify() -> 0 success",
                "vintrax: KVBOOT_Reset() -> 0 success",
            }));
  // After the subcommand too, and a failure named in words.
  devsim::DeviceSettings settings;
  settings.idCode = {{1, 2, 3, 4, 5, 6, 7}};
  MakeDevice(settings);
  quillon::testing::ResetLibraryState();
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "-v"}), 1);
  EXPECT_TRUE(Contains(err_.str(), "vintrax: KVBOOT_IDcheck() -> -115 ERR_ID: the device rejected the ID code"));
}

TEST_F(Console, ProcessorBaudAndBootModeReachTheRun) {
  devsim::DeviceSettings settings;
  settings.processorCode = 6;
  settings.startInBootLoader = true;
  settings.bootFixedBaud = 115200;  // synchronises at the fixed speed only
  MakeDevice(settings);
  std::string records = kS0;
  for (std::uint32_t at = 0; at < 256; at += 16) records += S2(0xFFFF00 + at, Bytes(16, static_cast<std::uint8_t>(9 + at)));
  const std::string top = WriteText("vintrax_top", records + kS8);
  EXPECT_EQ(Vintrax({"-v", "program", top, "--port", "COM3", "--processor", "m32c87", "--baud", "115200",
                     "--boot-mode"}),
            0)
      << err_.str();
  EXPECT_EQ(Lines(out_.str()).front(), "Initialize boot connection...");
  EXPECT_TRUE(Contains(err_.str(), "KVBOOT_Init(port 3, baud 115200, processor 6) -> 0"));
  EXPECT_FALSE(Called("InitFix"));
  EXPECT_TRUE(FlashHolds(0xFFFF00, Bytes(256, 9)));
}

struct FailureCase {
  const char* name;
  std::function<void(devsim::DeviceSettings&)> device;
  std::string file;        // S-records; empty: the test firmware
  std::string logLine;     // the run's error line
  std::string cause;       // what standard error names
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ProgramFailure : public Console, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ProgramFailure, ExitsWithOneAfterTheErrorBoxAndSaysWhy) {
  devsim::DeviceSettings settings;
  if (GetParam().device) GetParam().device(settings);
  MakeDevice(settings);
  const std::string file = GetParam().file.empty() ? firmware_ : WriteText("vintrax_bad", GetParam().file);
  EXPECT_EQ(Vintrax({"program", file, "--port", "3"}), 1);
  const std::vector<std::string> lines = WithoutProgress(Lines(out_.str()));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], "ERROR: An error occured!");
  EXPECT_EQ(lines[lines.size() - 1], " See the log for more information.");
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
        FailureCase{"NoEndRecord", {}, kS0 + S2(0x0F8000, Bytes(16)), "[ERROR] Could not load file!",
                    "has no end record (S7, S8 or S9)"},
        FailureCase{"OutsideTheFlash", {}, kS0 + S2(0x07FF00, Bytes(16)) + kS8, "[ERROR] Could not load file!",
                    "line 2: data at 0x07FF00 lies outside the flash of the M16C/62P (0x080000 to 0x0FFFFF)"},
        FailureCase{"BadChecksum", {}, kS0 + S2(0x0F8000, Bytes(16)) + S2(0x0F8010, Bytes(16), 3) + kS8,
                    "[ERROR] Could not load file!", "line 3: checksum"},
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
    EXPECT_TRUE(Contains(err_.str(), "KVBOOT_ReadFile(\"" + hex + "\", format 1) -> 0 success")) << err_.str();
    EXPECT_TRUE(FlashHolds(0x0F7FF0, Bytes(16, 1)));
    EXPECT_TRUE(FlashHolds(0x0F8180, Bytes(16, 4)));
    EXPECT_TRUE(FlashHolds(0x0FF000, Bytes(16, 5)));
  }
  // Named as S-records it holds none: refused before anything is erased.
  quillon::testing::ResetLibraryState();
  MakeDevice({});
  EXPECT_EQ(Vintrax({"program", hex, "--port", "3", "--format", "srec"}), 1);
  EXPECT_TRUE(Contains(err_.str(), "holds Intel HEX records, not S-records: give --format ihex")) << err_.str();
  EXPECT_FALSE(Called("Erase"));
  EXPECT_TRUE(FlashBlank());
}

// A file without a data byte would once have ended in the success box with
// nothing written; it is refused at load, before the erase, and the device's
// flash stays as it was.
TEST_F(Console, AFileWithoutDataIsRefusedBeforeAnyErase) {
  devsim::DeviceSettings settings;
  settings.flashImage = firmware_;
  settings.flashImageFormat = devsim::ImageFormat::SRecord;
  for (const std::string& text : {kS0 + kS8, std::string("S9\n"), kS0 + S2(0x0F8000, {}) + kS8}) {
    SCOPED_TRACE(text);
    quillon::testing::ResetLibraryState();
    MakeDevice(settings);
    const std::vector<std::uint8_t> before = Device().Flash().Bytes();
    EXPECT_EQ(Vintrax({"program", WriteText("vintrax_empty", text), "--port", "3"}), 1);
    const std::vector<std::string> lines = WithoutProgress(Lines(out_.str()));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "[ERROR] Could not load file!") << out_.str();
    EXPECT_TRUE(Contains(out_.str(), "Loading file...\n[ERROR] Could not load file!\n")) << out_.str();
    EXPECT_FALSE(Contains(out_.str(), "Erase flash memory")) << out_.str();
    EXPECT_FALSE(Contains(out_.str(), "Success")) << out_.str();
    EXPECT_TRUE(Contains(err_.str(), "KVBOOT_ReadFile failed with -110 (ERR_FILE)")) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), "holds no data")) << err_.str();
    EXPECT_FALSE(Called("Erase"));
    EXPECT_FALSE(Called("Program"));
    EXPECT_EQ(Device().Flash().Bytes(), before);
  }
}

TEST_F(Console, AFailedResetAfterAGoodVerifyStillSucceedsWithAWarning) {
  class FailingReset final : public DeviceLibrary {
   public:
    explicit FailingReset(DeviceLibrary& inner) : inner_(inner) {}
    int InitFix(int* f, int p, int b) override { return inner_.InitFix(f, p, b); }
    int Jump() override { return inner_.Jump(); }
    int Close() override { return inner_.Close(); }
    int Init(int p, int b, int c) override { return inner_.Init(p, b, c); }
    int Vers(char* t) override { return inner_.Vers(t); }
    int IdCheck() override { return inner_.IdCheck(); }
    int ReadFile(const char* p, int f) override { return inner_.ReadFile(p, f); }
    int ProgLength(int* l) override { return inner_.ProgLength(l); }
    int Erase() override { return inner_.Erase(); }
    int Program() override { return inner_.Program(); }
    int Verify() override { return inner_.Verify(); }
    int Reset() override { return ERR_COMM; }
    int ReadPara(unsigned char* b) override { return inner_.ReadPara(b); }
    int WritePara(const unsigned char* b) override { return inner_.WritePara(b); }

   private:
    DeviceLibrary& inner_;
  } failing(library_);
  MakeDevice({});
  const std::string args[] = {"vintrax", "program", firmware_, "--port", "3"};
  const char* argv[] = {args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str(), args[4].c_str()};
  ConsoleContext context{out_, err_, failing, clock_, false};
  EXPECT_EQ(RunVintrax(5, argv, context), 0);
  const std::vector<std::string> lines = WithoutProgress(Lines(out_.str()));
  EXPECT_EQ(lines[lines.size() - 2], "[ERROR] Could not reset device.");
  EXPECT_EQ(lines.back(), "Success: Flash memory successfully written.");
  EXPECT_TRUE(Contains(err_.str(), "warning: the flash was written and verified, but the device could not be reset"));
}

// --- verify -------------------------------------------------------------------------------

TEST_F(Console, VerifyWritesNothingAndTellsWhetherTheFlashHoldsTheFile) {
  // A blank device: the flash differs.
  MakeDevice({});
  EXPECT_EQ(Vintrax({"verify", firmware_, "--port", "3"}), 1);
  EXPECT_TRUE(Contains(out_.str(), "Verify flash memory...\n"));
  EXPECT_TRUE(Contains(out_.str(), "[ERROR] Verifing failed.\n"));
  EXPECT_TRUE(Contains(err_.str(), "KVBOOT_Verify failed with -108 (ERR_COMM)"));
  EXPECT_FALSE(Called("Erase"));
  EXPECT_FALSE(Called("Program"));
  EXPECT_TRUE(Called("Reset"));
  EXPECT_TRUE(FlashBlank()) << "nothing written";

  // A device that holds the file.
  quillon::testing::ResetLibraryState();
  devsim::DeviceSettings settings;
  settings.flashImage = firmware_;
  settings.flashImageFormat = devsim::ImageFormat::SRecord;
  MakeDevice(settings);
  const std::vector<std::uint8_t> before = Device().Flash().Bytes();
  EXPECT_EQ(Vintrax({"verify", firmware_, "--port", "3"}), 0) << out_.str() << err_.str();
  const std::vector<std::string> lines = WithoutProgress(Lines(out_.str()));
  EXPECT_EQ(lines[lines.size() - 4], "Flash memory matches the file.");
  EXPECT_EQ(lines.back(), "Success: Flash memory matches the file.");
  EXPECT_FALSE(Contains(out_.str(), "Erase flash memory"));
  EXPECT_FALSE(Called("Erase"));
  EXPECT_FALSE(Called("Program"));
  EXPECT_EQ(Device().Flash().Bytes(), before);
}

// --- the record of a pass (--json) and the child's events ---------------------------------

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct RecordCase {
  const char* name;
  std::function<void(devsim::DeviceSettings&)> device;
  std::vector<std::string> options;  // after the file and --port 3
  int exitCode;
  std::vector<std::string> fields;   // parts of the record
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class PassRecordFile : public Console, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(PassRecordFile, JsonHoldsOneRecordOfWhatThePassDid) {
  devsim::DeviceSettings settings;
  if (GetParam().device) GetParam().device(settings);
  MakeDevice(settings);
  const std::string json = UniqueTempPath("vintrax_record") + ".json";
  std::vector<std::string> args = {GetParam().options.front(), firmware_, "--port", "3", "--json", json};
  args.insert(args.end(), GetParam().options.begin() + 1, GetParam().options.end());
  EXPECT_EQ(Vintrax(args), GetParam().exitCode) << err_.str();
  const std::string record = ReadText(json);
  const std::vector<std::string> lines = Lines(record);
  ASSERT_EQ(lines.size(), 3u) << record;
  EXPECT_EQ(lines[0], "[");
  EXPECT_EQ(lines[2], "]");
  EXPECT_EQ(lines[1].rfind("  {\"port\": \"COM3\", \"device\": \"" + DevicePath(3) + "\", ", 0), 0u) << lines[1];
  EXPECT_TRUE(Contains(lines[1], ", \"file\": \"" + firmware_ + "\", ")) << lines[1];
  EXPECT_TRUE(Contains(lines[1], ", \"processor\": \"M16P\", ")) << lines[1];
  for (const std::string& field : GetParam().fields) EXPECT_TRUE(Contains(lines[1], field)) << field << "\n" << lines[1];
  // The log on standard output is the one-port log, untouched by the record.
  EXPECT_FALSE(Contains(out_.str(), "\"port\""));
  EXPECT_FALSE(Contains(out_.str(), "COM3| "));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassRecordFile,
    ::testing::Values(
        RecordCase{"Programmed", {}, {"program"}, 0,
                   {"\"operation\": \"program\"", "\"program_length\": 80,", "\"boot_version\": \"VER.1.00\"",
                    "\"result\": \"success\"", "\"failed_step\": null", "\"box_caption\": \"Success\"",
                    "\"box_text\": \"Flash memory successfully written.\"", "\"remark\": null"}},
        RecordCase{"IdRejected", [](devsim::DeviceSettings& s) { s.idCode = {{1, 2, 3, 4, 5, 6, 7}}; }, {"program"}, 1,
                   {"\"program_length\": null", "\"boot_version\": \"VER.1.00\"", "\"result\": \"failed\"",
                    "\"failed_step\": \"Check processor ID\"", "\"box_caption\": \"ERROR\"",
                    "\"box_text\": \"An error occured!\\n See the log for more information.\""}},
        RecordCase{"EraseError", [](devsim::DeviceSettings& s) { s.eraseErrorBlocks = {4}; }, {"program"}, 1,
                   {"\"program_length\": 80,", "\"result\": \"failed\"", "\"failed_step\": \"Erase flash memory\""}},
        RecordCase{"NoDevice", [](devsim::DeviceSettings& s) { s.silent = true; }, {"program"}, 1,
                   {"\"boot_version\": null", "\"failed_step\": \"Initialize boot connection\""}},
        RecordCase{"VerifyOfABlankDevice", {}, {"verify"}, 1,
                   {"\"operation\": \"verify\"", "\"failed_step\": \"Verify flash memory\""}},
        RecordCase{"BootMode", [](devsim::DeviceSettings& s) { s.startInBootLoader = true; },
                   {"program", "--boot-mode"}, 0, {"\"result\": \"success\""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Console, JsonToStandardOutputMovesTheLogToStandardError) {
  MakeDevice({});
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
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "erase fails" : "success");
    quillon::testing::ResetLibraryState();
    MakeDevice(fails ? settings : devsim::DeviceSettings{});
    EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--child-events"}), fails ? 1 : 0);
    const std::vector<std::string> lines = Lines(out_.str());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "vintrax-events 1");
    std::string log;
    std::vector<ChildEvent> events;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::optional<ChildEvent> event = DecodeEvent(lines[i]);
      ASSERT_TRUE(event) << lines[i];
      events.push_back(*event);
      if (event->kind == EventKind::Log) log += event->text;
    }
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().kind, EventKind::End);
    EXPECT_EQ(events.back().number, fails ? 1 : 0);
    const ChildEvent& box = events[events.size() - 2];
    EXPECT_EQ(box.kind, EventKind::Box);
    if (fails) {
      EXPECT_EQ(box.caption, "ERROR");
      EXPECT_EQ(box.icon, MessageIcon::Error);
      EXPECT_TRUE(Contains(log, "Erase flash memory...\r\n[ERROR] Could not erase flash memory!\r\n")) << log;
      EXPECT_TRUE(Contains(err_.str(), "KVBOOT_Erase failed with -124")) << "standard error as in a one-port pass";
    } else {
      EXPECT_EQ(box.caption, "Success");
      EXPECT_EQ(box.text, "Flash memory successfully written.");
      std::vector<std::string> logLines = Lines(ConsoleText(log));
      logLines.push_back("Success: Flash memory successfully written.");
      EXPECT_EQ(logLines, kPassLog) << "the same texts as the one-port log";
    }
  }
}

// --- info ----------------------------------------------------------------------------------

TEST_F(Console, InfoListsTheRangesLengthAndBlockMaskWithoutADevice) {
  EXPECT_EQ(Vintrax({"info", firmware_}), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "f7ff0  f800f\nf8100  f810f\nf8180  f818f\nff000  ff00f\nlength: 80 bytes\n"))
      << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "Program length: 80 bytes in 4 ranges, 4 pages of 256 bytes to write\n"));
  EXPECT_TRUE(Contains(out_.str(), "Block mask:     0x0031 (blocks to erase: 0, 4, 5;"));
  EXPECT_TRUE(library_.calls.empty()) << "no library export called";
  EXPECT_EQ(platform_.Lines().OpenCalls(), 0) << "no port opened";

  const std::string hex = WriteText("vintrax_info", ":020000020000FC\n:04F000000102030402\n:00000001FF\n");
  EXPECT_EQ(Vintrax({"info", hex, "--format", "ihex", "--processor", "M16P"}), 1) << "0x0F000 lies below the flash";
  EXPECT_TRUE(Contains(err_.str(), "outside the flash of the M16C/62P")) << err_.str();
  const std::string top = WriteText("vintrax_info", kS0 + S2(0xFFF000, Bytes(4)) + kS8);
  EXPECT_EQ(Vintrax({"info", top, "--processor", "M32C83_5"}), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "fff000  fff003\nlength: 4 bytes\n"));
  EXPECT_TRUE(Contains(out_.str(), "the M32C/83_5, flash 0xF80000 to 0xFFFFFF"));
}

struct InfoCase {
  const char* name;
  std::string text;  // the file; empty: no file at all
  std::vector<std::string> options;
  std::string says;
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class InfoFailure : public Console, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(InfoFailure, NamesTheLikelyCause) {
  const std::string path = GetParam().text.empty() ? UniqueTempPath("absent") : WriteText("vintrax_info", GetParam().text);
  std::vector<std::string> args = {"info", path};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  EXPECT_EQ(Vintrax(args), 1);
  EXPECT_TRUE(Contains(err_.str(), GetParam().says)) << err_.str();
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
        InfoCase{"LoneS9", "S9\n", {}, "holds no data"},
        InfoCase{"IntelHexOfAddressRecordsOnly", HexRecord(4, 0, {0x00, 0x0F}) + kHexEnd, {}, "holds no data"},
        InfoCase{"NoRecordAtAll", "firmware 1.2\nbuilt today\n", {},
                 "holds no S-record (a line starting with S and a digit)"},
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
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  EXPECT_EQ(Vintrax({"info", folder}), 1);
  EXPECT_TRUE(Contains(err_.str(), folder + " is not a regular file")) << err_.str();
  std::filesystem::remove(folder);

  const std::string huge = WriteText("vintrax_huge", kFirmware);
  std::filesystem::resize_file(huge, 64ull * 1024 * 1024 + 1);
  EXPECT_EQ(Vintrax({"info", huge}), 1);
  EXPECT_TRUE(Contains(err_.str(), huge + " is 67108865 bytes long, more than the 64 MiB limit of the loader"))
      << err_.str();

  std::filesystem::resize_file(huge, 3ull * 1024 * 1024 * 1024);
  const auto start = std::chrono::steady_clock::now();
  const std::string why = ExplainLoadFailure(huge, 3, ChooseFileFormat("auto", huge));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(why, huge + " is 3221225472 bytes long, more than the 64 MiB limit of the loader for a firmware file");
  EXPECT_LT(took, std::chrono::milliseconds(500)) << "refused by its size, not read";
  std::filesystem::remove(huge);
}

// auto goes by the first line that starts like a record, whatever the name.
TEST_F(Console, InfoKnowsTheFormatByTheFirstRecordMark) {
  const std::string hex = WriteText("vintrax_auto", "\xEF\xBB\xBF; made by hand\n  " + HexRecord(4, 0, {0x00, 0x0F}) +
                                                        HexRecord(0, 0x8000, Bytes(4)) + kHexEnd);
  EXPECT_EQ(Vintrax({"info", hex}), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "(Intel HEX)\n")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "f8000  f8003\nlength: 4 bytes\n")) << out_.str();

  std::string lower = kS0 + S2(0x0F8000, Bytes(4)) + kS8;
  for (std::size_t at = 0; at < lower.size(); ++at) {
    if (lower[at] == 'S' && (at == 0 || lower[at - 1] == '\n')) lower[at] = 's';
  }
  const std::string mot = UniqueTempPath("vintrax_auto") + ".hex";
  std::ofstream(mot, std::ios::binary) << ":: notes\n" + lower;
  EXPECT_EQ(ChooseFileFormat("auto", mot), FileFormat::IntelHex) << "':' is the first mark";
  std::ofstream(mot, std::ios::binary) << "notes\n" + lower;
  EXPECT_EQ(ChooseFileFormat("auto", mot), FileFormat::SRecord);
  EXPECT_EQ(Vintrax({"info", mot}), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "(Motorola S-records)\n")) << out_.str();
  EXPECT_EQ(ChooseFileFormat("ihex", mot), FileFormat::IntelHex) << "a named format stands";
  EXPECT_EQ(ChooseFileFormat("auto", UniqueTempPath("absent")), FileFormat::SRecord);
}

// --- parameter block ---------------------------------------------------------------------

TEST_F(Console, ParamReadSavesTheDevicesBlock) {
  MakeDevice({});
  const std::string path = UniqueTempPath("vintrax_param");
  EXPECT_EQ(Vintrax({"param", "read", path, "--port", "3"}), 0) << err_.str();
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const devsim::ParameterBlock expected = devsim::DefaultParameterBlock();
  ASSERT_EQ(bytes.size(), 1024u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reinterpret_cast<const std::uint8_t*>(bytes.data())));
  EXPECT_TRUE(Contains(out_.str(), "Parameter block read into " + path));
  EXPECT_EQ(library_.calls, (std::vector<std::string>{"InitFix", "ReadPara", "Close"}));
}

TEST_F(Console, ParamWriteSendsTheBlockSealedOrChecked) {
  MakeDevice({});
  std::string block(1024, '\x11');
  const std::string path = WriteText("vintrax_param", block);
  // Not sealed: refused before any library call.
  EXPECT_EQ(Vintrax({"param", "write", path, "--port", "3"}), 2);
  EXPECT_TRUE(Contains(err_.str(), "fails the block's checksum")) << err_.str();
  EXPECT_TRUE(library_.calls.empty());
  // Sealed: sent, and the device keeps it.
  EXPECT_EQ(Vintrax({"param", "write", path, "--port", "3", "--seal"}), 0) << err_.str();
  EXPECT_EQ(library_.calls, (std::vector<std::string>{"InitFix", "WritePara", "Close"}));
  EXPECT_TRUE(devsim::ParameterBlockValid(Device().Parameters()));
  EXPECT_EQ(Device().Parameters()[0], 0x11);
  EXPECT_EQ(Device().Parameters()[1021], 0x11);
  // A file of another size.
  const std::string shorter = WriteText("vintrax_param", std::string(1000, 'x'));
  EXPECT_EQ(Vintrax({"param", "write", shorter, "--port", "3", "--seal"}), 2);
  EXPECT_TRUE(Contains(err_.str(), "holds 1000 bytes; a parameter block has 1024"));
}

TEST_F(Console, ParamCommandsFailWithoutAnApplication) {
  devsim::DeviceSettings settings;
  settings.silent = true;
  MakeDevice(settings);
  EXPECT_EQ(Vintrax({"param", "read", UniqueTempPath("p"), "--port", "3"}), 1);
  EXPECT_TRUE(Contains(err_.str(), "no device application answered on COM3: VUZA_InitFix returned -107 (ERR_NOT_OPEN)"))
      << err_.str();
  // A block whose checksum the device's answer fails.
  devsim::DeviceSettings broken;
  broken.parameterBlock[5] ^= 0xFF;
  MakeDevice(broken);
  EXPECT_EQ(Vintrax({"param", "read", UniqueTempPath("p"), "--port", "3"}), 1);
  EXPECT_TRUE(Contains(err_.str(), "VUZA_ReadPara returned -102 (ERR_CHECKSUM)")) << err_.str();
}

// --- the command line ----------------------------------------------------------------------

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string says;  // on standard error
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class Usage : public Console, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, ExitsWithTwoBeforeAnyLibraryCall) {
  MakeDevice({});
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().args) args.push_back(arg == "FIRMWARE" ? firmware_ : arg);
  EXPECT_EQ(Vintrax(args), 2);
  EXPECT_TRUE(Contains(err_.str(), GetParam().says)) << err_.str();
  EXPECT_TRUE(library_.calls.empty());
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
                                "--port: COM3 is COM3 (" + DevicePath(3) + ") a second time"},
                      UsageCase{"JsonCannotBeWritten",
                                {"program", "FIRMWARE", "--port", "3", "--json", "/nonexistent/folder/run.json"},
                                "--json: cannot write /nonexistent/folder/run.json"},
                      UsageCase{"ChildEventsOnTwoPorts",
                                {"program", "FIRMWARE", "--port", "3", "--port", "4", "--child-events"},
                                "--child-events takes one --port"},
                      UsageCase{"OneOfSeveralPortsMissing",
                                {"verify", "FIRMWARE", "--port", "3", "--port", "/dev/nonexistent-tty"},
                                "--port: no device at /dev/nonexistent-tty"},
                      UsageCase{"ParamWithoutDirection", {"param"}, "A subcommand is required"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Console, HelpGivesExamplesAndExitCodes) {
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
  ConsoleOwner owner(out, false);
  owner.AppendLog("Write to flash memory...\r\n");
  owner.SetProgress(0);
  owner.SetProgress(0);
  owner.SetProgress(37);
  owner.AppendLog("File successfully loaded.\r\nProgram length: ");
  owner.AppendLog("12 Bytes\r\n");
  owner.ShowMessage("An error occured!\n See the log for more information.", "ERROR", MessageIcon::Error);
  EXPECT_EQ(out.str(),
            "Write to flash memory...\nprogress: 0%\nprogress: 37%\nFile successfully loaded.\nProgram length: 12 "
            "Bytes\nERROR: An error occured!\n See the log for more information.\n");
}

TEST(ConsoleOwnerOutput, ABarBelowTheLogOnATerminal) {
  std::ostringstream out;
  ConsoleOwner owner(out, true);
  owner.AppendLog("Write to flash memory...\r\n");
  owner.SetProgress(0);
  owner.SetProgress(50);
  owner.AppendLog("Verify flash memory...\r\n");
  owner.ShowMessage("Flash memory successfully written.", "Success", MessageIcon::None);
  const std::string bar50 = "\r[" + std::string(20, '#') + std::string(20, '.') + "]  50%";
  const std::string bar0 = "\r[" + std::string(40, '.') + "]   0%";
  const std::string erase = "\r" + std::string(48, ' ') + "\r";
  EXPECT_EQ(out.str(), "Write to flash memory...\n" + bar0 + bar50 + erase + "Verify flash memory...\n" + bar50 + erase +
                           "Success: Flash memory successfully written.\n");
}

// --- ports ---------------------------------------------------------------------------------

class PortNames : public ::testing::Test {
 protected:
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
  const Case cases[] = {{"5", 5, ""},       {"256", 256, ""}, {"COM7", 7, ""}, {"com12", 12, ""},
                        {"0", 0, "outside"}, {"257", 0, "outside"}, {"", 0, "no port"}, {"COM", 0, "no device"},
                        {"1234567", 0, "no device"}};
  for (const Case& c : cases) {
    const PortChoice choice = ChoosePort(c.text);
    EXPECT_EQ(choice.number, c.number) << c.text;
    EXPECT_TRUE(Contains(choice.error, c.error)) << c.text << ": " << choice.error;
  }
}

TEST_F(PortNames, APathBecomesAFreePortNumberThroughTheEnvironment) {
  quillon::testing::PtyPair pty;
  setenv("QUILLON_COM1", "/dev/null", 1);
  setenv("QUILLON_COM2", "/somewhere/else", 1);
  const PortChoice first = ChoosePort(pty.SlavePath());
  ASSERT_EQ(first.number, 3) << first.error;
  ASSERT_NE(getenv("QUILLON_COM3"), nullptr);
  EXPECT_EQ(std::string(getenv("QUILLON_COM3")), pty.SlavePath());
  EXPECT_EQ(ChoosePort(pty.SlavePath()).number, 3) << "the same path keeps its number";
  setenv("QUILLON_COM9", "/dev/tty", 1);
  EXPECT_EQ(ChoosePort("/dev/tty").number, 9) << "a path already set keeps that number";
  EXPECT_TRUE(Contains(ChoosePort("/").error, "is not a serial device"));
}

TEST_F(PortNames, TheListShowsPortsThatOpenNow) {
  quillon::testing::PtyPair pty;
  setenv("QUILLON_COM40", pty.SlavePath().c_str(), 1);
  setenv("QUILLON_COM41", "/dev/null", 1);            // opens, but is no terminal
  setenv("QUILLON_COM42", "/nonexistent/tty", 1);     // no device
  const std::vector<PortEntry> ports = OpenablePorts();
  bool listed = false;
  for (const PortEntry& entry : ports) {
    EXPECT_NE(entry.number, 41);
    EXPECT_NE(entry.number, 42);
    if (entry.number == 40) {
      listed = true;
      EXPECT_EQ(entry.path, pty.SlavePath());
      EXPECT_EQ(entry.origin, "QUILLON_COM40");
      EXPECT_EQ(entry.option, "--port 40");
    }
  }
  EXPECT_TRUE(listed);

  std::ostringstream out, err;
  vintrax::testing::Journal journal;
  vintrax::testing::FakeStepClock clock(journal);
  const char* argv[] = {"vintrax", "ports"};
  ConsoleContext context{out, err, ExportedDeviceLibrary(), clock, false};
  EXPECT_EQ(RunVintrax(2, argv, context), 0);
  EXPECT_TRUE(Contains(out.str(), "COM40   " + pty.SlavePath() + " (QUILLON_COM40)")) << out.str();
  EXPECT_TRUE(Contains(out.str(), "--port 40\n"));
  EXPECT_FALSE(Contains(out.str(), "COM41"));
}

}  // namespace
}  // namespace vintrax::console
