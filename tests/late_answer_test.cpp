// A status answer behind a USB serial adapter: the adapter hands over what it
// held in one transfer or in several, so the speed command's late echo can
// come in front of the first answer of the connection, in one transfer with
// it or split from it anywhere. The read waits for the two bytes behind the
// echo, takes the echo once, and never judges a byte of the echo's value as
// a status once the echo is overdue; any other byte beyond the answer brings
// no status, and a wrong echo ends the boot connection as a failed
// synchronisation does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Quillon.h"
#include "boot_protocol.h"
#include "library_access.h"
#include "ready_wait.h"
#include "serial_port.h"
#include "support/library_state_fixture.h"

namespace quillon::testing {
namespace {

constexpr int kPort = 3;

// One transfer to the host: its bytes, this long after the status command.
struct Transfer {
  std::uint32_t afterUs;
  std::vector<std::uint8_t> bytes;
};
using Answer = std::vector<Transfer>;

// Answers each status command with the next answer of the list, its
// transfers handed to the host at their times.
class BurstPeer final : public sim::LinePeer {
 public:
  BurstPeer(sim::VirtualLine& line, std::vector<Answer> answers) : line_(line), answers_(std::move(answers)) {
    line_.Attach(this);
  }
  ~BurstPeer() override { line_.Attach(nullptr); }
  void OnHostByte(std::uint8_t byte, int) override {
    if (byte != kCmdReadStatus || next_ >= answers_.size()) return;
    for (const Transfer& transfer : answers_[next_]) {
      line_.Clock().ScheduleIn(transfer.afterUs,
                               [this, bytes = transfer.bytes] { line_.DeliverToHost(bytes.data(), bytes.size()); });
    }
    ++next_;
  }

 private:
  sim::VirtualLine& line_;
  std::vector<Answer> answers_;
  std::size_t next_ = 0;
};

// One transfer 20 ms after the command.
Answer Burst(std::vector<std::uint8_t> bytes) { return {{20'000, std::move(bytes)}}; }

struct BurstCase {
  std::string name;
  std::uint8_t owed;
  std::vector<Answer> answers;
  std::vector<int> results;  // of one status read per answer
  bool connectionEnds;
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class LateAnswer : public LibraryTest, public ::testing::WithParamInterface<BurstCase> {};
class LateAnswerInAWait : public LibraryTest {};

TEST_P(LateAnswer, TheEchoMayComeInFrontOfTheFirstAnswerOnceAndNothingElseMay) {
  const BurstCase& c = GetParam();
  sim::VirtualLine& line = platform_.Lines().AddLine(kPort);
  BurstPeer peer(line, c.answers);
  ASSERT_TRUE(SerialOpen(kPort, 115200, PortSettings::Boot));
  State().stateFlags = kStateBootOpen;
  State().owedEcho = c.owed;
  for (std::size_t i = 0; i < c.results.size(); ++i) {
    SCOPED_TRACE("status read " + std::to_string(i + 1));
    EXPECT_EQ(BootReadStatus(), c.results[i]);
    platform_.SleepMs(100);  // whatever else the answer brought has come
  }
  EXPECT_EQ(State().portOpen == 0, c.connectionEnds);
  EXPECT_EQ((State().stateFlags & kStateBootOpen) == 0, c.connectionEnds);
  EXPECT_EQ((State().stateFlags & kStateSyncFailed) != 0, c.connectionEnds);
  if (!c.connectionEnds) {
    EXPECT_EQ(State().owedEcho, 0) << "the echo is owed no more after the first answer";
  }
}

const BurstCase kBurstCases[] = {
    {"NothingInFront", 0, {Burst({0x80, 0x00})}, {0x80}, false},
    {"NothingInFrontWhileAnEchoIsOwed", 0xB3, {Burst({0x80, 0x0C}), Burst({0x80, 0x00})}, {0x80, 0x80}, false},
    {"TheOwedEchoInFrontOnce", 0xB3, {Burst({0xB3, 0x80, 0x0C}), Burst({0xB3, 0x80, 0x0C})}, {0x80, kNoStatus},
     false},
    // The split of a USB transfer: the echo and the first status byte in one
    // transfer, the second byte a moment later.
    {"EchoAndFirstByteThenTheSecondByteLater", 0xB3,
     {{{20'000, {0xB3, 0x80}}, {25'000, {0x0C}}}, Burst({0x80, 0x0C})}, {0x80, 0x80}, false},
    {"EchoAloneThenTheAnswer", 0xB3, {{{20'000, {0xB3}}, {36'000, {0x80, 0x0C}}}}, {0x80}, false},
    {"EchoThenEachByteInATransferOfItsOwn", 0xB3,
     {{{5'000, {0xB3}}, {21'000, {0x80}}, {37'000, {0x0C}}}}, {0x80}, false},
    // Once an answer has come without it, the echo is overdue: a byte of
    // its value in front of an answer, however the transfers fall, is never
    // taken for a status (0xB3 would read as ready with both error bits).
    {"TheEchoBeyondItsToleranceIsNeverAStatus", 0xB3,
     {Burst({0x80, 0x0C}), {{20'000, {0xB3, 0x80}}, {30'000, {0x0C}}}, Burst({0x80, 0x0C})},
     {0x80, kNoStatus, 0x80}, false},
    {"TheEchosValueAloneIsNeverAStatus", 0xB3, {Burst({0xB3, 0x0C}), Burst({0x80, 0x0C})}, {kNoStatus, 0x80},
     false},
    // A device that sends its echo late of its own accord: behind the first
    // answer it is out of step too.
    {"TheEchoBehindTheFirstAnswer", 0xB3, {{{20'000, {0x80, 0x0C}}, {30'000, {0xB3}}}, Burst({0x80, 0x0C})},
     {kNoStatus, 0x80}, false},
    {"AWrongEchoInFront", 0xB3, {Burst({0x4C, 0x80, 0x0C})}, {kNoStatus}, true},
    {"AWrongEchoInFrontInATransferOfItsOwn", 0xB3, {{{20'000, {0x4C, 0x80}}, {40'000, {0x0C}}}}, {kNoStatus},
     true},
    {"AByteInFrontWithNoEchoOwed", 0, {Burst({0x80, 0x80, 0x0C})}, {kNoStatus}, false},
    {"TwoBytesInFront", 0xB3, {Burst({0xB3, 0xB3, 0x80, 0x0C})}, {kNoStatus}, false},
};

INSTANTIATE_TEST_SUITE_P(Bursts, LateAnswer, ::testing::ValuesIn(kBurstCases),
                         [](const auto& info) { return info.param.name; });

// In a ready wait, a late echo beyond its tolerance is settled and the
// status asked again: the wait ends on a fresh answer, and the echo never
// reads as the ready status with the erase error bit it looks like.
TEST_F(LateAnswerInAWait, ALateEchoIsNeverTakenForAStatus) {
  sim::VirtualLine& line = platform_.Lines().AddLine(kPort);
  BurstPeer peer(line, {Burst({0x80, 0x0C}), {{20'000, {0xB3, 0x80}}, {30'000, {0x0C}}}, Burst({0x80, 0x0C})});
  ASSERT_TRUE(SerialOpen(kPort, 115200, PortSettings::Boot));
  State().stateFlags = kStateBootOpen;
  State().owedEcho = 0xB3;
  ASSERT_EQ(BootWaitReady(), BootVerdict::kOk);
  EXPECT_EQ(BootWaitReady(), BootVerdict::kOk);
  EXPECT_EQ(State().statusByte1, 0x80) << "the fresh answer, not the echo";
  EXPECT_EQ(State().statusByte2, 0x0C);
  const std::vector<std::uint8_t> written = line.HostWrittenBytes();
  EXPECT_EQ(std::count(written.begin(), written.end(), kCmdReadStatus), 3);
}

// A line whose answers stay out of step ends the wait with kOutOfStep.
TEST_F(LateAnswerInAWait, AnswersThatStayOutOfStepEndIt) {
  sim::VirtualLine& line = platform_.Lines().AddLine(kPort);
  std::vector<Answer> answers(kMaxOutOfStepAnswers, Burst({0x80, 0x0C, 0x80}));
  BurstPeer peer(line, answers);
  ASSERT_TRUE(SerialOpen(kPort, 115200, PortSettings::Boot));
  State().stateFlags = kStateBootOpen;
  EXPECT_EQ(BootWaitReady(), BootVerdict::kOutOfStep);
  EXPECT_EQ(State().statusByte1, 0);
}

}  // namespace
}  // namespace quillon::testing
