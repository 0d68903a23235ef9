// The programming run's owner on a console: the log as it is appended, the
// progress bar, and the closing box as caption and text.
#pragma once

#include <iosfwd>
#include <string>

#include "programming_run.h"

namespace vintrax::console {

class ConsoleOwner final : public RunOwner {
 public:
  // On a terminal the progress bar is drawn on the line below the log and
  // redrawn in place; otherwise each new position is a line of its own.
  ConsoleOwner(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

  void ClearLog() override {}
  void AppendLog(const std::string& text) override;
  void SetProgress(int position) override;
  void Refresh() override {}
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;
  void BringToFront() override {}
  void RunFinished() override;

 private:
  void DrawBar();
  void EraseBar();

  std::ostream& out_;
  const bool terminal_;
  int position_ = -1;       // last position set; -1 before the first
  bool barShown_ = false;   // the bar stands on the current line
  bool lineOpen_ = false;   // the last log text did not end its line
};

// The log text as the console shows it: line ends "\r\n" become "\n".
std::string ConsoleText(const std::string& text);

}  // namespace vintrax::console
