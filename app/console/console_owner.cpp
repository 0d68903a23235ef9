#include "console_owner.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace vintrax::console {

namespace {
constexpr int kBarBody = 40;     // the body's width when there is room
constexpr int kBarFrame = 7;     // "[", "] " and the percentage, "100%"
}  // namespace

std::string ProgressBar(int position, int columns) {
  const int room = std::max(columns - 1, 0);
  const int body = std::clamp(room - kBarFrame, 0, kBarBody);
  const int filled = position * body / 100;
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", position);
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(body - filled), '.');
  bar += "] ";
  bar += percent;
  // Below the frame's width the percentage alone, as far as it goes.
  if (static_cast<int>(bar.size()) > room) bar = std::string(percent).substr(0, static_cast<std::size_t>(room));
  return bar;
}

ConsoleOwner::~ConsoleOwner() {
  EndOpenLine();
  if (inPlace_) bar_.Hide();
}

void ConsoleOwner::WriteLines(const std::string& shown) {
  open_ += shown;
  std::size_t start = 0;
  // With "ab" waiting and "c\nd" arriving, "abc" is written and "d" waits in its place.
  for (std::size_t end; (end = open_.find('\n', start)) != std::string::npos; start = end + 1) {
    bar_.WriteLine(out_, std::string_view(open_).substr(start, end - start));
  }
  open_.erase(0, start);
}

void ConsoleOwner::EndOpenLine() {
  if (!open_.empty()) WriteLines("\n");
}

void ConsoleOwner::AppendLog(const std::string& text) { WriteLines(ShownLog(text)); }

void ConsoleOwner::SetProgress(int position) {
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
  EndOpenLine();
  if (inPlace_) {
    bar_.Hide();
    position_ = -1;  // the next position draws the bar anew
  }
  WriteLines(ConsoleText(caption + ": " + text) + "\n");
}

void ConsoleOwner::RunFinished() { out_.flush(); }

}  // namespace vintrax::console
