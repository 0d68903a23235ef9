// The library's serial primitives on the virtual platform: the read rule, the
// pending count, purge and the closed slot, with exact virtual timings; and a
// multi-second exchange that runs in a moment of real time.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "serial_port.h"
#include "support/library_state_fixture.h"

namespace quillon::testing {
namespace {

// A far end that records what it receives and runs a reaction per byte.
class RecordingPeer : public sim::LinePeer {
 public:
  // Attaches itself to the line for as long as it lives. The line holds a bare pointer to the
  // peer, so the destructor has to take it back before the object goes away.
  explicit RecordingPeer(sim::VirtualLine& line) : line_(line) { line.Attach(this); }
  ~RecordingPeer() override { line_.Attach(nullptr); }

  void OnHostByte(std::uint8_t byte, int hostBaud) override {
    received.push_back(byte);
    arrivalUs.push_back(line_.Clock().NowUs());
    // The byte is recorded before the reaction runs, so a reaction already finds it in `received`.
    // An empty std::function would throw when called, hence the test.
    if (onByte) onByte(byte, hostBaud);
  }
  void Send(const std::string& text, int baud) {
    line_.SendToHost(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), baud);
  }
  void Send(std::size_t count, std::uint8_t value, int baud) {
    const std::vector<std::uint8_t> bytes(count, value);
    line_.SendToHost(bytes, baud);
  }

  std::vector<std::uint8_t> received;
  std::vector<std::uint64_t> arrivalUs;
  std::function<void(std::uint8_t, int)> onByte;

 private:
  sim::VirtualLine& line_;
};

// Port 3 with a recording far end. gtest builds a new fixture for each test, which matters because
// several tests compare the clock with absolute values counted from zero.
class SerialOnVirtualLine : public LibraryTest {
 protected:
  sim::VirtualLine& line_ = platform_.Lines().AddLine(3);
  // Declared after `line_` because it is built from it. Members are destroyed in reverse order,
  // and the base class with `platform_` goes last, so the peer can still detach from a living
  // line.
  RecordingPeer peer_{line_};
  sim::VirtualClock& clock_ = platform_.Clock();

  // Polls the pending count with 1 ms sleeps until `windowMs` have passed
  // since `startMs`, and returns the count taken at the window's end.
  std::size_t PendingAfterWindow(std::uint32_t startMs, std::uint32_t windowMs, std::size_t cap) {
    // The unsigned 32-bit difference stays right when the millisecond counter wraps: from
    // 0xFFFFFFF0 to 0x10 it gives 0x20, that is 32 ms.
    while (static_cast<std::uint32_t>(platform_.NowMs() - startMs) < windowMs) {
      SerialPending(cap);
      // Counting takes no virtual time, so this sleep is what moves the clock and ends the loop.
      platform_.SleepMs(1);
    }
    return SerialPending(cap);
  }
};

TEST_F(SerialOnVirtualLine, FullReadReturnsWhenTheLastByteArrives) {
  ASSERT_TRUE(SerialOpen(3, 115200, PortSettings::Boot));
  peer_.Send(256, 0x42, 115200);
  std::uint8_t buffer[256];
  EXPECT_EQ(SerialRead(buffer, 256), 256u);
  // 256 bytes of 10 bits at 115200 baud: the read ends with the last one.
  EXPECT_EQ(clock_.NowUs(), 256 * sim::ByteTimeUs(115200));
}

TEST_F(SerialOnVirtualLine, ShortReadReturnsAfterOneSecondPlusOneMillisecondPerByte) {
  ASSERT_TRUE(SerialOpen(3, 115200, PortSettings::Boot));
  peer_.Send(100, 0x42, 115200);
  std::uint8_t buffer[256];
  EXPECT_EQ(SerialRead(buffer, 256), 100u);
  // The time-out follows the bytes asked for, not those received: 1000 ms + 256 * 1 ms = 1256 ms.
  // The 100 bytes themselves need less than 9 ms on the wire.
  EXPECT_EQ(clock_.NowUs(), 1256u * 1000);
  EXPECT_EQ(SerialRead(buffer, 0), 0u);
  EXPECT_EQ(clock_.NowUs(), 1256u * 1000) << "an empty read returns at once";
}

TEST_F(SerialOnVirtualLine, MultiSecondExchangeRunsOnTheVirtualClock) {
  // The far end answers "A" only after 1.5 s; the host waits out a 2 s window
  // and then a read that times out, as the protocol's slowest exchanges do.
  peer_.onByte = [this](std::uint8_t byte, int baud) {
    // The lambda runs later from the clock, while the host sleeps, so `baud` is captured by value.
    // Answering at the host's own speed keeps the text from arriving garbled.
    if (byte == 'A') clock_.ScheduleIn(1'500'000, [this, baud] { peer_.Send("COMMAND: ready\r\n", baud); });
  };
  const auto realStart = std::chrono::steady_clock::now();
  ASSERT_TRUE(SerialOpen(3, 38400, PortSettings::Application));
  // The 1 is a success status and not a byte count; writes of 100 or 1000 bytes return 1 as well.
  ASSERT_EQ(SerialWrite(reinterpret_cast<const std::uint8_t*>("A"), 1), 1);
  const std::uint32_t start = platform_.NowMs();
  const std::size_t count = PendingAfterWindow(start, 2000, 1024);
  // The answer is 16 characters long. It starts at 1500 ms and takes about 4 ms at 38400 baud,
  // well inside the window of 2000 ms.
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(platform_.NowMs() - start, 2000u);
  std::uint8_t answer[64];
  ASSERT_EQ(SerialRead(answer, count), count);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), count), "COMMAND: ready\r\n");
  EXPECT_EQ(SerialRead(answer, 10), 0u);
  // 2000 ms of window, no time for reading the 16 bytes already waiting, then 1000 + 10 * 1 ms for
  // the read that gets nothing.
  EXPECT_EQ(platform_.NowMs() - start, 3010u);
  const auto realMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - realStart).count();
  // Real time is only recorded and never compared, so a slow machine cannot fail the test.
  RecordProperty("real_ms", std::to_string(realMs));
  std::printf("3010 virtual ms took %.2f real ms\n", realMs);
}

TEST_F(SerialOnVirtualLine, PendingIsCappedAndNeverWaits) {
  ASSERT_TRUE(SerialOpen(3, 921600, PortSettings::Application));
  EXPECT_EQ(SerialPending(1024), 0u);
  peer_.Send(5, 0x11, 921600);
  // Five bytes at 921600 baud need about 54 us, so 1 ms is ample.
  platform_.SleepMs(1);
  EXPECT_EQ(SerialPending(1), 1u);
  EXPECT_EQ(SerialPending(1024), 5u);
  peer_.Send(1995, 0x22, 921600);
  platform_.SleepMs(100);
  const std::uint64_t before = clock_.NowUs();
  EXPECT_EQ(SerialPending(1024), 1024u);
  // The 5 bytes from before are still there, since counting consumes nothing: 5 + 1995 = 2000.
  EXPECT_EQ(SerialPending(4096), 2000u);
  EXPECT_EQ(clock_.NowUs(), before);
}

// Bytes of a write that its time-out cut short, beyond those in the UART.
std::size_t BytesThatSurviveAPurgeAt(std::uint64_t purgeUs, int baud) {
  const std::uint64_t byteUs = sim::ByteTimeUs(baud);
  // Finds the smallest count whose wire time reaches the purge plus a full UART, so a byte cut in
  // the middle counts whole. With 260 us per byte and a purge at 100000 us, that is 385 bytes plus
  // the UART's.
  std::size_t started = 0;
  while (started * byteUs < purgeUs + sim::kUartFifoBytes * byteUs) ++started;
  return started;
}

TEST_F(SerialOnVirtualLine, WritesReturnWhenTheRestFitsTheUart) {
  ASSERT_TRUE(SerialOpen(3, 9600, PortSettings::Application));
  const std::vector<std::uint8_t> data(100, 0x44);
  ASSERT_EQ(SerialWrite(data.data(), data.size()), 1);
  // The write does not wait for the last kUartFifoBytes bytes, which the UART sends on its own
  // after the return.
  EXPECT_EQ(clock_.NowUs(), (100 - sim::kUartFifoBytes) * sim::ByteTimeUs(9600));
}

// The boot settings' write time-out: 100 ms at 38400 baud and above, and room
// for the wire time of the bytes below, so that a page leaves whole.
struct BootWriteCase {
  int baud;
  std::size_t bytes;
  std::uint64_t returnsAfterUs;
};

TEST_F(SerialOnVirtualLine, BootWritesGiveUpAfterTheirTimeOutAtTheLineSpeed) {
  // At 9600 and 19200 baud the time-out is longer than the page needs, so the expected return is
  // the moment the remainder fits the UART.
  const std::uint64_t wholeAt9600 = (256 - sim::kUartFifoBytes) * sim::ByteTimeUs(9600);
  const std::uint64_t wholeAt19200 = (256 - sim::kUartFifoBytes) * sim::ByteTimeUs(19200);
  // The two faster cases each carry about 260 ms of wire time, far more than 100 ms, so there the
  // time-out decides.
  for (const BootWriteCase& c : {BootWriteCase{9600, 256, wholeAt9600}, BootWriteCase{19200, 256, wholeAt19200},
                                 BootWriteCase{38400, 1000, 100'000}, BootWriteCase{115200, 3000, 100'000}}) {
    ASSERT_TRUE(SerialOpen(3, c.baud, PortSettings::Boot));
    const std::uint64_t start = clock_.NowUs();
    const std::vector<std::uint8_t> data(c.bytes, 0x55);
    ASSERT_EQ(SerialWrite(data.data(), data.size()), 1) << "a write cut short still succeeds";
    EXPECT_EQ(clock_.NowUs() - start, c.returnsAfterUs) << c.baud << " baud, " << c.bytes << " bytes";
    // Drops the unsent rest, and the pause lets the UART run empty, so that no case slows the next
    // one. The start time is taken anew in each round.
    SerialClose(true);
    platform_.SleepMs(1000);
  }
  EXPECT_EQ(BootWriteTimeoutMsFor(9600, 256), 100u + 2 * 256) << "about twice the wire time, and more";
  // Milliseconds times 1000, to compare with byte times in microseconds.
  EXPECT_GT(BootWriteTimeoutMsFor(9600, 259) * 1000, 2 * 259 * sim::ByteTimeUs(9600));
  EXPECT_GT(BootWriteTimeoutMsFor(19200, 259) * 1000, 259 * sim::ByteTimeUs(19200) + 100'000);
  EXPECT_EQ(BootWriteTimeoutMsFor(38400, 259), 100u);
}

TEST_F(SerialOnVirtualLine, PurgeDropsWaitingInputAndWhatTheDriverStillHolds) {
  ASSERT_TRUE(SerialOpen(3, 38400, PortSettings::Boot));
  peer_.Send(10, 0x33, 38400);
  platform_.SleepMs(50);
  ASSERT_GT(SerialPending(1024), 0u);
  const std::uint64_t start = clock_.NowUs();
  const std::vector<std::uint8_t> data(1000, 0x44);  // about 260 ms of wire time
  ASSERT_EQ(SerialWrite(data.data(), data.size()), 1);
  ASSERT_TRUE(SerialPurge());
  EXPECT_EQ(SerialPending(1024), 0u);
  // Longer than the 260 ms all 1000 bytes would need, so bytes that a purge failed to drop would
  // show up in the count.
  platform_.SleepMs(500);
  // Taking the 500 ms sleep off again leaves the time from the start of the write to the purge.
  EXPECT_EQ(peer_.received.size(), BytesThatSurviveAPurgeAt(clock_.NowUs() - start - 500'000, 38400))
      << "what was on the wire or in the UART got through, the rest was dropped";
  EXPECT_LT(peer_.received.size(), data.size());
  EXPECT_EQ(SerialPending(1024), 0u);
}

TEST_F(SerialOnVirtualLine, ABurstDeliveredAtOnceWaitsWholeUntilReadOrPurged) {
  const std::uint8_t burst[] = {0x80, 0x0C, 0xB3};
  line_.DeliverToHost(burst, sizeof burst);  // port closed: lost
  ASSERT_TRUE(SerialOpen(3, 115200, PortSettings::Boot));
  EXPECT_EQ(SerialPending(16), 0u);
  const std::uint64_t start = clock_.NowUs();
  line_.DeliverToHost(burst, sizeof burst);
  EXPECT_EQ(SerialPending(16), 3u) << "no wire time: the whole burst at once";
  // Room for two of the three bytes, so one is left for the purge below to remove.
  std::uint8_t got[2] = {};
  ASSERT_EQ(SerialRead(got, 2), 2u);
  EXPECT_EQ(got[0], 0x80);
  EXPECT_EQ(got[1], 0x0C);
  EXPECT_EQ(clock_.NowUs(), start);
  ASSERT_TRUE(SerialPurge());
  EXPECT_EQ(SerialPending(16), 0u) << "a purge takes what is left of it";
}

TEST_F(SerialOnVirtualLine, BytesAtAnotherSpeedArriveGarbled) {
  ASSERT_TRUE(SerialOpen(3, 19200, PortSettings::Boot));
  peer_.Send("\xB0", 9600);
  std::uint8_t byte = 0;
  ASSERT_EQ(SerialRead(&byte, 1), 1u);
  // Only the difference is checked; which wrong value arrives is left open.
  EXPECT_NE(byte, 0xB0);
  ASSERT_TRUE(SerialSetBaud(9600));
  EXPECT_EQ(line_.HostBaud(), 9600);
  peer_.Send("\xB0", 9600);
  ASSERT_EQ(SerialRead(&byte, 1), 1u);
  EXPECT_EQ(byte, 0xB0);
}

TEST_F(SerialOnVirtualLine, EveryPrimitiveFailsOnceThePortIsClosed) {
  ASSERT_TRUE(SerialOpen(3, 38400, PortSettings::Application));
  EXPECT_EQ(State().portOpen, 1);
  SerialClose(true);
  EXPECT_EQ(State().portOpen, 0);
  EXPECT_EQ(State().port, kNoPort);
  SerialClose(true);  // a second close does nothing
  std::uint8_t buffer[4] = {1, 2, 3, 4};
  EXPECT_FALSE(SerialPurge());
  EXPECT_FALSE(SerialSetBaud(9600));
  EXPECT_EQ(SerialWrite(buffer, 4), 0);
  EXPECT_EQ(SerialRead(buffer, 4), 0u);
  EXPECT_EQ(SerialPending(1024), 0u);
  EXPECT_EQ(clock_.NowUs(), 0u) << "a read on a closed port does not wait";
  // The primitives have to refuse by themselves, from the library's own state, before they reach
  // the platform. The second close is covered by this count too.
  EXPECT_EQ(platform_.Lines().CallsOnClosedHandles(), 0) << "the platform was called with a closed handle";
}

TEST_F(SerialOnVirtualLine, OpeningAgainClosesThePortStillOpen) {
  // `line_` is used again below, so adding a line must leave references to earlier ones valid.
  sim::VirtualLine& other = platform_.Lines().AddLine(7);
  ASSERT_TRUE(SerialOpen(3, 38400, PortSettings::Application));
  ASSERT_TRUE(SerialOpen(7, 115200, PortSettings::Boot));
  EXPECT_FALSE(line_.HostOpen());
  EXPECT_TRUE(other.HostOpen());
  EXPECT_EQ(other.HostSettings(), PortSettings::Boot);
  // A failed open leaves nothing open.
  EXPECT_FALSE(SerialOpen(9, 38400, PortSettings::Application));
  // The old port is closed before the new one is tried, so port 7 is lost even though port 9 has
  // no line and fails.
  EXPECT_FALSE(other.HostOpen());
  EXPECT_EQ(State().portOpen, 0);
  EXPECT_EQ(State().port, kNoPort);
}

TEST_F(SerialOnVirtualLine, CloseWithoutDiscardLetsTheLastBytesGoOut) {
  const std::vector<std::uint8_t> data(1000, 0x7F);  // more than a boot write waits for
  ASSERT_TRUE(SerialOpen(3, 38400, PortSettings::Boot));
  ASSERT_EQ(SerialWrite(data.data(), data.size()), 1);
  SerialClose(false);
  platform_.SleepMs(1000);
  EXPECT_EQ(peer_.received.size(), data.size());

  peer_.received.clear();
  ASSERT_TRUE(SerialOpen(3, 38400, PortSettings::Boot));
  ASSERT_EQ(SerialWrite(data.data(), data.size()), 1);
  SerialClose(true);
  platform_.SleepMs(1000);
  // The write gave up at 100 ms and the close followed at once, so 100000 us is the moment of the
  // purge.
  EXPECT_EQ(peer_.received.size(), BytesThatSurviveAPurgeAt(100'000, 38400)) << "a discarding close drops the rest";
}

}  // namespace
}  // namespace quillon::testing
