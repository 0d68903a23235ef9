// What every step of a pass tells its owner, and the outcome the steps make:
// the one way the pass and each of its works report. Inside the run only.
#pragma once

#include <string>

#include "programming_run.h"

namespace vintrax {

// How a pass that reached the library ends.
enum class Ending {
  Success,        // its work is done
  Error,          // error box, no reset
  ResetAndError,  // KVBOOT_Reset, then the error box
};

class RunSteps {
 public:
  explicit RunSteps(RunOwner& owner) : owner_(owner) {}

  void Log(const std::string& text) { owner_.AppendLog(text); }
  // Logs "<lead><its name>...\r\n", or with a note "<its name>... <note>\r\n",
  // and tells the owner that the step has begun.
  void Begin(RunStep step, const std::string& note = {}, const char* lead = "");
  // Tells the owner how the step's call ended; a failure is the pass's.
  // Returns `status`.
  int End(RunStep step, LibraryCall call, int status);
  // Fails the step with what the device's answers showed, under `call` and
  // `status` (RunOutcome::finding).
  void Found(RunStep step, LibraryCall call, int status, const RunFinding& finding);
  // A work's step has failed: "[ERROR] <its name> failed.".
  void LogFailed(RunStep step);
  void Progress(int position) { owner_.SetProgress(position); }
  // The bar back at 0, shown at once.
  void ClearBar();

  RunOwner& Owner() { return owner_; }
  // The facts so far; the failure, once a step failed.
  RunOutcome& Outcome() { return outcome_; }
  const RunOutcome& Outcome() const { return outcome_; }

 private:
  RunOwner& owner_;
  RunOutcome outcome_;
};

}  // namespace vintrax
