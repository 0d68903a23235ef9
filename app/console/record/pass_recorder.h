// What the run tells of a pass beside its log, kept for the pass's record
// (pass_record.h): a PassRecorder keeps the facts the run tells (the step
// under way, the boot loader's version text, the program length, the run's
// outcome) and its closing box, and fills a record from them. The result
// comes from the outcome alone; the box is kept only to be shown.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "pass_record.h"
#include "programming_run.h"

namespace vintrax::console {

// Keeps one run's facts.
class PassRecorder {
 public:
  void StepStarted(RunStep step) { step_ = step; }
  // As the device sent it; kept as the console shows it (EscapeControls).
  void BootVersion(const std::string& version);
  void ProgramLength(long long length) { programLength_ = length; }
  void Box(const std::string& caption, const std::string& text);
  // How the run ended, as it told it.
  void Outcome(const RunOutcome& outcome) { outcome_ = outcome; }
  // The step under way; none before the first.
  const std::optional<RunStep>& Step() const { return step_; }
  bool BoxShown() const { return boxShown_; }
  // The run's outcome; none before the run told it.
  const std::optional<RunOutcome>& Outcome() const { return outcome_; }
  // Fills the recorded fields of `record`: program length, version, box,
  // and unless the result is Success what failed: with the run's failed
  // outcome its step, call and status; without one the step under way.
  void Fill(PassRecord& record) const;

 private:
  std::optional<RunStep> step_;
  std::optional<RunOutcome> outcome_;
  std::optional<long long> programLength_;
  std::optional<std::string> bootVersion_;
  bool boxShown_ = false;
  std::string caption_;
  std::string text_;
};

// Passes every report on to `inner` and records the run's facts, outcome
// and box. The recorder is read under Lock(), from any thread.
class PassRecordingOwner final : public RunOwner {
 public:
  explicit PassRecordingOwner(RunOwner& inner) : inner_(inner) {}

  void ClearLog() override { inner_.ClearLog(); }
  void AppendLog(const std::string& text) override { inner_.AppendLog(text); }
  void SetProgress(int position) override { inner_.SetProgress(position); }
  void Refresh() override { inner_.Refresh(); }
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;
  void BringToFront() override { inner_.BringToFront(); }
  void RunFinished() override { inner_.RunFinished(); }
  void StepStarted(RunStep step) override;
  void StepEnded(RunStep step, int status) override { inner_.StepEnded(step, status); }
  void BootVersionReceived(const std::string& version) override;
  void ProgramLengthKnown(int length) override;
  void RunEnded(const RunOutcome& outcome) override;

  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }
  const PassRecorder& Recorder() const { return recorder_; }

 private:
  RunOwner& inner_;
  std::mutex mutex_;
  PassRecorder recorder_;
};

// Fills the record's page counts from the image's `pages` when its write
// step completed (the pass succeeded, or ended in the verify or the reset),
// as its pacing wrote them; leaves them unknown otherwise.
void FillPageCounts(PassRecord& record, const ImagePages& pages);

// program --preverify: what its comparison found and the pages it wrote in
// place of a whole write's counts; none skipped, since it writes the pages
// of the blocks that differ.
void FillPreverified(PassRecord& record, std::optional<Preverified> verdict,
                     std::optional<std::uint32_t> pagesWritten);

}  // namespace vintrax::console
