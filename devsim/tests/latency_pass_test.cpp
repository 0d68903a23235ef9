// Whole passes through the library's exports against the in-process device
// behind a USB serial adapter with a receive latency, on the virtual clock:
// the largest latency a pass still gets through, and that no latency ever
// makes a pass report success over a flash that differs from the file.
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
// (automatic speed) gets through at every phase of the adapter's timer, and
// so does every smaller one: every latency of the sweep. Answers that an
// adapter hands over late (to earlier synchronisation bytes, the speed
// command's echo at the target speed) are told from the answer a window
// waits for: it is the newest byte, and a status answer the newest two.
constexpr int kLargestWorkingLatencyMs = 40;

constexpr int kSweepToMs = 40;
// Phases of the adapter's timer tried at each latency: every 100 us up to a
// few milliseconds past the figure, every 500 us beyond, where only the
// outcome of each pass is checked.
constexpr std::uint64_t kFinePhaseStepUs = 100;
constexpr std::uint64_t kCoarsePhaseStepUs = 500;
constexpr int kFineSweepToMs = kLargestWorkingLatencyMs + 3;

void FreshLibrary() {
  static const quillon::LibraryState fresh;  // load-time values
  quillon::State() = fresh;
}

struct Outcome {
  PassResult pass;
  bool flashHoldsFile = false;
};

class LatencyPass : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QUILLON_ID_CODE");  // the blank device's code: seven 0xFF bytes
    WriteSRecords(firmware_, ranges_);
  }
  void TearDown() override { FreshLibrary(); }

  // One pass whose adapter timer ticks at multiples of `latencyUs` of the
  // line's clock, started `phaseUs` into it.
  Outcome PassAt(std::uint64_t latencyUs, std::uint64_t phaseUs) {
    FreshLibrary();
    quillon::sim::VirtualPlatform platform;
    auto& line = platform.Lines().AddLine(kPort);
    DeviceSettings settings;
    settings.processorCode = kProcessor;
    settings.startInBootLoader = true;
    settings.hostLatencyUs = latencyUs;
    InProcessDevice device(line, settings);
    quillon::sim::ScopedPlatform use(platform);
    platform.Clock().AdvanceTo(phaseUs);
    Outcome outcome;
    outcome.pass = RunPass(kPort, kProcessor, firmware_);
    outcome.flashHoldsFile = FlashHolds(device.Flash(), ranges_);
    return outcome;
  }

  ScratchFolder folder_{"devsim-latency-pass"};
  std::string firmware_ = folder_.PathOf("firmware.mot");
  // 300 bytes across three pages of block 1 and one page of block 0: every
  // step of a pass, kept short, since the sweep runs thousands of passes.
  std::vector<FirmwareRange> ranges_ = MakeFirmware({{0x0FE0F0, 300}, {0x0FF000, 0x100}});
};

TEST_F(LatencyPass, WithoutLatencyThePassProgramsTheFile) {
  const Outcome outcome = PassAt(0, 0);
  EXPECT_TRUE(outcome.pass.Succeeded()) << outcome.pass.failedCall << " returned " << outcome.pass.status;
  EXPECT_TRUE(outcome.flashHoldsFile);
}

TEST_F(LatencyPass, LargestLatencyAtWhichAWholePassGetsThrough) {
  int largest = -1;
  bool allSoFar = true;
  std::printf("latency  passes/phases  failures by call\n");
  for (int ms = 0; ms <= kSweepToMs; ++ms) {
    const std::uint64_t latencyUs = static_cast<std::uint64_t>(ms) * 1000;
    int phases = 0;
    int passes = 0;
    std::map<std::string, int> failures;
    const std::uint64_t step = ms <= kFineSweepToMs ? kFinePhaseStepUs : kCoarsePhaseStepUs;
    for (std::uint64_t phase = 0; phase == 0 || phase < latencyUs; phase += step) {
      const Outcome outcome = PassAt(latencyUs, phase);
      ++phases;
      if (outcome.pass.Succeeded()) {
        ++passes;
        EXPECT_TRUE(outcome.flashHoldsFile) << "success reported over a flash that differs from the file, at "
                                            << ms << " ms latency, phase " << phase << " us";
      } else {
        EXPECT_LT(outcome.pass.status, 0) << outcome.pass.failedCall << " at " << ms << " ms, phase " << phase;
        ++failures[outcome.pass.failedCall + " " + std::to_string(outcome.pass.status)];
      }
    }
    allSoFar = allSoFar && passes == phases;
    if (allSoFar) largest = ms;
    std::string text;
    for (const auto& [what, count] : failures) text += " " + what + " x" + std::to_string(count);
    std::printf("%4d ms  %6d/%-6d %s\n", ms, passes, phases, text.c_str());
  }
  std::printf("largest adapter latency at which every pass gets through: %d ms\n", largest);
  EXPECT_EQ(largest, kLargestWorkingLatencyMs);
}

}  // namespace
}  // namespace devsim::testing
