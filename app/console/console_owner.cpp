#include "console_owner.h"

#include <ostream>

namespace vintrax::console {

namespace {
constexpr int kBarWidth = 40;
}  // namespace

std::string ConsoleText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

void ConsoleOwner::DrawBar() {
  const int filled = position_ * kBarWidth / 100;
  std::string bar = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
  const std::string percent = std::to_string(position_) + "%";
  bar += std::string(4 - percent.size(), ' ') + percent;
  out_ << bar << std::flush;
  barShown_ = true;
}

void ConsoleOwner::EraseBar() {
  if (!barShown_) return;
  out_ << '\r' << std::string(kBarWidth + 8, ' ') << '\r';
  barShown_ = false;
}

void ConsoleOwner::AppendLog(const std::string& text) {
  const std::string shown = ConsoleText(text);
  if (shown.empty()) return;
  if (terminal_) EraseBar();
  out_ << shown;
  lineOpen_ = shown.back() != '\n';
  if (terminal_ && !lineOpen_ && position_ >= 0) DrawBar();
  out_.flush();
}

void ConsoleOwner::SetProgress(int position) {
  if (position < 0) position = 0;
  if (position > 100) position = 100;
  if (terminal_) {
    if (position == position_ && barShown_) return;
    position_ = position;
    if (!lineOpen_) DrawBar();
    return;
  }
  if (position == position_) return;
  position_ = position;
  if (lineOpen_) {
    out_ << '\n';
    lineOpen_ = false;
  }
  out_ << "progress: " << position << "%\n" << std::flush;
}

void ConsoleOwner::ShowMessage(const std::string& text, const std::string& caption, MessageIcon) {
  if (terminal_) EraseBar();
  if (lineOpen_) out_ << '\n';
  lineOpen_ = false;
  out_ << caption << ": " << text << '\n' << std::flush;
}

void ConsoleOwner::RunFinished() { out_.flush(); }

}  // namespace vintrax::console
