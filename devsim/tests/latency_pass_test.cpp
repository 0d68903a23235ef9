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
#include "library_state.h"
#include "virtual_platform.h"

namespace devsim::testing {
namespace {

constexpr int kPort = 3;
constexpr int kProcessor = 3;  // M16C/62P

// The largest receive latency, in whole milliseconds, at which a whole pass
// (automatic speed) gets through from every start offset, and so does every
// smaller one, for a boot loader that answers each further synchronisation
// byte (the default).
//
// It is set by the synchronisation at 19200 baud: a synchronisation byte and
// the device's 0xB0 answer take 1.09 ms on the line, the adapter holds the
// answer for its latency L, and the library looks for it 10 ms after sending
// the byte, then purges and sends the next. Below L = 8.91 ms the answer is
// there at the look. Beyond, it is found one attempt (or more) later; but
// the device answers that later synchronisation byte too. Once L is past 10
// ms that answer reaches the adapter while the first is still held and goes
// with it; for L from 8.91 up to 10 ms (and again from 18.91 to 20, 28.91 to
// 30, ...) it comes on its own after the purge before the speed command and
// is read as the speed command's echo (0xB0 for 0xB3: KVBOOT_Init fails with
// ERR_NO_ANSWER). So 9 and 10 ms fail, 11 to 18 get through, 19 and 20 fail.
//
// This is what today's library gets through; the library is being changed
// to cope with latencies up to 40 ms, which will raise it.
constexpr int kLargestWorkingLatencyMs = 8;
// A boot loader that answers only the synchronisation byte that synchronised
// it sends nothing to be mistaken for the echo: every latency of the sweep
// gets through (the edge lies between 98 and 99 ms, short of the 100 ms the
// library waits for the speed command's echo).
constexpr int kLargestWorkingLatencyAnsweringOnceMs = 40;

constexpr int kSweepToMs = 40;
// The adapter's timer runs from the oldest byte it holds, so it has no phase
// of its own against the library; what is left is where a pass starts
// against the library's millisecond clock. Each latency is tried from these
// offsets, 0 to 900 us.
constexpr std::uint64_t kStartOffsetStepUs = 100;
constexpr std::uint64_t kStartOffsetsUs = 1'000;

void FreshLibrary() {
  static const quillon::LibraryState fresh;  // load-time values
  quillon::State() = fresh;
}

struct Outcome {
  PassResult pass;
  bool flashHoldsFile = false;
};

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
    FreshLibrary();
    quillon::sim::VirtualPlatform platform;
    auto& line = platform.Lines().AddLine(kPort);
    DeviceSettings settings;
    settings.processorCode = kProcessor;
    settings.startInBootLoader = true;
    settings.hostLatencyUs = latencyUs;
    settings.syncAnswers = GetParam().syncAnswers;
    InProcessDevice device(line, settings);
    quillon::sim::ScopedPlatform use(platform);
    platform.Clock().AdvanceTo(startUs);
    Outcome outcome;
    outcome.pass = RunPass(kPort, kProcessor, firmware_);
    outcome.flashHoldsFile = FlashHolds(device.Flash(), ranges_);
    return outcome;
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
