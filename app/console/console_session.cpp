#include "console_session.h"

#include <cstdlib>

namespace vintrax::console {

void ConsoleSession::Message(const std::string& line) {
  if (events_ != nullptr) {
    events_->Note(line);
  } else {
    bar_.WriteLine(context_.err, line);
  }
}

std::unique_ptr<TraceSetting> ConsoleSession::LineTrace(DeviceLibrary& library, const std::string& option,
                                                        const std::vector<FileClaim>& claims) {
  const char* inherited = events_ == nullptr ? std::getenv(kTraceSetting) : nullptr;
  const bool fromOption = !option.empty();
  const std::string path = fromOption ? option : inherited != nullptr ? inherited : "";
  std::string problem;
  auto setting = std::make_unique<TraceSetting>(library, path, claims, problem);
  if (!problem.empty()) {
    Message("vintrax: warning: " + std::string(fromOption ? "--trace" : kTraceSetting) + ": " + problem +
            "; the pass runs without a trace");
  }
  return setting;
}

}  // namespace vintrax::console
