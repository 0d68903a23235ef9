#include "console_owner.h"

#include <algorithm>
#include <ostream>

#include "console_text.h"
#include "progress_bar.h"

namespace vintrax::console {

ConsoleOwner::~ConsoleOwner() {
  Release();
  EndOpenLine();
  if (inPlace_) bar_.Hide();
}

void ConsoleOwner::WriteLines(const std::string& shown) {
  open_ += shown;
  std::size_t start = 0;
  for (std::size_t end; (end = open_.find('\n', start)) != std::string::npos; start = end + 1) {
    bar_.WriteLine(out_, std::string_view(open_).substr(start, end - start));
  }
  open_.erase(0, start);
}

void ConsoleOwner::EndOpenLine() {
  if (!open_.empty()) WriteLines("\n");
}

void ConsoleOwner::Release() { WriteLines(log_.Release()); }

void ConsoleOwner::AppendLog(const std::string& text) { WriteLines(log_.Log(text)); }

void ConsoleOwner::StepStarted(RunStep step) { WriteLines(log_.StepStarted(step)); }

void ConsoleOwner::StepEnded(RunStep, int) { Release(); }

void ConsoleOwner::BootVersionReceived(const std::string& version) { WriteLines(log_.Version(version)); }

void ConsoleOwner::ProgramLengthKnown(int) { Release(); }

void ConsoleOwner::RunEnded(const RunOutcome&) { Release(); }

void ConsoleOwner::SetProgress(int position) {
  Release();
  position = std::clamp(position, 0, 100);
  if (position == position_) return;
  position_ = position;
  if (inPlace_) {
    bar_.Show(out_, ProgressBar(position, columns_));
    return;
  }
  EndOpenLine();
  bar_.WriteLine(out_, "progress: " + std::to_string(position) + "%");
}

void ConsoleOwner::ShowMessage(const std::string& text, const std::string& caption, MessageIcon) {
  Release();
  EndOpenLine();
  if (inPlace_) {
    bar_.Hide();
    position_ = -1;  // the next position draws the bar anew
  }
  WriteLines(ConsoleText(caption + ": " + text) + "\n");
}

void ConsoleOwner::RunFinished() {
  Release();
  out_.flush();
}

}  // namespace vintrax::console
