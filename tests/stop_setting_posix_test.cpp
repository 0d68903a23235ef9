// The stop setting on POSIX: QUILLON_STOP_FD names the read end of a pipe,
// and the library stops once the pipe has something to read or its write
// end has gone. Anything else it might name stops nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform.h"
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
};

class StopSettingCases : public StopSetting, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(StopSettingCases, StopsOnlyForAPipeThatSaysSo) {
  GetParam().arrange(pipe_);
  EXPECT_EQ(RealPlatform().StopRequested(), GetParam().stops);
  EXPECT_EQ(StopRequested(), GetParam().stops) << "the platform in force answers alike";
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
     true},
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

}  // namespace
}  // namespace quillon::testing
