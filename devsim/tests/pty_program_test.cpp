// vintrax-devsim in real time: start the program, open its link as a serial
// port with termios, talk to the device, stop it with signals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "devsim_program.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

std::int64_t NowMs() { return devsim::testing::SteadyNowMs(); }
std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

using Program = devsim::testing::ScratchDevsim;

// The host end: the link opened as a serial port, raw 8N1.
class Port {
 public:
  Port(const std::string& path, speed_t speed) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    if (!fd_.Valid()) return;
    SetSpeed(speed);
    tcflush(fd_.Get(), TCIOFLUSH);
  }
  bool Ok() const { return fd_.Valid(); }
  int Fd() const { return fd_.Get(); }

  void SetSpeed(speed_t speed) {
    termios tio{};
    tcgetattr(fd_.Get(), &tio);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tcsetattr(fd_.Get(), TCSANOW, &tio);
  }
  void Send(const Bytes& bytes) const {
    tcflush(fd_.Get(), TCIFLUSH);
    ASSERT_EQ(write(fd_.Get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void Purge() const { tcflush(fd_.Get(), TCIOFLUSH); }
  struct Read {
    std::int64_t atUs;  // when the read returned
    std::size_t total;  // bytes come by then
  };
  // Up to `n` bytes, waiting at most `timeoutMs`.
  Bytes Receive(std::size_t n, int timeoutMs) const {
    std::vector<Read> reads;
    return ReceiveReads(n, timeoutMs, reads);
  }
  // Status reads until one says ready (or `limitMs` passed); the last status.
  Bytes WaitReady(int limitMs) const {
    const std::int64_t deadline = NowMs() + limitMs;
    Bytes status;
    do {
      status = Exchange({0x70}, 2, 1000);
    } while (status.size() == 2 && (status[0] & 0x80) == 0 && NowMs() < deadline);
    return status;
  }
  // Like Receive; also tells of each read that brought bytes.
  Bytes ReceiveReads(std::size_t n, int timeoutMs, std::vector<Read>& reads) const {
    Bytes bytes;
    reads.clear();
    const std::int64_t deadline = NowMs() + timeoutMs;
    while (bytes.size() < n) {
      const std::int64_t left = deadline - NowMs();
      if (left <= 0) break;
      pollfd fd{fd_.Get(), POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
      std::uint8_t buffer[2048];
      const ssize_t got = read(fd_.Get(), buffer, std::min(sizeof buffer, n - bytes.size()));
      if (got <= 0) continue;
      bytes.insert(bytes.end(), buffer, buffer + got);
      reads.push_back({NowUs(), bytes.size()});
    }
    return bytes;
  }
  Bytes Exchange(const Bytes& bytes, std::size_t n, int timeoutMs) const {
    Send(bytes);
    return Receive(n, timeoutMs);
  }

 private:
  quillon::UniqueFd fd_;
};

Bytes ReadFile(const std::string& path) { return devsim::testing::ReadWholeFile(path); }

TEST(DevsimProgram, ApplicationAnswersThroughThePtyAndTheFlashIsDumpedAtExit) {
  Program program("application");
  const std::string flashOut = program.PathOf("flash.bin");
  ASSERT_TRUE(program.Start({"--flash-out", flashOut}));
  ASSERT_TRUE(fs::is_symlink(program.Link()));
  {
    Port port(program.Link(), B38400);
    ASSERT_TRUE(port.Ok());
    const Bytes answer = port.Exchange(Text("A"), 16, 2000);
    EXPECT_EQ(std::string(answer.begin(), answer.end()).substr(0, 8), "COMMAND:");

    const Bytes block = port.Exchange(Text("*para:bin?\r"), 1024, 3000);
    ASSERT_EQ(block.size(), 1024u);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 22), "DEVSIM PARAMETER BLOCK");
    unsigned sum = 0;
    for (std::size_t i = 0; i < 1022; ++i) sum += block[i];
    EXPECT_EQ(sum & 0xFFFF, static_cast<unsigned>(block[1022] | (block[1023] << 8)));
  }
  EXPECT_EQ(program.Stop(), 0);
  EXPECT_EQ(ReadFile(flashOut), Bytes(0x80000, 0xFF));  // M16C/62P, blank
  EXPECT_FALSE(fs::exists(fs::symlink_status(program.Link())));
}

TEST(DevsimProgram, ApplicationIgnoresAProbeAtAnotherSpeed) {
  Program program("speed");
  ASSERT_TRUE(program.Start({"--app-baud", "115200"}));
  Port port(program.Link(), B38400);
  ASSERT_TRUE(port.Ok());
  EXPECT_TRUE(port.Exchange(Text("A"), 16, 300).empty());
  port.SetSpeed(B115200);
  const Bytes answer = port.Exchange(Text("A"), 16, 2000);
  EXPECT_EQ(std::string(answer.begin(), answer.end()), "COMMAND: ready\r\n");
  EXPECT_EQ(program.Stop(), 0);
}

// A purge of the host's output drops what has not begun to go out, beyond
// the UART's FIFO: the device hears only the padding in front of the
// command and does not answer.
TEST(DevsimProgram, HostPurgeDropsBytesNotYetOnTheWire) {
  Program program("purge");
  ASSERT_TRUE(program.Start({"--app-baud", "300"}));
  Port port(program.Link(), B300);
  ASSERT_TRUE(port.Ok());
  port.Send(Text(std::string(24, 'X') + "*para:bin?\r"));  // 35 bytes, 1.2 s on the wire at 300 baud
  const std::int64_t sent = NowMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the first byte or two out
  port.Purge();
  // The byte on the wire and 16 in the FIFO behind it go on: the command
  // is cut unless the purge came after the 7th byte had begun.
  if (NowMs() - sent > 200) GTEST_SKIP() << "the purge came too late to leave part of the command unsent";
  EXPECT_TRUE(port.Receive(1024, 600).empty());
  port.Send(Text("\r"));  // ends whatever the device made of the remains
  const Bytes answer = port.Exchange(Text("A"), 16, 3000);
  EXPECT_EQ(std::string(answer.begin(), answer.end()), "COMMAND: ready\r\n");
  EXPECT_EQ(program.Stop(), 0);
}

TEST(DevsimProgram, BootLoaderProgramsAPageAndSigusr1WritesTheFlash) {
  Program program("boot");
  const std::string flashOut = program.PathOf("flash.bin");
  const std::string trace = program.PathOf("trace.txt");
  ASSERT_TRUE(program.Start({"--processor", "5", "--start-in-boot", "--id-code", "0102030405060A", "--flash-out",
                             flashOut, "--trace", trace}));
  Port port(program.Link(), B19200);
  ASSERT_TRUE(port.Ok());
  // Three synchronisation bytes, then the one 0xB0 answer (waited for as long
  // as a loaded machine may need).
  port.Purge();
  for (std::uint8_t sync : {0xB0, 0x00, 0x00}) {
    ASSERT_EQ(write(port.Fd(), &sync, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(port.Receive(1, 1000), Bytes{0xB0});
  EXPECT_EQ(port.Exchange({0xB3}, 1, 1000), Bytes{0xB3});
  port.SetSpeed(B115200);
  EXPECT_EQ(port.Exchange({0xB3}, 1, 1000), Bytes{0xB3});
  EXPECT_EQ(port.Exchange({0x70}, 2, 1000), (Bytes{0x80, 0x00}));
  port.Send({0xF5, 0xDF, 0xFF, 0x0F, 0x07, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0A});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(port.Exchange({0x70}, 2, 1000), (Bytes{0x80, 0x0C}));

  Bytes page(256);
  for (int i = 0; i < 256; ++i) page[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i ^ 0x3C);
  Bytes command = {0x41, 0x00, 0x0F};
  command.insert(command.end(), page.begin(), page.end());
  port.Send(command);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(port.WaitReady(2000), (Bytes{0x80, 0x0C}));
  EXPECT_EQ(port.Exchange({0xFF, 0x00, 0x0F}, 256, 2000), page);

  program.Signal(SIGUSR1);
  Bytes flash;
  const std::int64_t deadline = NowMs() + 3000;
  while (flash.size() != 0x10000 && NowMs() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flash = ReadFile(flashOut);
  }
  ASSERT_EQ(flash.size(), 0x10000u);  // M16C/26: 64 KiB
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 256), page);
  EXPECT_EQ(flash[0xFFDF], 0x01);  // the ID code given on the command line
  EXPECT_EQ(flash[0xFFFB], 0x0A);
  EXPECT_EQ(program.Stop(), 0);

  const Bytes text = ReadFile(trace);
  const std::string log(text.begin(), text.end());
  EXPECT_NE(log.find("F5 DF FF 0F 07 ** ** ** ** ** ** **"), std::string::npos) << log;
  EXPECT_NE(log.find("ID check addr=0FFFDF, 7 code bytes: accepted"), std::string::npos) << log;
  EXPECT_EQ(log.find("01 02 03 04 05 06 0A"), std::string::npos) << "the ID code is not traced";
  EXPECT_NE(log.find("speed now 115200 baud"), std::string::npos) << log;
}

// Three synchronisation bytes at the port's speed, then the one 0xB0 answer.
void Synchronise(const Port& port) {
  port.Purge();
  for (std::uint8_t sync : {0xB0, 0x00, 0x00}) {
    ASSERT_EQ(write(port.Fd(), &sync, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(port.Receive(1, 1000), Bytes{0xB0});
}

// Synchronised at 19200, then switched to 115200.
void OpenBootLink(Port& port) {
  Synchronise(port);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(port.Exchange({0xB3}, 1, 1000), Bytes{0xB3});
  port.SetSpeed(B115200);
  ASSERT_EQ(port.Exchange({0xB3}, 1, 1000), Bytes{0xB3});
}

// With --latency-ms the adapter holds the device's bytes until 62 of them
// wait or its timer runs out, the latency after the oldest: a status answer
// never comes sooner than the latency, and a page comes in whole packets as
// they fill, its last 8 bytes the latency after them.
TEST(DevsimProgram, WithALatencyTheAdapterHoldsBytesUntilAPacketIsFullOrItsTimerRunsOut) {
  constexpr std::int64_t kLatencyUs = 16'000;
  constexpr std::int64_t kByteUs = 87;  // at 115200
  Program program("latency");
  ASSERT_TRUE(program.Start({"--start-in-boot", "--latency-ms", std::to_string(kLatencyUs / 1000)}));
  Port port(program.Link(), B19200);
  ASSERT_TRUE(port.Ok());
  OpenBootLink(port);
  if (::testing::Test::HasFatalFailure()) return;

  std::vector<std::int64_t> took;
  for (int i = 0; i < 7; ++i) {
    const std::int64_t sent = NowUs();
    ASSERT_EQ(port.Exchange({0x70}, 2, 1000), (Bytes{0x80, 0x00}));
    took.push_back(NowUs() - sent);
  }
  std::sort(took.begin(), took.end());
  EXPECT_GE(took.front(), kLatencyUs) << "a status read takes well under a millisecond without the adapter";
  EXPECT_LE(took[took.size() / 2], 3 * kLatencyUs);

  port.Send({0xF5, 0xDF, 0xFF, 0x0F, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // a blank part's code
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(port.Exchange({0x70}, 2, 1000), (Bytes{0x80, 0x0C}));
  const std::int64_t sent = NowUs();
  port.Send({0xFF, 0x00, 0x0F});
  std::vector<Port::Read> reads;
  ASSERT_EQ(port.ReceiveReads(256, 2000, reads), Bytes(256, 0xFF));
  // The command and the first packet take 65 byte times on the wire; the
  // last 8 bytes wait the latency after the 249th arrived.
  EXPECT_GE(reads.front().atUs - sent, 65 * kByteUs);
  EXPECT_GE(reads.back().atUs - sent, 252 * kByteUs + kLatencyUs);
  EXPECT_LE(reads.back().atUs - sent, 1'000'000);
  for (const Port::Read& read : reads) {
    EXPECT_TRUE(read.total % 62 == 0 || read.total == 256) << read.total << " bytes come: not whole packets";
  }
  EXPECT_EQ(program.Stop(), 0);
}

TEST(DevsimProgram, WithSyncAnswersOnceAFurtherSynchronisationByteGetsNoAnswer) {
  Program program("sync-once");
  ASSERT_TRUE(program.Start({"--start-in-boot", "--sync-answers", "once"}));
  Port port(program.Link(), B19200);
  ASSERT_TRUE(port.Ok());
  Synchronise(port);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_TRUE(port.Exchange({0x00}, 1, 300).empty());
  EXPECT_EQ(port.Exchange({0xB3}, 1, 1000), Bytes{0xB3});
  EXPECT_EQ(program.Stop(), 0);
}

}  // namespace
