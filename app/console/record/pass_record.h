// What became of the pass on one port, as the summary and --json tell it:
// the port, the file, what the device said of itself, the result with the
// step, the library call and the status that failed the pass, the closing
// box and the times. A PassRecorder keeps the facts the run tells beside its
// log (the step under way, the boot loader's version text, the program
// length, the run's outcome) and its closing box, to fill it. The result
// comes from the outcome alone; the box is kept only to be shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "programming_run.h"
#include "serial_format.h"

namespace vintrax::console {

enum class PassResult { Success, Failed, Interrupted };

// "success", "failed", "interrupted".
const char* ResultName(PassResult result);

struct PassRecord {
  std::string operation;  // "program" or "verify"
  std::string port;       // "COM3": the port as the library and the log name it
  std::string device;     // what the library opens for it (/dev/ttyUSB0, \\.\COM3)
  std::string file;       // the firmware file as given
  std::string processor;  // the processor list's entry ("M16P")
  std::string pacing = "prescribed";  // how the pages were paced: "prescribed", or "fast" (--fast)
  std::optional<long long> programLength;  // once the file has been loaded
  // Once the write step has completed: the pages of the image written, and
  // those left out because the erase had left them as the file has them
  // (--fast only; 0 otherwise).
  std::optional<std::uint32_t> pagesWritten;
  std::optional<std::uint32_t> pagesSkipped;
  // program --preverify: "identical" (nothing written) or "differed", once
  // the device's pages were compared with the file; none otherwise.
  std::optional<std::string> preverified;
  std::optional<std::string> bootVersion;  // once the boot loader's version was logged; control characters as \xHH (console_text.h)
  PassResult result = PassResult::Failed;
  std::string failedStep;  // the step under way when the pass failed or was interrupted, as the log names it
  std::optional<LibraryCall> failedCall;  // the library call that failed it; none on success or when not known
  std::optional<int> status;  // the pass's status: 0 on success, else that call's; none when not known
  bool boxShown = false;   // the run ended with its closing box:
  std::string boxCaption;  //   its caption
  std::string boxText;     //   and its text
  std::string remark;      // what else went wrong (a child that ended without its box), or empty
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
  // The serial number the pass wrote (or, for a verify, expected), and where.
  std::optional<SerialNumber> serial;
  std::uint32_t serialAddress = 0;

  double Seconds() const { return std::chrono::duration<double>(end - start).count(); }
};

// Keeps one run's facts.
class PassRecorder {
 public:
  // The step as the log names it (StepName).
  void StepStarted(const std::string& step) { step_ = step; }
  // As the device sent it; kept as the console shows it (EscapeControls).
  void BootVersion(const std::string& version);
  void ProgramLength(long long length) { programLength_ = length; }
  void Box(const std::string& caption, const std::string& text);
  // How the run ended, as it told it.
  void Outcome(const RunOutcome& outcome) { outcome_ = outcome; }
  // The step under way, as the log names it ("Erase flash memory"); empty before the first.
  const std::string& Step() const { return step_; }
  bool BoxShown() const { return boxShown_; }
  // The run's outcome; none before the run told it.
  const std::optional<RunOutcome>& Outcome() const { return outcome_; }
  // Fills the recorded fields of `record`: program length, version, box,
  // and unless the result is Success what failed: with the run's failed
  // outcome its step, call and status; without one the step under way.
  void Fill(PassRecord& record) const;

 private:
  std::string step_;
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

// A text as a JSON string, quotes included. UTF-8 passes as it is; a byte
// that is not part of valid UTF-8 is taken as the Latin-1 character of its
// value.
std::string JsonString(const std::string& text);

// ISO 8601 in UTC with milliseconds: 2024-05-17T09:41:07.250Z.
std::string IsoUtc(std::chrono::system_clock::time_point time);

// The records as a JSON array, one record per line.
void WriteJsonRecords(std::ostream& out, const std::vector<PassRecord>& records);

}  // namespace vintrax::console
