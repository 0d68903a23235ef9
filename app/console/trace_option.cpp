#include "trace_option.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "files.h"

namespace vintrax::console {

std::string TracePathForPort(const std::string& path, const std::string& label) {
  const std::size_t nameStart = path.find_last_of("/\\:") == std::string::npos ? 0 : path.find_last_of("/\\:") + 1;
  // The dot is sought in the whole path, so it may belong to a folder: in "logs.d/trace" it lies
  // before the name, and the label goes at the end, "logs.d/trace-COM3".
  const std::size_t dot = path.rfind('.');
  // A dot that starts the name (".trace") begins no extension.
  const std::size_t insertAt = dot != std::string::npos && dot > nameStart ? dot : path.size();
  return path.substr(0, insertAt) + "-" + label + path.substr(insertAt);
}

std::string TraceFileProblem(const std::string& path, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    if (SameFile(path, input)) return path + " is " + input + ", which this command reads";
  }
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return path + " is a folder";
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return "cannot write " + path + ": " + std::strerror(errno);
  std::fclose(file);
  return {};
}

TraceSetting::TraceSetting(const std::string& path, const std::vector<std::string>& inputs, std::string& problem) {
  problem.clear();
  if (path.empty()) return;
  problem = TraceFileProblem(path, inputs);
  // A trace that cannot be written is none: not one into whatever file the
  // environment named before (an empty setting traces nothing).
  setting_ = std::make_unique<ScopedEnvironment>(kTraceSetting, problem.empty() ? path : std::string());
}

}  // namespace vintrax::console
