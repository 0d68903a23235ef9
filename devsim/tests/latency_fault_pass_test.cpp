// Device faults behind a USB serial adapter's latency, on the virtual clock:
// whole passes through the library's exports, each fault at latencies up to
// 40 ms, in the prescribed pacing and the answer-paced one (QUILLON_PACING=
// fast). Late answers and dropped pauses must never hide a fault: every pass
// that meets one fails, and the flash is never reported written when it
// does not hold the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Quillon.h"
#include "inprocess_device.h"
#include "library_pass.h"
#include "library_access.h"
#include "virtual_platform.h"

namespace devsim::testing {
namespace {

constexpr int kPort = 3;
constexpr int kProcessor = 3;  // M16C/62P

struct FaultCase {
  const char* name;
  std::function<void(DeviceSettings&)> set;
  // The call that fails and its status, as without any latency; empty for a
  // fault whose step depends on how many bytes went before it (a line that
  // dies after so many bytes: more status reads, when the device is busy
  // longer against the answer-paced pacing or behind latency, bring the
  // death earlier), where only the failure counts.
  std::string failedCall;
  int status;
  // Where a late echo at the target speed cannot be judged in its own
  // 10 ms window, it is judged by the status read that finds it: the first
  // call whose status read it reaches fails instead (empty: the same call),
  // and the boot connection ends there, so every later call fails too.
  std::string failedCallWhenLate = {};
  int statusWhenLate = 0;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const FaultCase kFaults[] = {
    {"SpeedEchoWrong", [](DeviceSettings& s) { s.speedEchoFault = EchoFault::Wrong; }, "KVBOOT_Init", ERR_NO_ANSWER},
    {"SpeedEchoMissing", [](DeviceSettings& s) { s.speedEchoFault = EchoFault::Missing; }, "KVBOOT_Init",
     ERR_NO_ANSWER},
    {"SpeedEchoLate", [](DeviceSettings& s) { s.speedEchoFault = EchoFault::Late; }, "KVBOOT_Init", ERR_NO_ANSWER},
    {"SpeedEchoWrongAtTheTargetSpeed",
     [](DeviceSettings& s) {
       s.speedEchoFault = EchoFault::Wrong;
       s.speedEchoStage = EchoStage::Repeat;
     },
     "KVBOOT_Init", ERR_NO_ANSWER, "KVBOOT_Vers", ERR_COMM},
    {"NoSynchronisationAnswer", [](DeviceSettings& s) { s.silent = true; }, "KVBOOT_Init", ERR_NO_ANSWER},
    {"IdRejected", [](DeviceSettings& s) { s.idCode = {1, 2, 3, 4, 5, 6, 7}; }, "KVBOOT_IDcheck", ERR_ID},
    {"EraseErrorOnBlock5", [](DeviceSettings& s) { s.eraseErrorBlocks = {5}; }, "KVBOOT_Erase", ERR_ERASE},
    {"ProgramErrorOnPage0F01", [](DeviceSettings& s) { s.programErrorPages = {0x0F01}; }, "KVBOOT_Program",
     ERR_PROGRAM},
    {"FlippedBitReadsBackWrong", [](DeviceSettings& s) { s.flippedBits = {{0x0F0010, 0x01}}; }, "KVBOOT_Program",
     ERR_COMPARE},
    {"ShortReadOfPage0F00", [](DeviceSettings& s) { s.shortReadPages = {0x0F00}; }, "KVBOOT_Program", ERR_READBACK},
    {"StatusSilentFromTheSixth", [](DeviceSettings& s) { s.silentStatusFromRead = 6; }, "KVBOOT_Erase",
     ERR_NO_ANSWER},
    {"NeverReadyAfterTheFirstOperation", [](DeviceSettings& s) { s.stuckBusyAfterOperations = 1; }, "KVBOOT_Erase",
     ERR_NO_ANSWER},
    {"NeverReadyAfterTheThirdOperation", [](DeviceSettings& s) { s.stuckBusyAfterOperations = 3; }, "KVBOOT_Program",
     ERR_NO_ANSWER},
    {"NeverReadyAfterTheFirstOperationAnsweringBusy",
     [](DeviceSettings& s) {
       s.stuckBusyAfterOperations = 1;
       s.busySilent = false;
     },
     "KVBOOT_Erase", ERR_ERASE},
    {"LineDeadDuringEraseOrWrite", [](DeviceSettings& s) { s.deadAfterBytes = 700; }, "", 0},
};

class LatencyFault : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    unsetenv("QUILLON_ID_CODE");
    WriteSRecords(firmware_, ranges_);
  }
  void TearDown() override { FreshLibrary(); }

  DevicePassOutcome PassAt(std::uint64_t latencyUs, SyncAnswers answers, bool fast) {
    DeviceSettings settings;
    settings.processorCode = kProcessor;
    settings.startInBootLoader = true;
    settings.hostLatencyUs = latencyUs;
    settings.syncAnswers = answers;
    GetParam().set(settings);
    if (fast) setenv("QUILLON_PACING", "fast", 1);
    const DevicePassOutcome outcome = RunPassAgainst(settings, firmware_, ranges_);
    unsetenv("QUILLON_PACING");
    return outcome;
  }

  ScratchFolder folder_{"devsim-latency-fault"};
  std::string firmware_ = folder_.PathOf("firmware.mot");
  // Two pages in block 5 and one in block 0.
  std::vector<FirmwareRange> ranges_ = MakeFirmware({{0x0F0000, 0x200}, {0x0FF000, 0x100}});
};

TEST_P(LatencyFault, EndsInItsErrorAtEveryLatency) {
  const FaultCase& c = GetParam();
  for (const bool fast : {false, true}) {
  for (const SyncAnswers answers : {SyncAnswers::Once, SyncAnswers::Each}) {
    for (const int ms : {0, 1, 4, 9, 10, 11, 16, 20, 25, 32, 40}) {
      SCOPED_TRACE(std::to_string(ms) + " ms, " + (answers == SyncAnswers::Once ? "answers once" : "answers each") +
                   (fast ? ", answer-paced" : ", prescribed pacing"));
      const DevicePassOutcome outcome = PassAt(static_cast<std::uint64_t>(ms) * 1000, answers, fast);
      ASSERT_FALSE(outcome.pass.Succeeded()) << "the fault went unnoticed";
      if (c.failedCall.empty()) {
        EXPECT_LT(outcome.pass.status, 0);
        EXPECT_FALSE(outcome.flashHoldsFile) << "the line died before the file was written";
        continue;
      }
      const bool late = !c.failedCallWhenLate.empty() && outcome.pass.failedCall == c.failedCallWhenLate;
      EXPECT_EQ(outcome.pass.failedCall, late ? c.failedCallWhenLate : c.failedCall);
      EXPECT_EQ(outcome.pass.status, late ? c.statusWhenLate : c.status);
      if (late) {
        EXPECT_EQ(KVBOOT_IDcheck(), ERR_NO_BOOT) << "the boot connection ended with the wrong echo";
      }
    }
  }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, LatencyFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace devsim::testing
