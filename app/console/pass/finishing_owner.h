// The run's owner for a work whose success needs one more act of the
// console's after the device's reset (read: the file put in place): the
// act runs when the run is about to show its success box; when it fails,
// the box is the error box instead, and the reason is kept.
#pragma once

#include <functional>
#include <string>

#include "programming_run.h"

namespace vintrax::console {

class FinishingOwner final : public RunOwner {
 public:
  // `finish` gives empty on success, or why it failed.
  FinishingOwner(RunOwner& inner, std::function<std::string()> finish) : inner_(inner), finish_(std::move(finish)) {}

  void ClearLog() override { inner_.ClearLog(); }
  void AppendLog(const std::string& text) override { inner_.AppendLog(text); }
  void SetProgress(int position) override { inner_.SetProgress(position); }
  void Refresh() override { inner_.Refresh(); }
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override {
    if (succeeded_ && finish_) failure_ = finish_();
    if (!failure_.empty()) {
      inner_.ShowMessage(kRunErrorText, "ERROR", MessageIcon::Error);
      return;
    }
    inner_.ShowMessage(text, caption, icon);
  }
  void BringToFront() override { inner_.BringToFront(); }
  void RunFinished() override { inner_.RunFinished(); }
  void StepStarted(RunStep step) override { inner_.StepStarted(step); }
  void StepEnded(RunStep step, int status) override { inner_.StepEnded(step, status); }
  void BootVersionReceived(const std::string& version) override { inner_.BootVersionReceived(version); }
  void ProgramLengthKnown(int length) override { inner_.ProgramLengthKnown(length); }
  void RunEnded(const RunOutcome& outcome) override {
    succeeded_ = outcome.succeeded;
    inner_.RunEnded(outcome);
  }

  // Why the act failed; empty when it ran well or did not run.
  const std::string& Failure() const { return failure_; }

 private:
  RunOwner& inner_;
  std::function<std::string()> finish_;
  bool succeeded_ = false;
  std::string failure_;
};

}  // namespace vintrax::console
