// The step monitor: runs one long library call (writing or verifying the
// flash) on a step thread of its own while the calling thread moves the
// owner's progress bar from a time estimate, about once a second.
#pragma once

#include <cstdint>
#include <functional>

#include "programming_run.h"

namespace vintrax {

// Status of a step whose thread could not be started or whose body threw.
inline constexpr int kStepFailed = -1;

// Bar position for the progress accumulator: truncated toward zero, held at
// 99 while the step runs, never below 0.
int StepPosition(double progressValue);

// Runs `body` on the step thread and returns its status once the step has
// ended and the bar has shown 100. The body's status is the step thread's
// result; a body that throws counts as a failed step.
//
// Prescribed pacing: after each move of the bar the monitor sleeps a second,
// and once the step has ended the bar shows 100 for one second before the
// status goes back. Fast: the bar moves at each new second all the same,
// but the monitor never sleeps: it sees the step's end as soon as it comes
// and returns once the bar shows 100.
int MonitorStep(RunOwner& owner, StepClock& clock, double estimatedSeconds, const std::function<int()>& body,
                RunPacing pacing = RunPacing::Prescribed);

}  // namespace vintrax
