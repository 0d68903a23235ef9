// The USB serial adapter's rule on its own: which of the device's bytes go to
// the host when. Bytes arrive at set times on a virtual clock; the test
// calls Expire when a timer that the adapter started is due, as a transport
// does, and records each transfer.
#include "usb_adapter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "virtual_platform.h"

namespace devsim {
namespace {

constexpr std::uint64_t kByteUs = 87;  // one byte at 115200 baud
constexpr std::uint64_t kLatencyUs = 16'000;

// Bytes arriving one after another, `spacingUs` apart.
struct Arrivals {
  std::uint64_t firstUs;
  std::size_t count;
  std::uint64_t spacingUs = kByteUs;
};

// One transfer to the host: when, and which bytes (numbered from 0 in the
// order they arrived).
struct Transfer {
  std::uint64_t atUs;
  std::size_t firstByte;
  std::size_t count;
  bool operator==(const Transfer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Transfer& t) {
  return out << "{" << t.atUs << " us: bytes " << t.firstByte << ".." << t.firstByte + t.count - 1 << "}";
}

struct AdapterCase {
  const char* name;
  UsbAdapter::Timing timing;
  std::vector<Arrivals> arrivals;
  std::optional<std::uint64_t> closeUs;  // the host closes its port then
  std::vector<Transfer> expected;
};

std::ostream& operator<<(std::ostream& out, const AdapterCase& c) { return out << c.name; }

std::vector<Transfer> RunCase(const AdapterCase& c) {
  quillon::sim::VirtualClock clock;
  UsbAdapter adapter;
  std::vector<Transfer> transfers;
  auto record = [&](const std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty()) transfers.push_back({clock.NowUs(), bytes.front(), bytes.size()});
  };
  std::size_t number = 0;
  for (const Arrivals& run : c.arrivals) {
    for (std::size_t i = 0; i < run.count; ++i, ++number) {
      const auto byte = static_cast<std::uint8_t>(number);
      clock.Schedule(run.firstUs + i * run.spacingUs, [&, byte] {
        const UsbAdapter::Step step = adapter.Receive(byte, clock.NowUs(), c.timing);
        record(step.toHost);
        if (step.timerUs) clock.Schedule(*step.timerUs, [&, due = *step.timerUs] { record(adapter.Expire(due)); });
      });
    }
  }
  if (c.closeUs) clock.Schedule(*c.closeUs, [&] { adapter.Drop(); });
  clock.AdvanceTo(1'000'000);
  EXPECT_EQ(adapter.Held(), 0u);
  return transfers;
}

class Adapter : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(Adapter, HandsTheBytesOverWhenAPacketIsFullOrTheTimerRunsOut) {
  const AdapterCase& c = GetParam();
  EXPECT_EQ(RunCase(c), c.expected);
}

constexpr UsbAdapter::Timing kFtdi{kLatencyUs, 62};
// Arrival of the k-th byte (from 0) of a run starting at 1000 us.
constexpr std::uint64_t At(std::size_t k) { return 1'000 + k * kByteUs; }

INSTANTIATE_TEST_SUITE_P(
    Rules, Adapter,
    ::testing::Values(
        AdapterCase{"ASingleByteWaitsExactlyTheLatency", kFtdi, {{1'000, 1}}, {}, {{1'000 + kLatencyUs, 0, 1}}},
        AdapterCase{"SixtyTwoBytesGoAtOnceWhenTheLastArrives", kFtdi, {{1'000, 62}}, {}, {{At(61), 0, 62}}},
        AdapterCase{"OfAHundredBytesTheLastThirtyEightWaitForTheTimerOfTheSixtyThird",
                    kFtdi,
                    {{1'000, 100}},
                    {},
                    {{At(61), 0, 62}, {At(62) + kLatencyUs, 62, 38}}},
        AdapterCase{"AFullPacketThenTheTimerForTheRest", kFtdi, {{1'000, 256}}, {},
                    {{At(61), 0, 62}, {At(123), 62, 62}, {At(185), 124, 62}, {At(247), 186, 62},
                     {At(248) + kLatencyUs, 248, 8}}},
        AdapterCase{"BytesArrivingWhileHeldJoinTheBurst",
                    kFtdi,
                    {{1'000, 1}, {9'000, 1}, {16'999, 2, 0}, {20'000, 1}},
                    {},
                    {{17'000, 0, 4}, {36'000, 4, 1}}},
        AdapterCase{"ClosingDropsWhatIsHeldAndTheNextByteStartsItsOwnTimer",
                    kFtdi,
                    {{1'000, 2}, {6'000, 1}},
                    5'000,
                    {{6'000 + kLatencyUs, 2, 1}}},
        AdapterCase{"AShortTimerRunsOutBeforeAPacketIsFull",
                    {1'000, 62},
                    {{1'000, 30}},
                    {},
                    // 12 bytes by each timer (11 x 87 us <= 1000 us); the next byte starts the next.
                    {{2'000, 0, 12}, {At(12) + 1'000, 12, 12}, {At(24) + 1'000, 24, 6}}},
        AdapterCase{"ASmallerPacket", {kLatencyUs, 8}, {{1'000, 20}}, {},
                    {{At(7), 0, 8}, {At(15), 8, 8}, {At(16) + kLatencyUs, 16, 4}}},
        AdapterCase{"WithoutLatencyEachByteGoesAtOnce", {0, 62}, {{1'000, 3}}, {},
                    {{At(0), 0, 1}, {At(1), 1, 1}, {At(2), 2, 1}}}),
    [](const ::testing::TestParamInfo<AdapterCase>& info) { return std::string(info.param.name); });

TEST(AdapterNote, SaysHowManyBytesWentAndWhy) {
  EXPECT_EQ(AdapterTransferNote(62, true), "62 bytes to the host (adapter packet full)");
  EXPECT_EQ(AdapterTransferNote(2, false), "2 bytes to the host (adapter latency timer)");
}

}  // namespace
}  // namespace devsim
