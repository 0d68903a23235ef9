// The programming run's owner on a console: the log as it is appended, the
// progress bar, and the closing box as caption and text.
#pragma once

#include <iosfwd>
#include <string>

#include "bar_line.h"
#include "console_text.h"
#include "programming_run.h"
#include "windowless_owner.h"

namespace vintrax::console {

class ConsoleOwner final : public WindowlessOwner {
 public:
  // With `inPlace` the progress bar is drawn on `bar`'s line below the log
  // and redrawn there, never wider than `columns` - 1; otherwise each new
  // position is a line of its own. Log lines are written whole, as the
  // console shows them (ShownLog), through `bar`.
  ConsoleOwner(BarLine& bar, std::ostream& out, bool inPlace, int columns = 80)
      : bar_(bar), out_(out), inPlace_(inPlace), columns_(columns) {}
  ~ConsoleOwner() override;
  ConsoleOwner(const ConsoleOwner&) = delete;
  ConsoleOwner& operator=(const ConsoleOwner&) = delete;

  void AppendLog(const std::string& text) override;
  void SetProgress(int position) override;
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;
  void RunFinished() override;

 private:
  void WriteLines(const std::string& shown);  // the complete lines of `shown`; the rest waits
  void EndOpenLine();                         // writes a waiting part of a line as a line

  BarLine& bar_;
  std::ostream& out_;
  const bool inPlace_;
  const int columns_;
  int position_ = -1;    // last position set; -1 before the first
  std::string open_;     // the start of a log line whose end has not come yet
};

// The bar for `position` (0..100) in `columns` columns: "[####....]  42%",
// its body shrunk to keep it within `columns` - 1 characters.
std::string ProgressBar(int position, int columns);

}  // namespace vintrax::console
