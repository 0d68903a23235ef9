// The step monitor's clock on the system's local time and sleeps.
#include <chrono>
#include <ctime>
#include <thread>

#include "programming_run.h"

namespace vintrax {

namespace {

bool ToLocalTime(std::time_t now, std::tm& local) {
#ifdef _WIN32
  return localtime_s(&local, &now) == 0;
#else
  return localtime_r(&now, &local) != nullptr;
#endif
}

class SystemClock final : public StepClock {
 public:
  int LocalSecond() override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || !ToLocalTime(now, local)) return -1;
    return local.tm_sec % 60;  // a leap second (60) counts as 0
  }
  void SleepMs(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

StepClock& SystemStepClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace vintrax
