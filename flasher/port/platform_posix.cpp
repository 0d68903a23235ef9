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

  void SleepMs(std::uint32_t ms) override {
    timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
    }
  }

  SerialDevice& Serial() override { return SystemSerialDevice(); }

  // The pipe that QUILLON_STOP_FD names has something to read, or its write
  // end is gone.
  bool StopRequested() override {
    const char* text = std::getenv(kStopFdVariable);
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(text, &end, 10);
    if (*end != '\0' || errno != 0 || fd > INT_MAX) return false;
    struct stat info {};
    if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISFIFO(info.st_mode)) return false;
    pollfd pfd{static_cast<int>(fd), POLLIN, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLIN | POLLHUP)) != 0;
  }
};

}  // namespace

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
