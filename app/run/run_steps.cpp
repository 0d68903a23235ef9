#include "run_steps.h"

namespace vintrax {

void RunSteps::Begin(RunStep step, const std::string& note, const char* lead) {
  Log(std::string(lead) + StepName(step) + "..." + (note.empty() ? "" : " " + note) + "\r\n");
  owner_.StepStarted(step);
}

int RunSteps::End(RunStep step, LibraryCall call, int status) {
  owner_.StepEnded(step, status);
  if (status != 0) {
    outcome_.succeeded = false;
    outcome_.failedStep = step;
    outcome_.failedCall = call;
    outcome_.status = status;
  }
  return status;
}

void RunSteps::Found(RunStep step, LibraryCall call, int status, const RunFinding& finding) {
  outcome_.finding = finding;
  End(step, call, status);
}

void RunSteps::LogFailed(RunStep step) { Log(std::string("[ERROR] ") + StepName(step) + " failed.\r\n"); }

void RunSteps::ClearBar() {
  owner_.SetProgress(0);
  owner_.Refresh();
}

}  // namespace vintrax
