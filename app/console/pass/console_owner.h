// The programming run's owner on a console: the log as it is appended, the
// progress bar, and the closing box as caption and text.
#pragma once

#include <iosfwd>
#include <string>

#include "bar_line.h"
#include "programming_run.h"
#include "shown_run_log.h"
#include "windowless_owner.h"

namespace vintrax::console {

class ConsoleOwner final : public WindowlessOwner {
 public:
  // With `inPlace` the progress bar (progress_bar.h) is drawn on `bar`'s
  // line below the log and redrawn there, never wider than `columns` - 1;
  // otherwise each new position is a line of its own. Log lines are written
  // whole, as the console shows them (ShownRunLog), through `bar`.
  ConsoleOwner(BarLine& bar, std::ostream& out, bool inPlace, int columns = 80)
      : bar_(bar), out_(out), inPlace_(inPlace), columns_(columns) {}
  ~ConsoleOwner() override;
  ConsoleOwner(const ConsoleOwner&) = delete;
  ConsoleOwner& operator=(const ConsoleOwner&) = delete;

  void AppendLog(const std::string& text) override;
  void SetProgress(int position) override;
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;
  void RunFinished() override;
  void StepStarted(RunStep step) override;
  void StepEnded(RunStep step, int status) override;
  void BootVersionReceived(const std::string& version) override;
  void ProgramLengthKnown(int length) override;
  void RunEnded(const RunOutcome& outcome) override;

 private:
  void WriteLines(const std::string& shown);  // the complete lines of `shown`; the rest waits
  void EndOpenLine();                         // writes a waiting part of a line as a line
  void Release();                             // shows a log text that waited for the version

  BarLine& bar_;
  std::ostream& out_;
  const bool inPlace_;
  const int columns_;
  int position_ = -1;    // last position set; -1 before the first
  std::string open_;     // the start of a log line whose end has not come yet
  ShownRunLog log_;
};

}  // namespace vintrax::console
