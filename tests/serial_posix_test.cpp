// The termios serial device in real time, through a pseudo-terminal pair.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "port_names.h"
#include "pty_pair.h"
#include "serial_backend.h"
#include "serial_port.h"
#include "support/library_state_fixture.h"
#include "support/temp_path.h"

namespace quillon::testing {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr int kPort = 21;

class PosixSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLibraryState();
    UsePlatform(nullptr);
    setenv("QUILLON_COM21", pty_.SlavePath().c_str(), 1);
  }
  void TearDown() override {
    SerialClose(true);
    unsetenv("QUILLON_COM21");
    ResetLibraryState();
  }

  // Waits until `count` bytes are waiting, or a second has passed.
  std::size_t WaitPending(std::size_t count, std::size_t cap) {
    const auto start = Clock::now();
    while (SerialPending(cap) < count && MsSince(start) < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return SerialPending(cap);
  }

  PtyPair pty_;
};

// The exports' session opens for a port number what port_names gives.
TEST(PosixSerialNames, PortNumberMapsToEnvironmentOrTtyS) {
  unsetenv("QUILLON_COM12");
  EXPECT_EQ(SlotDevicePath(State(), 1), "/dev/ttyS0");
  EXPECT_EQ(SlotDevicePath(State(), 12), "/dev/ttyS11");
  setenv("QUILLON_COM12", "/dev/ttyUSB0", 1);
  EXPECT_EQ(SlotDevicePath(State(), 12), "/dev/ttyUSB0");
  EXPECT_EQ(SlotDevicePath(State(), 1), "/dev/ttyS0");
  unsetenv("QUILLON_COM12");
}

// An empty QUILLON_COM<n> names no path: the library opens /dev/ttyS<n-1>,
// while the variable still counts as set for the console's numbering.
TEST(PosixSerialNames, EmptyVariableFallsBackToTtySAndStaysSet) {
  setenv("QUILLON_COM14", "", 1);
  EXPECT_EQ(PortDevicePath(14), "/dev/ttyS13");
  EXPECT_EQ(SlotDevicePath(State(), 14), "/dev/ttyS13");
  ASSERT_NE(PortPathSetting(14), nullptr);
  EXPECT_EQ(PortPathVariable(14), "QUILLON_COM14");
  EXPECT_EQ(PortDisplayName(14), "COM14");
  unsetenv("QUILLON_COM14");
  EXPECT_EQ(PortPathSetting(14), nullptr);
}

// A pseudo-terminal named by QUILLON_COM<n> is found among the ports that
// open now, and not while the library holds it.
TEST(PosixSerialNames, OpenablePortsFindANamedTerminalThatNobodyHolds) {
  ResetLibraryState();
  PtyPair pty;
  setenv("QUILLON_COM23", pty.SlavePath().c_str(), 1);
  const std::vector<int> free = OpenablePortNumbers();
  EXPECT_NE(std::find(free.begin(), free.end(), 23), free.end());
  ASSERT_TRUE(SerialOpen(23, 9600, PortSettings::Application));
  const std::vector<int> held = OpenablePortNumbers();
  EXPECT_EQ(std::find(held.begin(), held.end(), 23), held.end());
  SerialClose(true);
  unsetenv("QUILLON_COM23");
  ResetLibraryState();
  EXPECT_FALSE(PortOpensNow("/dev/null")) << "no terminal";
}

TEST_F(PosixSerial, OpensTheLinkedPortWithRawEightNOneAndNoFlowControl) {
  ASSERT_TRUE(SerialOpen(kPort, 38400, PortSettings::Application));
  EXPECT_EQ(State().portOpen, 1);
  EXPECT_EQ(pty_.HostBaud(), 38400);
  termios tio{};
  ASSERT_EQ(tcgetattr(pty_.Master(), &tio), 0);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(tio.c_cflag & (CREAD | CLOCAL), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);

  // Binary passes unchanged both ways.
  const std::uint8_t binary[] = {0x00, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F, 0xFF};
  ASSERT_EQ(SerialWrite(binary, sizeof binary), 1);
  EXPECT_EQ(pty_.Receive(sizeof binary, 1000), std::vector<std::uint8_t>(binary, binary + sizeof binary));
  pty_.Send({binary, binary + sizeof binary});
  std::uint8_t back[sizeof binary] = {};
  ASSERT_EQ(SerialRead(back, sizeof back), sizeof back);
  EXPECT_EQ(std::memcmp(back, binary, sizeof binary), 0);
}

TEST_F(PosixSerial, OpenFailsCleanlyWithoutADevice) {
  setenv("QUILLON_COM21", "/nonexistent/tty", 1);
  EXPECT_FALSE(SerialOpen(kPort, 38400, PortSettings::Application));
  EXPECT_EQ(State().portOpen, 0);
  EXPECT_EQ(State().port, kNoPort);

  // A file that is no terminal cannot take line settings: no port either.
  const std::string plain = UniqueTempPath("not_a_tty");
  std::ofstream(plain) << "x";
  setenv("QUILLON_COM21", plain.c_str(), 1);
  EXPECT_FALSE(SerialOpen(kPort, 38400, PortSettings::Application));
  EXPECT_EQ(State().port, kNoPort);

  // A speed the line cannot take fails the open too.
  setenv("QUILLON_COM21", pty_.SlavePath().c_str(), 1);
  EXPECT_FALSE(SerialOpen(kPort, 12345, PortSettings::Boot));
  EXPECT_EQ(State().portOpen, 0);
  EXPECT_TRUE(SerialOpen(kPort, 9600, PortSettings::Boot)) << "the failed open left the port in use";
}

// Exclusive mode belongs to the terminal: an open that fails after taking it
// must give it back, or nobody but root could open the port again. Root is
// not held by exclusive mode, so the test drops its rights where it can.
TEST_F(PosixSerial, FailedOpenLeavesNoExclusiveModeBehind) {
  if (getuid() == 0) {
    ASSERT_EQ(chmod(pty_.SlavePath().c_str(), 0666), 0);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    SerialDevice& device = SystemSerialDevice();
    for (int speed : {14400, 12345}) {
      if (device.Open(kPort, PortDevicePath(kPort), speed, PortSettings::Boot) != kNoPort) _exit(4);  // a speed termios lacks
    }
    const PortHandle port = device.Open(kPort, PortDevicePath(kPort), 9600, PortSettings::Boot);
    if (port == kNoPort) _exit(5);
    // While it is open, it is exclusive for this user too.
    if (device.Open(kPort, PortDevicePath(kPort), 9600, PortSettings::Boot) != kNoPort) _exit(6);
    device.Close(port, true);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: rights not dropped, 4: odd speed opened, 5: the port stayed exclusive, "
                                       "6: the open port was not exclusive";
}

// Another program's terminal settings (here a cooked line at 9600 with
// echo and software flow control) come back when the library closes the
// port, with or without discarding, and exclusive mode ends with it.
TEST_F(PosixSerial, CloseGivesThePortBackAsItWasFound) {
  termios original{};
  ASSERT_EQ(tcgetattr(pty_.Master(), &original), 0);
  original.c_iflag |= ICRNL | IXON;
  original.c_lflag |= ICANON | ECHO | ISIG;
  original.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(cfsetispeed(&original, B9600), 0);
  ASSERT_EQ(cfsetospeed(&original, B9600), 0);
  ASSERT_EQ(tcsetattr(pty_.Master(), TCSANOW, &original), 0);
  ASSERT_EQ(tcgetattr(pty_.Master(), &original), 0);
  // A descriptor of our own on the terminal, to read its exclusive mode.
  const int watcher = open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(watcher, 0);

  for (const bool discard : {false, true}) {
    SCOPED_TRACE(discard ? "closed with discard" : "closed without discard");
    ASSERT_TRUE(SerialOpen(kPort, 115200, PortSettings::Boot));
    termios during{};
    ASSERT_EQ(tcgetattr(pty_.Master(), &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "raw while the library has it";
    int exclusive = 0;
    ASSERT_EQ(ioctl(watcher, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);

    SerialClose(discard);
    termios after{};
    ASSERT_EQ(tcgetattr(pty_.Master(), &after), 0);
    EXPECT_EQ(after.c_iflag, original.c_iflag);
    EXPECT_EQ(after.c_oflag, original.c_oflag);
    EXPECT_EQ(after.c_cflag, original.c_cflag);
    EXPECT_EQ(after.c_lflag, original.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B9600));
    ASSERT_EQ(ioctl(watcher, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
  }
  close(watcher);
}

TEST_F(PosixSerial, ReadReturnsAtOnceWhenAllBytesCameAndAfterItsTimeOutOtherwise) {
  ASSERT_TRUE(SerialOpen(kPort, 115200, PortSettings::Boot));
  pty_.Send(std::vector<std::uint8_t>(256, 0x5A));
  std::uint8_t buffer[256];
  auto start = Clock::now();
  EXPECT_EQ(SerialRead(buffer, 256), 256u);
  EXPECT_LT(MsSince(start), 500);

  pty_.Send({1, 2, 3, 4});
  start = Clock::now();
  EXPECT_EQ(SerialRead(buffer, 10), 4u);
  const double elapsed = MsSince(start);
  EXPECT_GE(elapsed, 1005);  // 1000 + 10 ms, less scheduling slack
  EXPECT_LT(elapsed, 3000);

  start = Clock::now();
  EXPECT_EQ(SerialRead(buffer, 0), 0u);
  EXPECT_LT(MsSince(start), 50);
}

TEST_F(PosixSerial, PendingCountsWaitingBytesUpToItsCap) {
  ASSERT_TRUE(SerialOpen(kPort, 115200, PortSettings::Boot));
  EXPECT_EQ(SerialPending(1024), 0u);
  pty_.Send(std::vector<std::uint8_t>(5, 0x21));
  EXPECT_EQ(WaitPending(5, 1024), 5u);
  EXPECT_EQ(SerialPending(1), 1u);
  pty_.Send(std::vector<std::uint8_t>(1995, 0x22));
  EXPECT_EQ(WaitPending(1024, 1024), 1024u);
  EXPECT_EQ(WaitPending(2000, 4096), 2000u);
  // Purge drops the waiting input.
  EXPECT_TRUE(SerialPurge());
  EXPECT_EQ(SerialPending(4096), 0u);
}

TEST_F(PosixSerial, PortIsUsedExclusively) {
  ASSERT_TRUE(SerialOpen(kPort, 38400, PortSettings::Application));
  SerialDevice& device = SystemSerialDevice();
  EXPECT_EQ(device.Open(kPort, PortDevicePath(kPort), 38400, PortSettings::Application), kNoPort);
  SerialClose(true);
  const PortHandle again = device.Open(kPort, PortDevicePath(kPort), 38400, PortSettings::Application);
  EXPECT_NE(again, kNoPort) << "closing released the port";
  if (again != kNoPort) device.Close(again, true);
}

TEST_F(PosixSerial, BaudChangeIsSeenFromTheOtherEnd) {
  ASSERT_TRUE(SerialOpen(kPort, 115200, PortSettings::Boot));
  EXPECT_EQ(pty_.HostBaud(), 115200);
  ASSERT_TRUE(SerialSetBaud(19200));
  EXPECT_EQ(pty_.HostBaud(), 19200);
  ASSERT_TRUE(SerialSetBaud(921600));
  EXPECT_EQ(pty_.HostBaud(), 921600);
  EXPECT_FALSE(SerialSetBaud(12345));
  EXPECT_EQ(pty_.HostBaud(), 921600) << "a refused speed leaves the line as it was";
}

TEST_F(PosixSerial, BootWritesGiveUpAfterTheirTimeOutButStillReportSuccess) {
  ASSERT_TRUE(SerialOpen(kPort, 115200, PortSettings::Boot));
  // Nobody reads the master: the pty's buffers fill and the write is cut short.
  const std::vector<std::uint8_t> flood(1 << 20, 0x55);
  const auto start = Clock::now();
  EXPECT_EQ(SerialWrite(flood.data(), flood.size()), 1);
  const double elapsed = MsSince(start);
  EXPECT_GE(elapsed, 95);
  EXPECT_LT(elapsed, 1000);
}

TEST_F(PosixSerial, ApplicationWritesWaitUntilTheBytesAreTaken) {
  ASSERT_TRUE(SerialOpen(kPort, 115200, PortSettings::Application));
  const std::vector<std::uint8_t> flood(1 << 18, 0x55);
  std::size_t drained = 0;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    drained = pty_.Receive(flood.size(), 5000).size();
  });
  const auto start = Clock::now();
  EXPECT_EQ(SerialWrite(flood.data(), flood.size()), 1);
  const double elapsed = MsSince(start);
  reader.join();
  EXPECT_GE(elapsed, 250) << "the write returned before the other end took the bytes";
  EXPECT_EQ(drained, flood.size());
}

TEST_F(PosixSerial, EveryPrimitiveFailsOnceClosed) {
  ASSERT_TRUE(SerialOpen(kPort, 38400, PortSettings::Application));
  SerialClose(true);
  SerialClose(true);
  std::uint8_t buffer[4] = {};
  const auto start = Clock::now();
  EXPECT_FALSE(SerialPurge());
  EXPECT_FALSE(SerialSetBaud(9600));
  EXPECT_EQ(SerialWrite(buffer, 4), 0);
  EXPECT_EQ(SerialRead(buffer, 4), 0u);
  EXPECT_EQ(SerialPending(16), 0u);
  EXPECT_LT(MsSince(start), 500);
  EXPECT_EQ(State().portOpen, 0);
}

TEST_F(PosixSerial, ReadOnALineWhoseOtherEndIsGoneReturnsWithWhatCame) {
  auto pty = std::make_unique<PtyPair>();
  setenv("QUILLON_COM21", pty->SlavePath().c_str(), 1);
  ASSERT_TRUE(SerialOpen(kPort, 38400, PortSettings::Boot));
  pty->Send({9, 8});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pty.reset();  // unplugged
  std::uint8_t buffer[8];
  const auto start = Clock::now();
  EXPECT_LE(SerialRead(buffer, 8), 2u);
  EXPECT_LT(MsSince(start), 3000);
  EXPECT_TRUE(State().portOpen) << "a failed read leaves the port open";
}

}  // namespace
}  // namespace quillon::testing
