// The programming run driving the library on the virtual clock against the
// simulated device behind port 3: every branch of the failure table as one
// table of cases, and every fault of the device that must fail a pass as
// another, none of which may end in the success box.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Quillon.h"
#include "programming_run.h"
#include "support/device_fixture.h"
#include "support/firmware_text.h"
#include "run_doubles.h"
#include "support/temp_path.h"

namespace vintrax::testing {
namespace {

using quillon::testing::Bytes;
using quillon::testing::kDevicePort;
using quillon::testing::kS0;
using quillon::testing::kS8;
using quillon::testing::S2;

const std::string kErrorText = "An error occured!\n See the log for more information.";

// The test firmware on an M16C/62P: data in blocks 5, 4 and 0, a range across
// the edge of blocks 5 and 4, and a gap inside page 0x0F81.
struct Chunk {
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
};
const std::vector<Chunk> kFirmware = {
    {0x0F7FE0, Bytes(64, 0x10)},   // pages 0x0F7F and 0x0F80
    {0x0F8100, Bytes(16, 0x60)},   // page 0x0F81 ...
    {0x0F8180, Bytes(16, 0x80)},   // ... after a gap of 0x70 bytes
    {0x0FF000, Bytes(32, 0xA0)},   // page 0x0FF0, block 0
};
constexpr int kFirmwareLength = 64 + 16 + 16 + 32;
constexpr int kFirmwarePages = 4;

std::string FirmwareText(const std::vector<Chunk>& chunks) {
  std::string text = kS0;
  for (const Chunk& chunk : chunks) {
    for (std::size_t at = 0; at < chunk.bytes.size(); at += 16) {
      const std::size_t n = std::min<std::size_t>(16, chunk.bytes.size() - at);
      text += S2(chunk.address + static_cast<std::uint32_t>(at),
                 std::vector<std::uint8_t>(chunk.bytes.begin() + static_cast<long>(at),
                                           chunk.bytes.begin() + static_cast<long>(at + n)));
    }
  }
  return text + kS8;
}

// The log lines of a pass up to a step, exactly as the run writes them.
const std::string kOpen = "-------\r\nTry to open device...\r\n";
const std::string kFound = "Device found on COM3:\r\nTry to open boot connection...\r\n";
const std::string kWarning = "[WARNING] Could not open device, or device already in boot mode.\r\n";
const std::string kInit = "Initialize boot connection...\r\n";
const std::string kConnected = "Boot connection successfully established on COM3:\r\nBoot monitor VER.1.00\r\n";
const std::string kIdCheck = "Check processor ID...\r\n";
const std::string kIdOk = "ID check ok.\r\n";
const std::string kLoading = "Loading file...\r\n";
const std::string kLoaded = "File successfully loaded.\r\nProgram length: " + std::to_string(kFirmwareLength) + " Bytes\r\n";
const std::string kErase = "Erase flash memory...\r\n";
const std::string kWrite = "Write to flash memory...\r\n";
const std::string kVerify = "Verify flash memory...\r\n";
const std::string kWritten = "Flash memory successfully written.\r\nClose boot connection and reset device...\r\n";
const std::string kClosed = "Connection closed.\r\n";
const std::string kThroughId = kOpen + kFound + kInit + kConnected + kIdCheck + kIdOk;
const std::string kThroughErase = kThroughId + kLoading + kLoaded + kErase;
const std::string kFullPass = kThroughErase + kWrite + kVerify + kWritten + kClosed;

const Box kSuccessBox{"Flash memory successfully written.", "Success", MessageIcon::None};
const Box kErrorBox{kErrorText, "ERROR", MessageIcon::Error};

// Which file the run is given.
enum class FileKind { Firmware, Missing, BadChecksum, NoEndRecord, OutsideTheFlash };

struct RunCase {
  const char* name;
  std::function<void(devsim::DeviceSettings&)> device;  // settings of the simulated device
  std::string log;                                      // the whole log
  Box box;
  int resets;  // KVBOOT_Reset calls
  int result;
  FileKind file = FileKind::Firmware;
  bool bootMode = false;
  std::function<void(CountingLibrary&)> library = {};  // calls given a forced status
  int closes = 1;                                       // VUZA_Close calls
};

class RunOnDevice : public quillon::testing::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    settings_.portIndex = 1;
    settings_.portList = {kDevicePort};
    settings_.processorIndex = 1;  // M16P: the M16C/62P
    settings_.baudIndex = 0;
  }

  std::string WriteFile(FileKind kind) {
    const std::string path = quillon::testing::UniqueTempPath("vintrax_run") + ".mot";
    std::string text = FirmwareText(kFirmware);
    switch (kind) {
      case FileKind::Firmware: break;
      case FileKind::Missing: return path + ".absent";
      case FileKind::BadChecksum: text = kS0 + S2(0x0F8000, Bytes(16), 1) + kS8; break;
      case FileKind::NoEndRecord: text = kS0 + S2(0x0F8000, Bytes(16)); break;
      case FileKind::OutsideTheFlash: text = kS0 + S2(0x07FFF0, Bytes(16)) + kS8; break;
    }
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  int Run(FileKind kind = FileKind::Firmware) {
    settings_.firmwarePath = WriteFile(kind);
    return ProgrammingRun(settings_, owner_, library_, clock_);
  }

  // Every byte of the firmware is in the device's flash.
  ::testing::AssertionResult FlashHoldsFirmware() {
    for (const Chunk& chunk : kFirmware) {
      const auto held = Device().Flash().Read(chunk.address, chunk.bytes.size());
      if (held != chunk.bytes) return ::testing::AssertionFailure() << "differs at 0x" << std::hex << chunk.address;
    }
    return ::testing::AssertionSuccess();
  }
  bool FlashBlank() {
    for (std::uint8_t byte : Device().Flash().Bytes()) {
      if (byte != 0xFF) return false;
    }
    return true;
  }
  RunSettings settings_;
  Journal journal_;
  RecordingOwner owner_{journal_};
  FakeStepClock clock_{journal_};
  CountingLibrary library_{ExportedLibrary(), journal_};
};

// Checks one case: the log, the one closing box, the resets, the result.
void CheckCase(const RunCase& c, RecordingOwner& owner, CountingLibrary& library, int result) {
  EXPECT_EQ(owner.Log(), c.log);
  EXPECT_EQ(owner.boxes, std::vector<Box>{c.box});
  EXPECT_EQ(library.Count(Call::Reset), c.resets);
  EXPECT_EQ(result, c.result);
  EXPECT_TRUE(owner.FinishedLast());
  // The success box comes only with result 0, and only after the dialog was
  // brought to the front.
  EXPECT_EQ(owner.frontCalls, c.result == 0 ? 1 : 0);
  if (c.resets == 1) {
    // The reset precedes the box.
    const auto calls = library.Calls();
    EXPECT_EQ(calls.back(), "KVBOOT_Reset");
  }
}

// --- the failure table ----------------------------------------------------------------------

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class FailureTable : public RunOnDevice, public ::testing::WithParamInterface<RunCase> {};

TEST_P(FailureTable, LogBoxResetsAndResult) {
  const RunCase& c = GetParam();
  devsim::DeviceSettings device;
  if (c.device) c.device(device);
  MakeDevice(device);
  if (c.library) c.library(library_);
  settings_.bootMode = c.bootMode;
  const int result = Run(c.file);
  CheckCase(c, owner_, library_, result);
  EXPECT_EQ(library_.Count(Call::Close), c.closes);
  if (c.result == 0) {
    EXPECT_TRUE(FlashHoldsFirmware());
  }
}

const RunCase kFailureTable[] = {
    {"CompletePass", {}, kFullPass, kSuccessBox, 1, 0},
    {"DeviceAlreadyInItsBootLoader", [](devsim::DeviceSettings& s) { s.startInBootLoader = true; },
     kOpen + kWarning + kInit + kConnected + kIdCheck + kIdOk + kLoading + kLoaded + kErase + kWrite + kVerify +
         kWritten + kClosed,
     kSuccessBox, 1, 0, FileKind::Firmware, false, {}, 0},
    {"BootMode", [](devsim::DeviceSettings& s) { s.startInBootLoader = true; },
     kInit + kConnected + kIdCheck + kIdOk + kLoading + kLoaded + kErase + kWrite + kVerify + kWritten + kClosed,
     kSuccessBox, 1, 0, FileKind::Firmware, true, {}, 0},
    // The acknowledgement of the boot-entry command comes 150 ms late.
    {"JumpFails", [](devsim::DeviceSettings& s) { s.applicationAnswerDelayUs = 150'000; },
     kOpen + kFound + "[ERROR] Could not open boot connection.\r\n", kErrorBox, 0, -1},
    {"InitFails", [](devsim::DeviceSettings& s) { s.speedEchoFault = devsim::EchoFault::Missing; },
     kOpen + kFound + kInit + "[ERROR] Could not initialize boot connection.\r\n", kErrorBox, 0, -1},
    {"InitFailsInBootMode", {},  // the device still runs its application
     kInit + "[ERROR] Could not initialize boot connection.\r\n", kErrorBox, 0, -1, FileKind::Firmware, true, {}, 0},
    {"IdCheckFails", [](devsim::DeviceSettings& s) { s.idCode = {{1, 2, 3, 4, 5, 6, 7}}; },
     kThroughId.substr(0, kThroughId.size() - kIdOk.size()) + "[ERROR] ID check failed!\r\n", kErrorBox, 1, -1},
    {"FileMissing", {}, kThroughId + kLoading + "[ERROR] Could not load file!\r\n", kErrorBox, 1, -1,
     FileKind::Missing},
    {"FileWithABadChecksum", {}, kThroughId + kLoading + "[ERROR] Could not load file!\r\n", kErrorBox, 1, -1,
     FileKind::BadChecksum},
    {"FileWithoutEndRecord", {}, kThroughId + kLoading + "[ERROR] Could not load file!\r\n", kErrorBox, 1, -1,
     FileKind::NoEndRecord},
    {"FileOutsideTheFlash", {}, kThroughId + kLoading + "[ERROR] Could not load file!\r\n", kErrorBox, 1, -1,
     FileKind::OutsideTheFlash},
    {"EraseFails", [](devsim::DeviceSettings& s) { s.eraseErrorBlocks = {4}; },
     kThroughErase + "[ERROR] Could not erase flash memory!\r\n", kErrorBox, 1, -1},
    {"WriteFails", [](devsim::DeviceSettings& s) { s.programErrorPages = {0x0F81}; },
     kThroughErase + kWrite + "[ERROR] Could not write to flash memory!\r\n", kErrorBox, 1, -1},
    // The first page read of the verify (after one read-back per page) is short.
    {"VerifyFails", [](devsim::DeviceSettings& s) { s.shortReadNumber = kFirmwarePages + 1; },
     kThroughErase + kWrite + kVerify + "[ERROR] Verifing failed.\r\n", kErrorBox, 1, -1},
    {"ResetFailsAfterAGoodVerify", {},
     kThroughErase + kWrite + kVerify + kWritten + "[ERROR] Could not reset device.\r\n", kSuccessBox, 1, 0,
     FileKind::Firmware, false, [](CountingLibrary& l) { l.Force(Call::Reset, ERR_COMM); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailureTable, ::testing::ValuesIn(kFailureTable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunOnDevice, AFailedWriteSetsTheBarBackToZero) {
  devsim::DeviceSettings device;
  device.programErrorPages = {0x0F81};
  MakeDevice(device);
  EXPECT_EQ(Run(), -1);
  ASSERT_GE(owner_.progress.size(), 3u);
  EXPECT_EQ(owner_.progress.back(), 0);
  EXPECT_EQ(owner_.progress[owner_.progress.size() - 2], 100);
  EXPECT_EQ(library_.Count(Call::Verify), 0);
}

TEST_F(RunOnDevice, ThePassLeavesTheDeviceRunningItsApplicationWithTheFirmware) {
  MakeDevice({});
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(FlashHoldsFirmware());
  // Pages without data stay blank, and so does the gap inside page 0x0F81,
  // which went out with the page as erased bytes.
  EXPECT_EQ(Device().Flash().Read(0x0F8110, 0x70), std::vector<std::uint8_t>(0x70, 0xFF));
  EXPECT_EQ(Device().Flash().At(0x0F8200), 0xFF);
  EXPECT_EQ(Device().Flash().At(0x0F0000), 0xFF);
  EXPECT_EQ(Device().Flash().At(0x0FEFFF), 0xFF);
  EXPECT_EQ(Device().Mode(), devsim::DeviceMode::Application);
  EXPECT_EQ(library_.Count(Call::Init), 1);
  EXPECT_EQ(library_.Count(Call::Reset), 1);
}

// --- no fault ends in success -----------------------------------------------------------------

struct FaultCase {
  const char* name;
  std::function<void(devsim::DeviceSettings&)> fault;
  std::string lastLine;  // the log's last line
  int resets;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultNeverSucceeds : public RunOnDevice, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultNeverSucceeds, EndsInTheErrorBox) {
  devsim::DeviceSettings device;
  GetParam().fault(device);
  MakeDevice(device);
  const int result = Run();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(owner_.boxes, std::vector<Box>{kErrorBox});
  EXPECT_EQ(owner_.Log().find("Flash memory successfully written."), std::string::npos);
  const std::string& log = owner_.Log();
  ASSERT_GE(log.size(), GetParam().lastLine.size());
  EXPECT_EQ(log.substr(log.size() - GetParam().lastLine.size()), GetParam().lastLine) << log;
  EXPECT_EQ(library_.Count(Call::Reset), GetParam().resets);
  EXPECT_TRUE(owner_.FinishedLast());
  EXPECT_EQ(owner_.frontCalls, 0);
}

const std::string kInitFailed = "[ERROR] Could not initialize boot connection.\r\n";
const std::string kJumpFailed = "[ERROR] Could not open boot connection.\r\n";
const std::string kIdFailed = "[ERROR] ID check failed!\r\n";
const std::string kEraseFailed = "[ERROR] Could not erase flash memory!\r\n";
const std::string kWriteFailed = "[ERROR] Could not write to flash memory!\r\n";
const std::string kVerifyFailed = "[ERROR] Verifing failed.\r\n";

using devsim::EchoFault;
using devsim::EchoStage;

const FaultCase kFaults[] = {
    {"Silent", [](devsim::DeviceSettings& s) { s.silent = true; }, kWarning + kInit + kInitFailed, 0},
    {"ApplicationAtAnotherSpeed", [](devsim::DeviceSettings& s) { s.applicationBaud = 57600; },
     kWarning + kInit + kInitFailed, 0},
    {"BootEntryAcknowledgementLate", [](devsim::DeviceSettings& s) { s.applicationAnswerDelayUs = 150'000; },
     kJumpFailed, 0},
    // The 17th byte the device sends is the acknowledgement after the 16
    // bytes of "COMMAND: ready\r\n".
    {"BootEntryAcknowledgementDropped", [](devsim::DeviceSettings& s) { s.dropAnswerByte = 17; }, kJumpFailed, 0},
    {"BootEntryAcknowledgementChanged", [](devsim::DeviceSettings& s) { s.changeAnswerByte = 17; }, kJumpFailed, 0},
    {"SpeedEchoMissing", [](devsim::DeviceSettings& s) { s.speedEchoFault = EchoFault::Missing; }, kInit + kInitFailed, 0},
    {"SpeedEchoLate", [](devsim::DeviceSettings& s) { s.speedEchoFault = EchoFault::Late; }, kInit + kInitFailed, 0},
    {"SpeedEchoWrong", [](devsim::DeviceSettings& s) { s.speedEchoFault = EchoFault::Wrong; }, kInit + kInitFailed, 0},
    {"SpeedEchoWrongAtTheTargetSpeed",
     [](devsim::DeviceSettings& s) {
       s.speedEchoFault = EchoFault::Wrong;
       s.speedEchoStage = EchoStage::Repeat;
     },
     kInit + kInitFailed, 0},
    {"SynchronisationAnsweredTooLate", [](devsim::DeviceSettings& s) { s.syncCount = 19; }, kInit + kInitFailed, 0},
    {"BootLoaderAtAFixedSpeedOnly", [](devsim::DeviceSettings& s) { s.bootFixedBaud = 57600; }, kInit + kInitFailed, 0},
    {"IdCodeOfAnotherDevice", [](devsim::DeviceSettings& s) { s.idCode = {{0, 0, 0, 0, 0, 0, 0}}; }, kIdFailed, 1},
    // Never ready: not even the ID check's status shows it.
    {"NeverReady", [](devsim::DeviceSettings& s) { s.stuckBusyAfterOperations = 0; }, kIdFailed, 1},
    {"StuckBusyWhileErasing", [](devsim::DeviceSettings& s) { s.stuckBusyAfterOperations = 1; }, kEraseFailed, 1},
    {"LockedBlock", [](devsim::DeviceSettings& s) { s.eraseErrorBlocks = {0}; }, kEraseFailed, 1},
    {"LockedBlockBelowTheData", [](devsim::DeviceSettings& s) { s.eraseErrorBlocks = {5}; }, kEraseFailed, 1},
    // Three blocks to erase, then the programming hangs busy.
    {"StuckBusyWhileWriting", [](devsim::DeviceSettings& s) { s.stuckBusyAfterOperations = 4; }, kWrite + kWriteFailed, 1},
    {"ProgramErrorOnTheFirstPage", [](devsim::DeviceSettings& s) { s.programErrorPages = {0x0F7F}; },
     kWrite + kWriteFailed, 1},
    {"ProgramErrorOnTheLastPage", [](devsim::DeviceSettings& s) { s.programErrorPages = {0x0FF0}; },
     kWrite + kWriteFailed, 1},
    {"ShortReadBackAfterProgramming", [](devsim::DeviceSettings& s) { s.shortReadPages = {0x0F80}; },
     kWrite + kWriteFailed, 1},
    {"FirstReadBackShort", [](devsim::DeviceSettings& s) { s.shortReadNumber = 1; }, kWrite + kWriteFailed, 1},
    {"FlippedBitInTheGapPage", [](devsim::DeviceSettings& s) { s.flippedBits = {{0x0F8185, 0x04}}; },
     kWrite + kWriteFailed, 1},
    {"FlippedBitInTheLastByte", [](devsim::DeviceSettings& s) { s.flippedBits = {{0x0FF01F, 0x80}}; },
     kWrite + kWriteFailed, 1},
    {"ShortReadDuringVerify", [](devsim::DeviceSettings& s) { s.shortReadNumber = kFirmwarePages + 1; },
     kVerify + kVerifyFailed, 1},
    {"LastReadOfVerifyShort", [](devsim::DeviceSettings& s) { s.shortReadNumber = 2 * kFirmwarePages; },
     kVerify + kVerifyFailed, 1},
    {"LineDeadAtTheStart", [](devsim::DeviceSettings& s) { s.deadAfterBytes = 1; }, kWarning + kInit + kInitFailed, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, FaultNeverSucceeds, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// A line that dies part way through any exchange of the pass never leaves a
// success behind: every cut from the first byte to past the last one.
TEST_F(RunOnDevice, ALineThatDiesAnywhereNeverEndsInSuccess) {
  // The bytes of a complete pass, both directions.
  std::uint64_t total = 0;
  {
    MakeDevice({});
    ASSERT_EQ(Run(), 0);
    total = Device().Core().AnswerBytesSent() + WrittenBytes().size();
  }
  ASSERT_GT(total, 1000u);
  int successes = 0;
  for (std::uint64_t cut = 1; cut < total; cut += total / 23) {
    quillon::testing::ResetLibraryState();
    devsim::DeviceSettings device;
    device.deadAfterBytes = cut;
    MakeDevice(device);
    Journal journal;
    RecordingOwner owner(journal);
    CountingLibrary library(ExportedLibrary(), journal);
    const int result = ProgrammingRun(settings_, owner, library, clock_);
    ASSERT_EQ(owner.boxes.size(), 1u);
    if (result == 0) {
      ++successes;
      // Only a line that died after the verify may end in success, and
      // then the flash holds the file.
      EXPECT_NE(owner.Log().find(kVerify + kWritten), std::string::npos) << "cut after " << cut << " bytes";
      EXPECT_TRUE(FlashHoldsFirmware()) << "cut after " << cut << " bytes";
    } else {
      EXPECT_EQ(owner.boxes.front(), kErrorBox) << "cut after " << cut << " bytes";
    }
  }
  EXPECT_LT(successes, 23) << "most cuts must fail the pass";
}

// Settings that are no fault for a pass: the flash is written all the same,
// and the run says so.
TEST_F(RunOnDevice, ToleratedSettingsStillWriteTheFlash) {
  const std::vector<std::pair<const char*, std::function<void(devsim::DeviceSettings&)>>> cases = {
      {"no version text", [](devsim::DeviceSettings& s) { s.versionText.clear(); }},
      {"reset ignored", [](devsim::DeviceSettings& s) { s.resetIgnored = true; }},
      {"no echo at the target speed",
       [](devsim::DeviceSettings& s) {
         s.speedEchoFault = EchoFault::Missing;
         s.speedEchoStage = EchoStage::Repeat;
       }},
      {"application at 115200", [](devsim::DeviceSettings& s) { s.applicationBaud = 115200; }},
  };
  for (const auto& [name, change] : cases) {
    quillon::testing::ResetLibraryState();
    devsim::DeviceSettings device;
    change(device);
    MakeDevice(device);
    Journal journal;
    RecordingOwner owner(journal);
    CountingLibrary library(ExportedLibrary(), journal);
    settings_.firmwarePath = WriteFile(FileKind::Firmware);
    EXPECT_EQ(ProgrammingRun(settings_, owner, library, clock_), 0) << name << "\n" << owner.Log();
    EXPECT_TRUE(FlashHoldsFirmware()) << name;
    EXPECT_EQ(library.Count(Call::Reset), 1) << name;
  }
}

}  // namespace
}  // namespace vintrax::testing
