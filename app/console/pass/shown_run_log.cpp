#include "shown_run_log.h"

#include "console_text.h"

namespace vintrax::console {

namespace {
constexpr char kLineEnd[] = "\r\n";
}  // namespace

std::string ShownRunLog::StepStarted(RunStep step) {
  std::string shown = Release();
  versionNext_ = step == RunStep::InitializeBootConnection;
  return shown;
}

std::string ShownRunLog::Log(const std::string& text) {
  std::string shown = Release();
  if (versionNext_) {
    versionNext_ = false;
    holding_ = true;
    held_ = text;
    return shown;
  }
  return shown + ConsoleText(text);
}

std::string ShownRunLog::Version(const std::string& version) {
  if (!holding_) return {};
  const std::string tail = version + kLineEnd;
  if (held_.size() < tail.size() || held_.compare(held_.size() - tail.size(), tail.size(), tail) != 0) {
    return Release();
  }
  const std::string head = held_.substr(0, held_.size() - tail.size());
  holding_ = false;
  held_.clear();
  return ConsoleText(head) + EscapeControls(version) + "\n";
}

std::string ShownRunLog::Release() {
  if (!holding_) return {};
  holding_ = false;
  std::string shown = ConsoleText(held_);
  held_.clear();
  return shown;
}

}  // namespace vintrax::console
