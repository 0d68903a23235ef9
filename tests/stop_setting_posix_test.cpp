// The stop setting on POSIX: QUILLON_STOP_FD names the read end of a pipe,
// and the library stops once the pipe has something to read or its write
// end has gone; the write end gone abandons what is under way, which ends
// the real platform's sleeps and the port's reads and writes at once.
// Anything else it might name stops nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform.h"
#include "pty_pair.h"
#include "serial_backend.h"
#include "stop_request.h"
#include "support/temp_path.h"

namespace quillon::testing {
namespace {

class StopSetting : public ::testing::Test {
 protected:
  void SetUp() override {
    UsePlatform(nullptr);
    ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
  }
  void TearDown() override {
    unsetenv(kStopFdVariable);
    for (int& fd : pipe_) {
      if (fd >= 0) close(fd);
    }
  }
  int pipe_[2] = {-1, -1};
};

struct SettingCase {
  const char* name;
  std::function<void(int (&)[2])> arrange;
  bool stops;
  bool abandons = false;
};

class StopSettingCases : public StopSetting, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(StopSettingCases, StopsOnlyForAPipeThatSaysSo) {
  GetParam().arrange(pipe_);
  EXPECT_EQ(RealPlatform().StopRequested(), GetParam().stops);
  EXPECT_EQ(StopRequested(), GetParam().stops) << "the platform in force answers alike";
  EXPECT_EQ(RealPlatform().AbandonRequested(), GetParam().abandons);
  EXPECT_EQ(AbandonRequested(), GetParam().abandons);
}

const SettingCase kSettingCases[] = {
    {"Unset", [](int(&)[2]) { unsetenv(kStopFdVariable); }, false},
    {"EmptyPipe", [](int(&p)[2]) { setenv(kStopFdVariable, std::to_string(p[0]).c_str(), 1); }, false},
    {"PipeWithAByte",
     [](int(&p)[2]) {
       ASSERT_EQ(write(p[1], "x", 1), 1);
       setenv(kStopFdVariable, std::to_string(p[0]).c_str(), 1);
     },
     true},
    {"PipeWhoseWriterHasGone",
     [](int(&p)[2]) {
       close(p[1]);
       p[1] = -1;
       setenv(kStopFdVariable, std::to_string(p[0]).c_str(), 1);
     },
     true, true},
    {"PipeWithAByteWhoseWriterHasGone",
     [](int(&p)[2]) {
       ASSERT_EQ(write(p[1], "x", 1), 1);
       close(p[1]);
       p[1] = -1;
       setenv(kStopFdVariable, std::to_string(p[0]).c_str(), 1);
     },
     true, true},
    {"NotANumber", [](int(&)[2]) { setenv(kStopFdVariable, "three", 1); }, false},
    {"NumberWithTrailingText",
     [](int(&p)[2]) {
       ASSERT_EQ(write(p[1], "x", 1), 1);
       setenv(kStopFdVariable, (std::to_string(p[0]) + "x").c_str(), 1);
     },
     false},
    {"Negative", [](int(&)[2]) { setenv(kStopFdVariable, "-1", 1); }, false},
    {"Huge", [](int(&)[2]) { setenv(kStopFdVariable, "99999999999999999999", 1); }, false},
    {"ClosedDescriptor", [](int(&)[2]) { setenv(kStopFdVariable, "987", 1); }, false},
    // A readable descriptor that is no pipe (a file, a terminal, the serial
    // port itself) must not stop a pass because bytes wait in it.
    {"RegularFileWithData",
     [](int(&p)[2]) {
       const std::string path = UniqueTempPath("quillon_stop");
       const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
       ASSERT_GE(fd, 0);
       ASSERT_EQ(write(fd, "data", 4), 4);
       ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
       unlink(path.c_str());
       close(p[0]);
       ASSERT_EQ(dup2(fd, p[0]), p[0]);
       close(fd);
       setenv(kStopFdVariable, std::to_string(p[0]).c_str(), 1);
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Settings, StopSettingCases, ::testing::ValuesIn(kSettingCases),
                         [](const auto& info) { return std::string(info.param.name); });

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A first request (a byte) leaves the pauses of the protocol whole; the
// second (the write end gone) ends every sleep at once.
TEST_F(StopSetting, OnlyAnAbandonCutsTheRealPlatformsSleepShort) {
  setenv(kStopFdVariable, std::to_string(pipe_[0]).c_str(), 1);
  ASSERT_EQ(write(pipe_[1], "x", 1), 1);
  auto start = Clock::now();
  RealPlatform().SleepMs(30);
  EXPECT_GE(MsSince(start), 30.0) << "a stop keeps the pause";
  close(pipe_[1]);
  pipe_[1] = -1;
  start = Clock::now();
  RealPlatform().SleepMs(20'000);
  EXPECT_LT(MsSince(start), 5'000.0) << "an abandon ends it at once";
}

// A read that waits for the device (up to 1000 ms + 1 ms a byte) and a
// write that waits for room end at once once the pass is abandoned; the
// close still gives the port back.
TEST_F(StopSetting, AnAbandonEndsTheReadThatWaitsForTheDevice) {
  PtyPair pty;
  setenv("QUILLON_COM22", pty.SlavePath().c_str(), 1);
  SerialDevice& device = SystemSerialDevice();
  const PortHandle port = device.Open(22, pty.SlavePath(), 115200, PortSettings::Boot);
  ASSERT_NE(port, kNoPort);
  setenv(kStopFdVariable, std::to_string(pipe_[0]).c_str(), 1);
  close(pipe_[1]);
  pipe_[1] = -1;
  std::uint8_t buffer[64];
  const auto start = Clock::now();
  EXPECT_EQ(device.Read(port, buffer, sizeof buffer), 0u);
  EXPECT_LT(MsSince(start), 500.0) << "the read waited for the device although the pass was abandoned";
  device.Close(port, true);
  const int again = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(again, 0);
  int exclusive = 1;
  EXPECT_EQ(ioctl(again, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "the port is given back";
  close(again);
  unsetenv("QUILLON_COM22");
}

}  // namespace
}  // namespace quillon::testing
