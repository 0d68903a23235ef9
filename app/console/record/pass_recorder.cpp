#include "pass_recorder.h"

#include "console_text.h"

namespace vintrax::console {

void PassRecorder::BootVersion(const std::string& version) {
  // Kept as the console shows it: the device may send control characters.
  bootVersion_ = EscapeControls(version);
}

void PassRecorder::Box(const std::string& caption, const std::string& text) {
  boxShown_ = true;
  caption_ = caption;
  text_ = text;
}

void PassRecorder::Fill(PassRecord& record) const {
  record.programLength = programLength_;
  record.bootVersion = bootVersion_;
  record.boxShown = boxShown_;
  record.boxCaption = caption_;
  record.boxText = text_;
  record.failedStep.reset();
  record.failedCall.reset();
  record.status.reset();
  if (record.result == PassResult::Success) {
    record.status = 0;
  } else if (outcome_ && !outcome_->succeeded) {
    record.failedStep = outcome_->failedStep;
    record.failedCall = outcome_->failedCall;
    record.status = outcome_->status;
  } else {
    // The run told no failure: its end is unknown, or what failed came
    // after it (a child that did not end well).
    record.failedStep = step_;
  }
}

void PassRecordingOwner::StepStarted(RunStep step) {
  {
    std::lock_guard lock(mutex_);
    recorder_.StepStarted(step);
  }
  inner_.StepStarted(step);
}

void PassRecordingOwner::BootVersionReceived(const std::string& version) {
  {
    std::lock_guard lock(mutex_);
    recorder_.BootVersion(version);
  }
  inner_.BootVersionReceived(version);
}

void PassRecordingOwner::ProgramLengthKnown(int length) {
  {
    std::lock_guard lock(mutex_);
    recorder_.ProgramLength(length);
  }
  inner_.ProgramLengthKnown(length);
}

void PassRecordingOwner::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
  {
    std::lock_guard lock(mutex_);
    recorder_.Box(caption, text);
  }
  inner_.ShowMessage(text, caption, icon);
}

void PassRecordingOwner::RunEnded(const RunOutcome& outcome) {
  {
    std::lock_guard lock(mutex_);
    recorder_.Outcome(outcome);
  }
  inner_.RunEnded(outcome);
}

void FillPageCounts(PassRecord& record, const ImagePages& pages) {
  record.pagesWritten.reset();
  record.pagesSkipped.reset();
  if (record.operation != PassOperation::Program) return;
  const bool written = record.result == PassResult::Success ||
                       record.failedStep == RunStep::VerifyFlash || record.failedStep == RunStep::ResetDevice;
  if (!written) return;
  const std::uint32_t skipped = record.pacing == RunPacing::Fast ? pages.blank : 0;
  record.pagesWritten = pages.withData - skipped;
  record.pagesSkipped = skipped;
}

void FillPreverified(PassRecord& record, std::optional<Preverified> verdict,
                     std::optional<std::uint32_t> pagesWritten) {
  record.preverified = verdict;
  record.pagesWritten = pagesWritten;
  record.pagesSkipped.reset();
}

}  // namespace vintrax::console
