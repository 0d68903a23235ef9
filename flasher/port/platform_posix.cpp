// The real platform on POSIX: a monotonic millisecond clock and sleeps of
// 1 ms granularity, the termios serial device.
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "environment.h"
#include "platform.h"
#include "serial_backend.h"
#include "stop_request.h"

namespace quillon {

namespace {

class PosixPlatform final : public Platform {
 public:
  std::uint32_t NowMs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u);
  }

  // Ends early only when the program asks to abandon what is under way:
  // then the stop pipe's write end is gone, which a poll without events
  // reports at once (a byte in the pipe, the first request, does not wake
  // it).
  void SleepMs(std::uint32_t ms) override {
    const int stop = StopPipe();
    if (stop < 0) {
      timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
      while (clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
      }
      return;
    }
    const std::uint64_t until = MonotonicUs() + std::uint64_t{ms} * 1000;
    for (std::uint64_t now = MonotonicUs(); now < until; now = MonotonicUs()) {
      pollfd pfd{stop, 0, 0};
      const int waitMs = static_cast<int>((until - now + 999) / 1000);
      if (poll(&pfd, 1, waitMs) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
    }
  }

  SerialDevice& Serial() override { return SystemSerialDevice(); }

  // The pipe that QUILLON_STOP_FD names has something to read, or its write
  // end is gone.
  bool StopRequested() override {
    const int stop = StopPipe();
    if (stop < 0) return false;
    pollfd pfd{stop, POLLIN, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLIN | POLLHUP)) != 0;
  }

  // Its write end is gone.
  bool AbandonRequested() override {
    const int stop = StopPipe();
    if (stop < 0) return false;
    pollfd pfd{stop, 0, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLHUP) != 0;
  }

 private:
  static std::uint64_t MonotonicUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  }
};

}  // namespace

// errno is left as it was: the serial back end asks between its calls.
int StopPipe() {
  const char* text = std::getenv(kStopFdVariable);
  if (text == nullptr || *text < '0' || *text > '9') return -1;
  const int savedErrno = errno;
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(text, &end, 10);
  const bool number = *end == '\0' && errno == 0 && fd <= INT_MAX;
  struct stat info {};
  const bool pipe = number && fstat(static_cast<int>(fd), &info) == 0 && S_ISFIFO(info.st_mode);
  errno = savedErrno;
  return pipe ? static_cast<int>(fd) : -1;
}

std::optional<std::string> EnvironmentSetting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Platform& RealPlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace quillon
