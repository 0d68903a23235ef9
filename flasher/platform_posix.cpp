// The real platform on POSIX: a monotonic millisecond clock and sleeps of
// 1 ms granularity, the termios serial device.
#include <cerrno>
#include <ctime>

#include "platform.h"
#include "serial_backend.h"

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
};

}  // namespace

Platform& RealPlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace quillon
