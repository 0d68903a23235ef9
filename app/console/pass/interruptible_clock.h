// The step monitor's clock for a pass the user may interrupt: its pauses end
// at once after the interrupt, so that a stopped pass ends without waiting
// out its bar.
#pragma once

#include <cstdint>

#include "processes.h"
#include "programming_run.h"

namespace vintrax::console {

class InterruptibleStepClock final : public StepClock {
 public:
  explicit InterruptibleStepClock(StepClock& inner) : inner_(inner) {}
  int LocalSecond() override { return inner_.LocalSecond(); }
  void SleepMs(std::uint32_t ms) override {
    if (!InterruptCatcher::Requested()) inner_.SleepMs(ms);
  }

 private:
  StepClock& inner_;
};

}  // namespace vintrax::console
