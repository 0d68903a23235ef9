// Whole passes through the library's exports against the in-process device
// behind a USB serial adapter with a receive latency, on the virtual clock:
// the largest latency a pass still gets through, with the boot loader
// answering every further synchronisation byte and with it answering only
// the first, and that no latency ever makes a pass report success over a
// flash that differs from the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "inprocess_device.h"
#include "library_pass.h"
#include "library_access.h"
#include "virtual_platform.h"

namespace devsim::testing {
namespace {

constexpr int kPort = 3;
constexpr int kProcessor = 3;  // M16C/62P

// The largest receive latency, in whole milliseconds, at which a whole pass
// (automatic speed) gets through from every start offset, and so does every
// smaller one: every latency of the sweep, whether the boot loader answers
// each further synchronisation byte or only the one that synchronised it.
//
// The synchronisation runs at 19200 baud: a synchronisation byte and the
// device's 0xB0 answer take 1.09 ms on the line, the adapter holds the answer
// for its latency L, and the library looks for it 10 ms after sending the
// byte, then purges and sends the next. Beyond L = 8.91 ms an answer is found
// one attempt (or more) later, and a boot loader that answers each byte has
// more answers on their way: they come after the purge before the speed
// command, in front of its echo. The library takes the newest byte of the
// 100 ms window as the echo, and the first status answer may find the echo
// at the target speed, which came after its own 10 ms window, in front of
// itself; so no late answer is taken for another.
constexpr int kLargestWorkingLatencyMs = 40;
constexpr int kLargestWorkingLatencyAnsweringOnceMs = 40;

constexpr int kSweepToMs = 40;
static_assert(kLargestWorkingLatencyMs == kSweepToMs && kLargestWorkingLatencyAnsweringOnceMs == kSweepToMs,
              "passes get through behind every latency up to 40 ms");
// The adapter's timer runs from the oldest byte it holds, so it has no phase
// of its own against the library; what is left is where a pass starts
// against the library's millisecond clock. Each latency is tried from these
// offsets, 0 to 900 us.
constexpr std::uint64_t kStartOffsetStepUs = 100;
constexpr std::uint64_t kStartOffsetsUs = 1'000;

using Outcome = DevicePassOutcome;

struct SweepCase {
  const char* name;
  SyncAnswers syncAnswers;
  int largestWorkingMs;
};

class LatencyPass : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    unsetenv("QUILLON_ID_CODE");  // the blank device's code: seven 0xFF bytes
    WriteSRecords(firmware_, ranges_);
  }
  void TearDown() override { FreshLibrary(); }

  // One pass behind an adapter with the latency `latencyUs`, started
  // `startUs` into the virtual clock.
  Outcome PassAt(std::uint64_t latencyUs, std::uint64_t startUs) {
    DeviceSettings settings;
    settings.processorCode = kProcessor;
    settings.startInBootLoader = true;
    settings.hostLatencyUs = latencyUs;
    settings.syncAnswers = GetParam().syncAnswers;
    return RunPassAgainst(settings, firmware_, ranges_, startUs);
  }

  ScratchFolder folder_{"devsim-latency-pass"};
  std::string firmware_ = folder_.PathOf("firmware.mot");
  // 300 bytes across three pages of block 1 and one page of block 0: every
  // step of a pass, kept short, since the sweep runs hundreds of passes.
  std::vector<FirmwareRange> ranges_ = MakeFirmware({{0x0FE0F0, 300}, {0x0FF000, 0x100}});
};

TEST_P(LatencyPass, WithoutLatencyThePassProgramsTheFile) {
  const Outcome outcome = PassAt(0, 0);
  EXPECT_TRUE(outcome.pass.Succeeded()) << outcome.pass.failedCall << " returned " << outcome.pass.status;
  EXPECT_TRUE(outcome.flashHoldsFile);
}

TEST_P(LatencyPass, LargestLatencyAtWhichAWholePassGetsThrough) {
  int largest = -1;
  bool allSoFar = true;
  std::printf("latency  passes/starts  failures by call\n");
  for (int ms = 0; ms <= kSweepToMs; ++ms) {
    const std::uint64_t latencyUs = static_cast<std::uint64_t>(ms) * 1000;
    int starts = 0;
    int passes = 0;
    std::map<std::string, int> failures;
    for (std::uint64_t start = 0; start < kStartOffsetsUs; start += kStartOffsetStepUs) {
      const Outcome outcome = PassAt(latencyUs, start);
      ++starts;
      if (outcome.pass.Succeeded()) {
        ++passes;
        EXPECT_TRUE(outcome.flashHoldsFile) << "success reported over a flash that differs from the file, at "
                                            << ms << " ms latency, start " << start << " us";
      } else {
        EXPECT_LT(outcome.pass.status, 0) << outcome.pass.failedCall << " at " << ms << " ms, start " << start;
        ++failures[outcome.pass.failedCall + " " + std::to_string(outcome.pass.status)];
      }
    }
    allSoFar = allSoFar && passes == starts;
    if (allSoFar) largest = ms;
    std::string text;
    for (const auto& [what, count] : failures) text += " " + what + " x" + std::to_string(count);
    std::printf("%4d ms  %6d/%-6d %s\n", ms, passes, starts, text.c_str());
  }
  std::printf("largest adapter latency at which every pass gets through: %d ms\n", largest);
  EXPECT_EQ(largest, GetParam().largestWorkingMs);
}

INSTANTIATE_TEST_SUITE_P(SyncAnswers, LatencyPass,
                         ::testing::Values(SweepCase{"Each", SyncAnswers::Each, kLargestWorkingLatencyMs},
                                           SweepCase{"Once", SyncAnswers::Once,
                                                     kLargestWorkingLatencyAnsweringOnceMs}),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace devsim::testing
