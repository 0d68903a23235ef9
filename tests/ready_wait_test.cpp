// The ready wait against boot loaders that are silent while busy, on the
// virtual clock. The device here numbers its answers: the second status
// byte of each answer is the number of the status command it answers (the
// first the host sent is 1). So the status the wait ends with tells exactly
// which request it was the answer to, and it must be the answer to the last
// request the host sent: never one that came late for an earlier one.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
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

// What the receiver keeps of the bytes that come while the device is busy.
enum class Keeps { kAll, kLastOne, kLastTwo, kNothing };

// A boot loader that answers nothing but status commands: after Busy(us) it
// reads nothing until that time has passed, then answers the status commands
// its receiver kept, each with {ready, its number}. Its answers reach the
// host through a USB serial adapter with `latencyUs`: everything it holds
// goes in one transfer, that long after the oldest byte arrived.
class NumberingDevice final : public sim::LinePeer {
 public:
  NumberingDevice(sim::VirtualLine& line, Keeps keeps, std::uint64_t latencyUs)
      : line_(line), keeps_(keeps), latencyUs_(latencyUs) {
    line_.Attach(this);
  }
  ~NumberingDevice() override { line_.Attach(nullptr); }

  void Busy(std::uint64_t us) {
    busyUntilUs_ = line_.Clock().NowUs() + us;
    line_.Clock().Schedule(busyUntilUs_, [this] { Done(); });
  }
  // Never ready again: silent for good.
  void Hang() {
    hung_ = true;
    busyUntilUs_ = UINT64_MAX;
  }
  std::uint8_t Received() const { return received_; }
  std::size_t AnswersSent() const { return answersSent_; }

  void OnHostByte(std::uint8_t byte, int) override {
    if (byte != kCmdReadStatus) return;
    const std::uint8_t number = ++received_;
    if (hung_ || line_.Clock().NowUs() < busyUntilUs_) {
      Keep(number);
      return;
    }
    Answer(number);
  }

 private:
  void Keep(std::uint8_t number) {
    kept_.push_back(number);
    const std::size_t room = keeps_ == Keeps::kAll       ? SIZE_MAX
                             : keeps_ == Keeps::kLastTwo ? 2
                             : keeps_ == Keeps::kLastOne ? 1
                                                         : 0;
    while (kept_.size() > room) kept_.pop_front();
  }
  void Done() {
    if (hung_) return;
    while (!kept_.empty()) {
      Answer(kept_.front());
      kept_.pop_front();
    }
  }
  void Answer(std::uint8_t number) {
    ++answersSent_;
    if (latencyUs_ == 0) {
      line_.SendToHost({0x80, number}, 115200);
      return;
    }
    held_.push_back(0x80);
    held_.push_back(number);
    if (held_.size() > 2) return;  // the timer already runs
    line_.Clock().ScheduleIn(latencyUs_, [this] {
      line_.DeliverToHost(held_.data(), held_.size());
      held_.clear();
    });
  }

  sim::VirtualLine& line_;
  Keeps keeps_;
  std::uint64_t latencyUs_;
  std::uint64_t busyUntilUs_ = 0;
  bool hung_ = false;
  std::uint8_t received_ = 0;
  std::size_t answersSent_ = 0;
  std::deque<std::uint8_t> kept_;
  std::vector<std::uint8_t> held_;
};

struct WaitCase {
  std::string name;
  Keeps keeps;
  std::uint32_t busyMs;
  std::uint32_t latencyMs;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class ReadyWait : public LibraryTest, public ::testing::WithParamInterface<WaitCase> {};
class ReadyWaitOnASilentDevice : public LibraryTest {};

TEST_P(ReadyWait, TheWaitEndsOnTheAnswerToItsLastRequestAndLeavesTheLineQuiet) {
  const WaitCase& c = GetParam();
  sim::VirtualLine& line = platform_.Lines().AddLine(kPort);
  NumberingDevice device(line, c.keeps, std::uint64_t{c.latencyMs} * 1000);
  ASSERT_TRUE(SerialOpen(kPort, 115200, PortSettings::Boot));
  State().stateFlags = kStateBootOpen;
  device.Busy(std::uint64_t{c.busyMs} * 1000);
  const std::uint32_t start = platform_.NowMs();
  ASSERT_EQ(BootWaitReady(), BootVerdict::kOk);
  const std::uint32_t waited = platform_.NowMs() - start;
  EXPECT_EQ(State().statusByte1, 0x80);
  EXPECT_EQ(State().statusByte2, device.Received()) << "the answer to request " << int{State().statusByte2}
                                                    << " was taken, the last of " << int{device.Received()};
  EXPECT_GE(waited, c.busyMs);
  // A device that keeps nothing answers the first request after the
  // operation, up to a second later; otherwise the wait ends within the
  // settling time, a fresh answer and the latency.
  const std::uint32_t slack = (c.keeps == Keeps::kNothing ? kAskAgainMs : 0) + kSettleMs + 2 * c.latencyMs + 20;
  EXPECT_LT(waited, c.busyMs + slack);
  const std::size_t answers = device.AnswersSent();
  platform_.SleepMs(500);
  EXPECT_EQ(SerialPending(64), 0u) << "nothing late is left on its way";
  EXPECT_EQ(device.AnswersSent(), answers);
}

std::vector<WaitCase> WaitCases() {
  std::vector<WaitCase> cases;
  const std::pair<const char*, Keeps> keeps[] = {
      {"KeepsAll", Keeps::kAll}, {"KeepsLastOne", Keeps::kLastOne}, {"KeepsLastTwo", Keeps::kLastTwo},
      {"KeepsNothing", Keeps::kNothing}};
  for (const auto& [keepName, keep] : keeps) {
    for (const std::uint32_t busy : {50u, 999u, 1003u, 1500u, 5000u, 10000u}) {
      for (const std::uint32_t latency : {0u, 16u, 40u}) {
        cases.push_back({std::string(keepName) + "_Busy" + std::to_string(busy) + "ms_Latency" +
                             std::to_string(latency) + "ms",
                         keep, busy, latency});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Devices, ReadyWait, ::testing::ValuesIn(WaitCases()),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

// A device that never answers again: the wait fails within its limit with
// kNoAnswer, and a later wait of the same connection does not wait the
// limit out again.
TEST_F(ReadyWaitOnASilentDevice, FailsWithinTheLimitAndOnlyOnce) {
  sim::VirtualLine& line = platform_.Lines().AddLine(kPort);
  NumberingDevice device(line, Keeps::kAll, 0);
  ASSERT_TRUE(SerialOpen(kPort, 115200, PortSettings::Boot));
  State().stateFlags = kStateBootOpen;
  State().statusByte1 = 0x80;
  device.Hang();
  std::uint32_t start = platform_.NowMs();
  EXPECT_EQ(BootWaitReady(), BootVerdict::kNoAnswer);
  EXPECT_GE(platform_.NowMs() - start, kReadyWaitLimitMs);
  EXPECT_LT(platform_.NowMs() - start, kReadyWaitLimitMs + kAskAgainMs + 10);
  EXPECT_GE(device.Received(), 25) << "asked again about once a second";
  EXPECT_EQ(State().statusByte1, 0x80) << "no status was taken";
  start = platform_.NowMs();
  EXPECT_EQ(BootWaitReady(), BootVerdict::kNoAnswer);
  EXPECT_LT(platform_.NowMs() - start, 1100u) << "one read, not the limit again";
}

// A stop asked while the device is silent ends the wait before the next
// request: the device finishes what it does before it reads the line, so
// nothing of the library's is cut short. A device that answers is waited
// for whatever the stop says.
TEST_F(ReadyWaitOnASilentDevice, AStopEndsTheWaitBeforeItAsksAgain) {
  sim::VirtualLine& line = platform_.Lines().AddLine(kPort);
  NumberingDevice device(line, Keeps::kAll, 0);
  ASSERT_TRUE(SerialOpen(kPort, 115200, PortSettings::Boot));
  State().stateFlags = kStateBootOpen;
  device.Busy(10'000'000);
  platform_.Clock().ScheduleIn(4'500'000, [this] { platform_.RequestStop(); });
  EXPECT_EQ(BootWaitReady(), BootVerdict::kStopped);
  EXPECT_LT(platform_.NowMs(), 4'500u + kAskAgainMs + 10) << "at the next request it would have sent";
  EXPECT_FALSE(State().deviceSilent);
  platform_.RequestStop(false);
  device.Busy(0);
  platform_.SleepMs(100);
  line.ClearLog();
  platform_.RequestStop();
  EXPECT_EQ(BootWaitReady(), BootVerdict::kOk) << "an answering device is waited for";
}

}  // namespace
}  // namespace quillon::testing
