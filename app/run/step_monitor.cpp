#include "step_monitor.h"

#include <chrono>
#include <exception>
#include <future>
#include <system_error>
#include <thread>

namespace vintrax {

namespace {

constexpr std::uint32_t kTickMs = 1000;

// Between two polls the run's thread waits this long for the step's end
// instead of spinning, which leaves the processor to the step itself; a new
// second is still seen within this time.
constexpr auto kPollWait = std::chrono::milliseconds(10);

}  // namespace

int StepPosition(double progressValue) {
  if (!(progressValue >= 0.0)) return 0;
  if (progressValue >= 100.0) return 99;
  return static_cast<int>(progressValue);
}

int MonitorStep(RunOwner& owner, StepClock& clock, double estimatedSeconds, const std::function<int()>& body,
                RunPacing pacing) {
  const bool holdEachSecond = pacing == RunPacing::Prescribed;
  // 1. The step thread; its result is the step status.
  std::packaged_task<int()> task([&body] { return body(); });
  std::future<int> status = task.get_future();
  std::jthread stepThread;
  try {
    stepThread = std::jthread(std::move(task));
  } catch (const std::system_error&) {
    return kStepFailed;
  }

  // 2.
  double progressValue = 0.0;
  owner.SetProgress(0);
  owner.Refresh();

  // 3. and 4. A step estimated at 0 seconds leaves the bar at 0 until its end.
  int lastSecond = clock.LocalSecond();
  for (;;) {
    const int currentSecond = clock.LocalSecond();
    owner.Refresh();
    if (currentSecond != lastSecond) {
      if (estimatedSeconds > 0.0) progressValue += 100.0 / estimatedSeconds;
      owner.SetProgress(StepPosition(progressValue));
      owner.Refresh();
      if (holdEachSecond) clock.SleepMs(kTickMs);
      lastSecond = currentSecond;
    }
    if (status.wait_for(kPollWait) == std::future_status::ready) break;
  }

  // 5. The thread has ended; release it.
  owner.SetProgress(100);
  owner.Refresh();
  stepThread.join();
  if (holdEachSecond) clock.SleepMs(kTickMs);

  try {
    return status.get();
  } catch (...) {
    return kStepFailed;
  }
}

}  // namespace vintrax
