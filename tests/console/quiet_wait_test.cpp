// The wait before a probe until the line has fallen quiet, on the virtual
// clock: what it drops, when it ends, and that it sends nothing and gives
// the port back closed.
#include "quiet_wait.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/device_fixture.h"

namespace vintrax::console {
namespace {

using quillon::sim::ByteTimeUs;

constexpr QuietLineWait kWait{200, 3000};
// The millisecond in which the last of 1024 bytes at 38400 baud arrives.
const std::uint32_t kBlockMs = static_cast<std::uint32_t>((1024 * ByteTimeUs(38400) + 999) / 1000);

struct QuietCase {
  const char* name;
  // What the far end does from the moment the wait starts.
  std::function<void(quillon::sim::VirtualLine&, quillon::sim::VirtualClock&)> peer;
  std::uint32_t stopAtMs;  // the wait is asked to stop from then on; 0: never
  bool quiet;
  std::size_t dropped;
  std::uint32_t waitedMs;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class QuietLines : public quillon::testing::DeviceTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietLines, DropWhatComesUntilTheLineHasBeenSilentForAWhileOrTheLimitHasPassed) {
  const QuietCase& c = GetParam();
  auto& clock = platform_.Clock();
  if (c.peer) c.peer(line_, clock);
  const std::uint32_t startMs = clock.NowMs();
  SessionLibrary library;
  const quillon::QuietLine line = WaitForQuietLine(library, quillon::testing::kDevicePort, 0, kWait, [&] {
    return c.stopAtMs != 0 && clock.NowMs() - startMs >= c.stopAtMs;
  });
  EXPECT_TRUE(line.opened);
  EXPECT_EQ(line.quiet, c.quiet);
  EXPECT_EQ(line.dropped, c.dropped);
  EXPECT_EQ(line.waitedMs, c.waitedMs);
  EXPECT_EQ(clock.NowMs() - startMs, c.waitedMs);
  EXPECT_FALSE(line_.HostOpen()) << "the port is closed again";
  EXPECT_TRUE(Writes().empty()) << "nothing is sent";
  EXPECT_EQ(LineSpeeds(), std::vector<int>{38400}) << "opened at the application's first rate";
}

// A byte every `everyMs` for ten seconds.
auto Chatter(std::uint32_t everyMs) {
  return [everyMs](quillon::sim::VirtualLine& line, quillon::sim::VirtualClock& clock) {
    for (std::uint32_t at = 0; at < 10'000; at += everyMs) {
      clock.ScheduleIn(std::uint64_t{at} * 1000, [&line] { line.SendToHost({0x2E}, 38400); });
    }
  };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietLines,
    ::testing::Values(
        QuietCase{"AQuietLineAfterTheQuietTime", {}, 0, true, 0, 200},
        // The rest of a block that nobody reads any more: its last byte
        // arrives after the block's wire time, and the line is quiet 200 ms
        // later.
        QuietCase{"ABlockStillUnderWay",
                  [](quillon::sim::VirtualLine& line, quillon::sim::VirtualClock&) {
                    line.SendToHost(std::vector<std::uint8_t>(1024, 0x44), 38400);
                  },
                  0, true, 1024, kBlockMs + 200},
        // Pauses shorter than the quiet time do not end it.
        QuietCase{"BytesWithPausesOfAlmostTheQuietTime", Chatter(190), 0, false, 16, 3000},
        QuietCase{"ALineThatNeverFallsQuietUntilTheLimit", Chatter(50), 0, false, 60, 3000},
        QuietCase{"AStopEndsTheWait", Chatter(50), 120, false, 3, 120}),
    [](const auto& info) { return std::string(info.param.name); });

class QuietLineOfNoPort : public quillon::testing::DeviceTest {};

TEST_F(QuietLineOfNoPort, IsNotWaitedFor) {
  SessionLibrary library;
  const quillon::QuietLine line =
      WaitForQuietLine(library, quillon::testing::kDevicePort + 1, 0, kWait, [] { return false; });
  EXPECT_FALSE(line.opened);
  EXPECT_EQ(line.waitedMs, 0u);
  EXPECT_EQ(platform_.Clock().NowMs(), 0u);
}

}  // namespace
}  // namespace vintrax::console
