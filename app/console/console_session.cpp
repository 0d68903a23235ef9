#include "console_session.h"

namespace vintrax::console {

void ConsoleSession::Message(const std::string& line) {
  if (events_ != nullptr) {
    events_->Note(line);
  } else {
    bar_.WriteLine(context_.err, line);
  }
}

std::unique_ptr<TraceSetting> ConsoleSession::LineTrace(const std::string& path,
                                                        const std::vector<std::string>& inputs) {
  std::string problem;
  auto setting = std::make_unique<TraceSetting>(path, inputs, problem);
  if (!problem.empty()) Message("vintrax: warning: --trace: " + problem + "; the pass runs without a trace");
  return setting;
}

}  // namespace vintrax::console
