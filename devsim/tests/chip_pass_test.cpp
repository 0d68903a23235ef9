// Whole passes through the library's exports against the simulated device
// with the chip's documented behaviours, one by one and all at once, in the
// prescribed pacing and the answer-paced one (QUILLON_PACING=fast), on the
// virtual clock: each pass programs the file. And a device that stops
// answering in the middle of an erase: the pass fails within the ready
// wait's limit, naming no answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Quillon.h"
#include "boot_protocol.h"
#include "inprocess_device.h"
#include "library_pass.h"
#include "library_access.h"
#include "ready_wait.h"
#include "status_text.h"
#include "virtual_platform.h"

namespace devsim::testing {
namespace {

constexpr int kPort = 3;
constexpr int kProcessor = 3;  // M16C/62P

struct ChipCase {
  const char* name;
  std::function<void(DeviceSettings&)> set;
  int fixedBaud = 0;  // 0: automatic speed
};

void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }

const ChipCase kChipCases[] = {
    {"TheDefaults", [](DeviceSettings&) {}},
    {"AnsweringWhileBusy", [](DeviceSettings& s) { s.busySilent = false; }},
    {"SilentWhileBusyKeepingEveryByte", [](DeviceSettings& s) { s.busyInput = BusyInput::Queue; }},
    {"SilentWhileBusyKeepingTheLastByte", [](DeviceSettings& s) { s.busyInput = BusyInput::LastByte; }},
    {"SilentWhileBusyKeepingTheLastTwo", [](DeviceSettings& s) { s.busyInput = BusyInput::LastTwo; }},
    {"SilentBlockEraseOf1500ms", [](DeviceSettings& s) { s.eraseBlockUs = 1'500'000; }},
    {"SilentBlockEraseOf5s", [](DeviceSettings& s) { s.eraseBlockUs = 5'000'000; }},
    {"SilentBlockEraseOf10s", [](DeviceSettings& s) { s.eraseBlockUs = 10'000'000; }},
    {"SilentBlockEraseOf10sKeepingTheLastByte",
     [](DeviceSettings& s) {
       s.eraseBlockUs = 10'000'000;
       s.busyInput = BusyInput::LastByte;
     }},
    {"BlockEraseOf10sAnsweringWhileBusy",
     [](DeviceSettings& s) {
       s.eraseBlockUs = 10'000'000;
       s.busySilent = false;
     }},
    {"SilentPageProgramOf50ms", [](DeviceSettings& s) { s.programPageUs = 50'000; }},
    {"SynchronisationAnsweredOnce", [](DeviceSettings& s) { s.syncAnswers = SyncAnswers::Once; }},
    {"SynchronisationAnsweredEach", [](DeviceSettings& s) { s.syncAnswers = SyncAnswers::Each; }},
    {"BootRomSpeedTableAt9600", [](DeviceSettings& s) { s.speedCommands = SpeedCommands::Rom; }, 9600},
    {"AllAtOnceBehind40msOfLatency",
     [](DeviceSettings& s) {
       s.busySilent = true;
       s.busyInput = BusyInput::LastTwo;
       s.eraseBlockUs = 10'000'000;
       s.programPageUs = 50'000;
       s.syncAnswers = SyncAnswers::Once;
       s.hostLatencyUs = 40'000;
     }},
    {"AllAtOnceWithTheBootRomSpeedTable",
     [](DeviceSettings& s) {
       s.busyInput = BusyInput::LastByte;
       s.eraseBlockUs = 5'000'000;
       s.programPageUs = 50'000;
       s.speedCommands = SpeedCommands::Rom;
       s.hostLatencyUs = 16'000;
     },
     9600},
};

class ChipPass : public ::testing::TestWithParam<ChipCase> {
 protected:
  void SetUp() override {
    unsetenv("QUILLON_ID_CODE");  // the blank device's code: seven 0xFF bytes
    WriteSRecords(firmware_, ranges_);
  }
  void TearDown() override {
    unsetenv("QUILLON_PACING");
    FreshLibrary();
  }

  ScratchFolder folder_{"devsim-chip-pass"};
  std::string firmware_ = folder_.PathOf("firmware.mot");
  // Two blocks (1 and 0), four pages.
  std::vector<FirmwareRange> ranges_ = MakeFirmware({{0x0FE0F0, 300}, {0x0FF000, 0x100}});
};

TEST_P(ChipPass, ProgramsTheFileInBothPacings) {
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "answer-paced" : "prescribed pacing");
    DeviceSettings settings;
    settings.processorCode = kProcessor;
    settings.startInBootLoader = true;
    GetParam().set(settings);
    if (fast) setenv("QUILLON_PACING", "fast", 1);
    const DevicePassOutcome outcome = RunPassAgainst(settings, firmware_, ranges_, 0, GetParam().fixedBaud);
    unsetenv("QUILLON_PACING");
    EXPECT_TRUE(outcome.pass.Succeeded()) << outcome.pass.failedCall << " returned " << outcome.pass.status;
    EXPECT_TRUE(outcome.flashHoldsFile);
  }
}

INSTANTIATE_TEST_SUITE_P(Behaviours, ChipPass, ::testing::ValuesIn(kChipCases),
                         [](const ::testing::TestParamInfo<ChipCase>& info) { return std::string(info.param.name); });

// The ID bits 01 of a mismatch are a rejection to the library, in both
// pacings; the right code then passes on the same connection.
TEST(ChipIdBits, AMismatchIsARejectionAndTheRightCodePasses) {
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "answer-paced" : "prescribed pacing");
    FreshLibrary();
    quillon::sim::VirtualPlatform platform;
    DeviceSettings settings;
    settings.startInBootLoader = true;
    settings.idCode = std::array<std::uint8_t, 7>{1, 2, 3, 4, 5, 6, 7};
    InProcessDevice device(platform.Lines().AddLine(kPort), settings);
    quillon::sim::ScopedPlatform use(platform);
    if (fast) setenv("QUILLON_PACING", "fast", 1);
    ASSERT_EQ(KVBOOT_Init(kPort, 0, kProcessor), 0);
    unsetenv("QUILLON_PACING");
    setenv("QUILLON_ID_CODE", "11223344556677", 1);
    EXPECT_EQ(KVBOOT_IDcheck(), ERR_ID);
    EXPECT_EQ(device.Core().StatusByte2(), 0x04);
    setenv("QUILLON_ID_CODE", "01020304050607", 1);
    EXPECT_EQ(KVBOOT_IDcheck(), 0);
    unsetenv("QUILLON_ID_CODE");
    EXPECT_EQ(KVBOOT_Reset(), 0);
    FreshLibrary();
  }
}

// A device that stops answering once its first block erase has begun: the
// erase fails with ERR_NO_ANSWER within the ready wait's limit, whose words
// say that the device did not answer, and the reset after it does not wait
// the limit out again.
TEST(ChipSilence, ADeviceThatStopsAnsweringMidEraseFailsWithinTheLimit) {
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "answer-paced" : "prescribed pacing");
    ScratchFolder folder{"devsim-chip-silence"};
    const std::string firmware = folder.PathOf("firmware.mot");
    WriteSRecords(firmware, SmallFirmware());
    FreshLibrary();
    quillon::sim::VirtualPlatform platform;
    DeviceSettings settings;
    settings.startInBootLoader = true;
    settings.stuckBusyAfterOperations = 1;
    InProcessDevice device(platform.Lines().AddLine(kPort), settings);
    quillon::sim::ScopedPlatform use(platform);
    if (fast) setenv("QUILLON_PACING", "fast", 1);
    std::uint64_t eraseStartUs = 0;
    const PassResult result = RunPass(kPort, kProcessor, firmware, [&](const std::string& call) {
      if (call == "KVBOOT_Erase") eraseStartUs = platform.Clock().NowUs();
    });
    unsetenv("QUILLON_PACING");
    EXPECT_EQ(result.failedCall, "KVBOOT_Erase");
    EXPECT_EQ(result.status, ERR_NO_ANSWER);
    const std::uint64_t failedAfterUs = platform.Clock().NowUs() - eraseStartUs;
    EXPECT_GE(failedAfterUs, std::uint64_t{quillon::kReadyWaitLimitMs} * 1000);
    EXPECT_LT(failedAfterUs, std::uint64_t{quillon::kReadyWaitLimitMs + quillon::kAskAgainMs + 100} * 1000);
    const std::string words = quillon::StatusMeaning("KVBOOT_Erase", result.status);
    EXPECT_NE(words.find("did not answer"), std::string::npos) << words;
    EXPECT_EQ(words.find("erase error"), std::string::npos) << words;
    const std::uint64_t resetStartUs = platform.Clock().NowUs();
    EXPECT_EQ(KVBOOT_Reset(), ERR_NO_ANSWER);
    EXPECT_LT(platform.Clock().NowUs() - resetStartUs, 2'000'000u) << "one read and the reset's pause";
    FreshLibrary();
  }
}

// The speed command's echo at the target speed, sent late by the device
// itself, at any delay: the byte is never taken for a status nor for the
// first byte of a page (834 ms late, answer-paced, it lands in front of a
// read-back), the line settles and the pass programs the file.
TEST(ChipLateEcho, IsNeverTakenForAStatusOrAPageByte) {
  ScratchFolder folder{"devsim-chip-late-echo"};
  const std::string firmware = folder.PathOf("firmware.mot");
  const std::vector<FirmwareRange> ranges = MakeFirmware({{0x0FE0F0, 300}, {0x0FF000, 0x100}});
  WriteSRecords(firmware, ranges);
  unsetenv("QUILLON_ID_CODE");
  for (const bool fast : {false, true}) {
    for (const bool busySilent : {false, true}) {
      std::vector<std::uint64_t> delays = {15, 30, 60, 100, 150, 250, 400, 600, 834, 1200, 2000};
      for (std::uint64_t ms = 20; ms < 3000; ms += 97) delays.push_back(ms);
      for (const std::uint64_t lateMs : delays) {
        SCOPED_TRACE(std::to_string(lateMs) + " ms late" + (fast ? ", answer-paced" : "") +
                     (busySilent ? ", silent while busy" : ", answering while busy"));
        DeviceSettings settings;
        settings.processorCode = kProcessor;
        settings.startInBootLoader = true;
        settings.busySilent = busySilent;
        settings.speedEchoFault = EchoFault::Late;
        settings.speedEchoStage = EchoStage::Repeat;
        settings.speedEchoLateUs = lateMs * 1000;
        if (fast) setenv("QUILLON_PACING", "fast", 1);
        const DevicePassOutcome outcome = RunPassAgainst(settings, firmware, ranges);
        unsetenv("QUILLON_PACING");
        EXPECT_TRUE(outcome.pass.Succeeded()) << outcome.pass.failedCall << " returned " << outcome.pass.status;
        EXPECT_TRUE(outcome.flashHoldsFile);
      }
    }
  }
}

}  // namespace
}  // namespace devsim::testing
