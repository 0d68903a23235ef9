// A status answer behind a USB serial adapter: the adapter hands over what it
// held in one transfer, so the speed command's late echo can come in front
// of the answer. The answer is the newest two bytes; the one byte before it
// must be the echo still owed, once; anything else brings no status, and a
// wrong echo ends the boot connection as a failed synchronisation does.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "boot_protocol.h"
#include "library_state.h"
#include "serial_port.h"
#include "support/library_state_fixture.h"

namespace quillon::testing {
namespace {

constexpr int kPort = 3;

// Answers each status command with the next burst of the list, handed to
// the host in one transfer 20 ms later.
class BurstPeer final : public sim::LinePeer {
 public:
  BurstPeer(sim::VirtualLine& line, std::vector<std::vector<std::uint8_t>> bursts)
      : line_(line), bursts_(std::move(bursts)) {
    line_.Attach(this);
  }
  ~BurstPeer() override { line_.Attach(nullptr); }
  void OnHostByte(std::uint8_t byte, int) override {
    if (byte != kCmdReadStatus || next_ >= bursts_.size()) return;
    const std::vector<std::uint8_t> burst = bursts_[next_++];
    line_.Clock().ScheduleIn(20'000, [this, burst] { line_.DeliverToHost(burst.data(), burst.size()); });
  }

 private:
  sim::VirtualLine& line_;
  std::vector<std::vector<std::uint8_t>> bursts_;
  std::size_t next_ = 0;
};

struct BurstCase {
  std::string name;
  std::uint8_t owed;
  std::vector<std::vector<std::uint8_t>> bursts;
  std::vector<int> results;  // of one status read per burst
  bool connectionEnds;
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class LateAnswer : public LibraryTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(LateAnswer, TheNewestTwoBytesAreTheAnswerAndOnlyTheOwedEchoMayComeFirst) {
  const BurstCase& c = GetParam();
  sim::VirtualLine& line = platform_.Lines().AddLine(kPort);
  BurstPeer peer(line, c.bursts);
  ASSERT_TRUE(SerialOpen(kPort, 115200, PortSettings::Boot));
  State().stateFlags = kStateBootOpen;
  State().owedEcho = c.owed;
  for (std::size_t i = 0; i < c.results.size(); ++i) {
    SCOPED_TRACE("status read " + std::to_string(i + 1));
    EXPECT_EQ(BootReadStatus(), c.results[i]);
  }
  EXPECT_EQ(State().portOpen == 0, c.connectionEnds);
  EXPECT_EQ((State().stateFlags & kStateBootOpen) == 0, c.connectionEnds);
  EXPECT_EQ((State().stateFlags & kStateSyncFailed) != 0, c.connectionEnds);
}

const BurstCase kBurstCases[] = {
    {"NothingInFront", 0, {{0x80, 0x00}}, {0x80}, false},
    {"NothingInFrontWhileAnEchoIsOwed", 0xB3, {{0x80, 0x0C}, {0xB3, 0x00, 0x00}}, {0x80, 0x00}, false},
    {"TheOwedEchoInFrontOnce", 0xB3, {{0xB3, 0x80, 0x0C}, {0xB3, 0x80, 0x0C}}, {0x80, kNoStatus}, false},
    {"AWrongEchoInFront", 0xB3, {{0x4C, 0x80, 0x0C}}, {kNoStatus}, true},
    {"AByteInFrontWithNoEchoOwed", 0, {{0x80, 0x80, 0x0C}}, {kNoStatus}, false},
    {"TwoBytesInFront", 0xB3, {{0xB3, 0xB3, 0x80, 0x0C}}, {kNoStatus}, false},
};

INSTANTIATE_TEST_SUITE_P(Bursts, LateAnswer, ::testing::ValuesIn(kBurstCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillon::testing
