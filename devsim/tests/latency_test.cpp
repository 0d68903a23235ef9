// The receive latency of a USB serial adapter on the in-process line: the
// device's bytes cross the line at its speed into the adapter, which hands
// what it holds to the host at each tick of its latency timer.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <utility>
#include <vector>

#include "bench.h"

namespace devsim::testing {
namespace {

constexpr std::uint64_t kTickUs = 16'000;  // an FTDI adapter's default
constexpr std::uint64_t kByteUs = 87;      // one byte at 115200 baud, rounded up
constexpr std::uint64_t kAnswerDelayUs = 50;

// Boot link open at 115200 with the ID check passed, then the latency set.
void OpenWithLatency(Bench& bench, std::uint64_t latencyUs) {
  bench.OpenBootLink();
  bench.PassIdCheck();
  bench.Settings().hostLatencyUs = latencyUs;
}

// Lets time run to `atUs`.
void RunTo(Bench& bench, std::uint64_t atUs) {
  ASSERT_LE(bench.NowUs(), atUs);
  bench.WaitUs(atUs - bench.NowUs());
}

std::uint64_t NextTick(std::uint64_t us) { return (us / kTickUs + 1) * kTickUs; }

// When the host's pending count grew, and to what, until `n` bytes wait.
std::vector<std::pair<std::uint64_t, std::size_t>> Arrivals(Bench& bench, std::size_t n, double limitMs) {
  std::vector<std::pair<std::uint64_t, std::size_t>> arrivals;
  for (std::size_t seen = bench.Line().HostPending(); seen < n;) {
    const std::uint64_t at = bench.ArrivalOf(seen + 1, limitMs);
    if (at == 0) break;
    seen = bench.Line().HostPending();
    arrivals.emplace_back(at, seen);
  }
  return arrivals;
}

TEST(HostLatency, WithoutLatencyAStatusAnswerArrivesAsItsLastByteLeavesTheLine) {
  Bench bench;
  OpenWithLatency(bench, 0);
  RunTo(bench, NextTick(bench.NowUs()) + 5'000);
  const std::uint64_t sent = bench.NowUs();
  bench.Purge();
  bench.Send({0x70});
  EXPECT_EQ(bench.ArrivalOf(2, 100), sent + kByteUs + kAnswerDelayUs + 2 * kByteUs);
  EXPECT_EQ(bench.Take(), (Bytes{0x80, 0x0C}));
}

TEST(HostLatency, AStatusAnswerWaitsInTheAdapterForTheNextTick) {
  Bench bench;
  OpenWithLatency(bench, kTickUs);
  RunTo(bench, NextTick(bench.NowUs()) + 5'000);  // 5 ms past a tick
  const std::uint64_t sent = bench.NowUs();
  bench.Purge();
  bench.Send({0x70});
  const std::uint64_t atAdapter = sent + kByteUs + kAnswerDelayUs + 2 * kByteUs;
  const std::uint64_t tick = NextTick(sent);
  RunTo(bench, tick - 1);
  EXPECT_EQ(bench.Line().HostPending(), 0u) << "fully arrived at the adapter at " << atAdapter;
  // Both bytes together at the tick (the hop to the host takes a microsecond a byte).
  const std::uint64_t arrival = bench.ArrivalOf(2, 100);
  EXPECT_GE(arrival, tick);
  EXPECT_LE(arrival, tick + 2);
  EXPECT_EQ(bench.Take(), (Bytes{0x80, 0x0C}));
}

TEST(HostLatency, AnAnswerThatArrivesRightOnATickGoesWithThatTick) {
  Bench bench;
  OpenWithLatency(bench, kTickUs);
  const std::uint64_t answerUs = kByteUs + kAnswerDelayUs + 2 * kByteUs;
  const std::uint64_t tick = NextTick(bench.NowUs()) + kTickUs;
  RunTo(bench, tick - answerUs);
  bench.Purge();
  bench.Send({0x70});
  const std::uint64_t arrival = bench.ArrivalOf(2, 100);
  EXPECT_GE(arrival, tick);
  EXPECT_LE(arrival, tick + 2);
  EXPECT_EQ(bench.Take(), (Bytes{0x80, 0x0C}));
}

// A page takes 22.3 ms on the wire at 115200: it reaches the host in bursts,
// each at a tick and holding exactly the bytes that had fully arrived by then.
TEST(HostLatency, APageReachesTheHostInBurstsAtTheTicks) {
  Bench bench;
  OpenWithLatency(bench, kTickUs);
  Bytes page(256);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7 + 1);
  bench.Program(0x0FF000, page);
  RunTo(bench, NextTick(bench.NowUs()) + 3'000);
  const std::uint64_t sent = bench.NowUs();
  bench.Purge();
  bench.Send({0xFF, 0xF0, 0x0F});
  const std::uint64_t firstAtAdapter = sent + 3 * kByteUs + kAnswerDelayUs + kByteUs;
  const auto arrivals = Arrivals(bench, 256, 200);
  ASSERT_FALSE(arrivals.empty());
  ASSERT_EQ(arrivals.back().second, 256u);
  std::size_t bursts = 0;
  std::uint64_t lastTick = 0;
  for (const auto& [at, pending] : arrivals) {
    const std::uint64_t tick = at / kTickUs * kTickUs;
    EXPECT_LE(at - tick, 256u) << "a byte reached the host " << at - tick << " us after a tick";
    if (tick != lastTick) {
      ++bursts;
      lastTick = tick;
      // What had fully arrived at the adapter by this tick, and nothing more.
      const std::size_t arrived = tick < firstAtAdapter ? 0 : std::min<std::size_t>(256, (tick - firstAtAdapter) / kByteUs + 1);
      std::size_t burstEnd = pending;
      for (const auto& [laterAt, laterPending] : arrivals) {
        if (laterAt / kTickUs * kTickUs == tick) burstEnd = laterPending;
      }
      EXPECT_EQ(burstEnd, arrived) << "at the tick " << tick;
    }
  }
  EXPECT_EQ(bursts, 2u);
  EXPECT_GE(arrivals.front().first, NextTick(firstAtAdapter - 1));
  EXPECT_EQ(bench.Take(), page);
}

// The adapter's receiver takes each byte at the host's speed of that moment;
// a speed change before the tick does not alter what it holds.
TEST(HostLatency, TheAdapterReceivesAtTheSpeedTheHostRanWhenTheBytesArrived) {
  Bench bench;
  OpenWithLatency(bench, kTickUs);
  RunTo(bench, NextTick(bench.NowUs()) + 2'000);
  const std::uint64_t tick = NextTick(bench.NowUs());
  bench.Purge();
  bench.Send({0x70});
  bench.WaitUs(1'000);  // fully arrived, still in the adapter
  bench.SetBaud(19200);
  const std::uint64_t arrival = bench.ArrivalOf(2, 100);
  EXPECT_GE(arrival, tick);
  EXPECT_LE(arrival, tick + 2);
  EXPECT_EQ(bench.Take(), (Bytes{0x80, 0x0C}));

  // And the other way round: sent at 115200 into an adapter now at 19200.
  bench.Purge();
  bench.SetBaud(115200);
  bench.Send({0x70});
  bench.SetBaud(19200);  // the command itself is on the wire at 115200 already
  bench.WaitUs(1'000);
  bench.SetBaud(115200);
  ASSERT_NE(bench.ArrivalOf(2, 100), 0u);
  EXPECT_EQ(bench.Take(), (Bytes{0x80 ^ 0x5A, 0x0C ^ 0x5A}));
}

// A purge on the host reaches its own queue, not the adapter's buffer;
// closing the port drops what the adapter holds.
TEST(HostLatency, APurgeLeavesTheAdapterBufferAndACloseDropsIt) {
  Bench bench;
  OpenWithLatency(bench, kTickUs);
  RunTo(bench, NextTick(bench.NowUs()) + 2'000);
  bench.Purge();
  bench.Send({0x70});
  bench.WaitUs(1'000);
  bench.Purge();
  EXPECT_NE(bench.ArrivalOf(2, 100), 0u);
  EXPECT_EQ(bench.Take(), (Bytes{0x80, 0x0C}));

  bench.Send({0x70});
  bench.WaitUs(1'000);
  bench.ClosePort();
  ASSERT_TRUE(bench.OpenPort(115200));
  bench.WaitMs(2 * kTickUs / 1000.0);
  EXPECT_EQ(bench.Line().HostPending(), 0u);
}

// The trace tells when the adapter passed bytes on.
TEST(HostLatency, TheTraceShowsEachBurst) {
  Bench bench;
  OpenWithLatency(bench, kTickUs);
  std::ostringstream trace;
  bench.Device().TraceTo(&trace);
  bench.Status();
  bench.WaitMs(20);
  EXPECT_NE(trace.str().find("2 bytes to the host (adapter latency timer)"), std::string::npos) << trace.str();
}

}  // namespace
}  // namespace devsim::testing
