// The receive latency of a USB serial adapter on the in-process line: the
// device's bytes cross the line at its speed into the adapter, which hands
// all it holds to the host when a packet (62 bytes) is full or its latency
// timer runs out, that long after the oldest byte it holds arrived.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <utility>
#include <vector>

#include "bench.h"

namespace devsim::testing {
namespace {

constexpr std::uint64_t kLatencyUs = 16'000;  // an FTDI adapter's default
constexpr std::uint64_t kByteUs = 87;         // one byte at 115200 baud, rounded up
constexpr std::uint64_t kAnswerDelayUs = 50;
// From sending a one-byte command to the first byte of its answer fully
// arriving at the adapter: the command's wire time, the device's delay, the
// answer byte's wire time.
constexpr std::uint64_t kFirstAnswerByteUs = kByteUs + kAnswerDelayUs + kByteUs;

// Boot link open at 115200 with the ID check passed, then the latency set.
void OpenWithLatency(Bench& bench, std::uint64_t latencyUs) {
  bench.OpenBootLink();
  bench.PassIdCheck();
  bench.Settings().hostLatencyUs = latencyUs;
}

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
  bench.WaitUs(5'000);
  const std::uint64_t sent = bench.NowUs();
  bench.Purge();
  bench.Send({0x70});
  EXPECT_EQ(bench.ArrivalOf(2, 100), sent + kFirstAnswerByteUs + kByteUs);
  EXPECT_EQ(bench.Take(), (Bytes{0x80, 0x0C}));
}

// The timer runs from the answer's first byte, wherever the line's clock
// stands: both bytes reach the host together, exactly the latency after the
// first of them arrived at the adapter.
class StatusUnderLatency : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(StatusUnderLatency, BothBytesComeTheLatencyAfterTheFirstReachedTheAdapter) {
  Bench bench;
  OpenWithLatency(bench, kLatencyUs);
  bench.WaitUs(GetParam());
  const std::uint64_t sent = bench.NowUs();
  bench.Purge();
  bench.Send({0x70});
  const std::uint64_t due = sent + kFirstAnswerByteUs + kLatencyUs;
  bench.WaitUs(due - 1 - bench.NowUs());
  EXPECT_EQ(bench.Line().HostPending(), 0u) << "both bytes are in the adapter since " << sent + kFirstAnswerByteUs + kByteUs;
  EXPECT_EQ(bench.ArrivalOf(1, 100), due);
  EXPECT_EQ(bench.Take(), (Bytes{0x80, 0x0C}));
}

INSTANTIATE_TEST_SUITE_P(StartOffsets, StatusUnderLatency,
                         ::testing::Values(0, 1, 999, 5'000, 7'777, kLatencyUs - 1, kLatencyUs));

// A page takes 22.3 ms on the wire at 115200: each 62nd byte takes its packet
// to the host at once; the last 8 bytes wait for the timer that the 249th
// started.
TEST(HostLatency, APageReachesTheHostInFullPacketsThenTheRestAfterTheLatency) {
  Bench bench;
  OpenWithLatency(bench, kLatencyUs);
  Bytes page(256);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7 + 1);
  bench.Program(0x0FF000, page);
  std::ostringstream trace;
  bench.Device().TraceTo(&trace);
  bench.WaitUs(3'000);
  const std::uint64_t sent = bench.NowUs();
  bench.Purge();
  bench.Send({0xFF, 0xF0, 0x0F});
  // The k-th answer byte (from 0) fully arrives at the adapter at ByteAt(k).
  const std::uint64_t first = sent + 3 * kByteUs + kAnswerDelayUs + kByteUs;
  auto byteAt = [first](std::uint64_t k) { return first + k * kByteUs; };
  const std::vector<std::pair<std::uint64_t, std::size_t>> expected = {
      {byteAt(61), 62}, {byteAt(123), 124}, {byteAt(185), 186}, {byteAt(247), 248}, {byteAt(248) + kLatencyUs, 256}};
  EXPECT_EQ(Arrivals(bench, 256, 200), expected);
  EXPECT_EQ(bench.Take(), page);
  EXPECT_NE(trace.str().find("62 bytes to the host (adapter packet full)"), std::string::npos) << trace.str();
  EXPECT_NE(trace.str().find("8 bytes to the host (adapter latency timer)"), std::string::npos) << trace.str();
}

// The adapter's receiver takes each byte at the host's speed of that moment;
// a speed change while the bytes are held does not alter them.
TEST(HostLatency, TheAdapterReceivesAtTheSpeedTheHostRanWhenTheBytesArrived) {
  Bench bench;
  OpenWithLatency(bench, kLatencyUs);
  const std::uint64_t sent = bench.NowUs();
  bench.Purge();
  bench.Send({0x70});
  bench.WaitUs(1'000);  // fully arrived, still in the adapter
  bench.SetBaud(19200);
  EXPECT_EQ(bench.ArrivalOf(2, 100), sent + kFirstAnswerByteUs + kLatencyUs);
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

// A purge on the host reaches its own queue, not the adapter's buffer: the
// held answer still comes when the timer runs out. Closing the port drops
// what the adapter holds.
TEST(HostLatency, APurgeLeavesTheAdapterBufferAndACloseDropsIt) {
  Bench bench;
  OpenWithLatency(bench, kLatencyUs);
  std::uint64_t sent = bench.NowUs();
  bench.Purge();
  bench.Send({0x70});
  bench.WaitUs(1'000);
  bench.Purge();
  EXPECT_EQ(bench.ArrivalOf(2, 100), sent + kFirstAnswerByteUs + kLatencyUs);
  EXPECT_EQ(bench.Take(), (Bytes{0x80, 0x0C}));

  bench.Send({0x70});
  bench.WaitUs(1'000);
  bench.ClosePort();
  ASSERT_TRUE(bench.OpenPort(115200));
  bench.WaitMs(2 * kLatencyUs / 1000.0);
  EXPECT_EQ(bench.Line().HostPending(), 0u);

  // The adapter starts afresh: the next answer waits its own full latency.
  sent = bench.NowUs();
  bench.Send({0x70});
  EXPECT_EQ(bench.ArrivalOf(2, 100), sent + kFirstAnswerByteUs + kLatencyUs);
  EXPECT_EQ(bench.Take(), (Bytes{0x80, 0x0C}));
}

// The trace tells when the adapter passed bytes on.
TEST(HostLatency, TheTraceShowsEachBurst) {
  Bench bench;
  OpenWithLatency(bench, kLatencyUs);
  std::ostringstream trace;
  bench.Device().TraceTo(&trace);
  bench.Status();
  bench.WaitMs(20);
  EXPECT_NE(trace.str().find("2 bytes to the host (adapter latency timer)"), std::string::npos) << trace.str();
}

}  // namespace
}  // namespace devsim::testing
