#include "trace_option.h"

#include <filesystem>

namespace vintrax::console {

namespace {

constexpr char kWithout[] = "; the pass runs without a trace";

std::string InFolder(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

}  // namespace

std::string TracePathForPort(const std::string& path, const std::string& label) {
  const std::size_t nameStart = path.find_last_of("/\\:") == std::string::npos ? 0 : path.find_last_of("/\\:") + 1;
  const std::size_t dot = path.rfind('.');
  // A dot that starts the name (".trace") begins no extension.
  const std::size_t insertAt = dot != std::string::npos && dot > nameStart ? dot : path.size();
  return path.substr(0, insertAt) + "-" + label + path.substr(insertAt);
}

std::string TraceFileProblem(const std::string& path, const std::vector<FileClaim>& claims) {
  if (std::string claimed = ClaimedBy(path, claims); !claimed.empty()) return claimed;
  return OutputProblem(path);
}

std::vector<std::string> TracePathsForPorts(const std::string& given, bool fromOption,
                                            const std::vector<std::string>& labels,
                                            const std::vector<FileClaim>& claims, std::vector<std::string>& warnings) {
  warnings.clear();
  std::vector<std::string> paths(labels.size());
  if (given.empty()) return paths;
  const std::string source = fromOption ? "--trace: " : std::string(kTraceSetting) + ": ";
  const OutputKind kind = KindOf(given);
  const bool folder = kind == OutputKind::Folder;
  if (!folder && fromOption) {
    warnings.push_back(source + "with several ports the trace names a folder that exists (one file per port inside "
                                "it); " + given + (kind == OutputKind::Missing ? " does not exist" : " is no folder") +
                       kWithout);
    return paths;
  }
  if (!folder && kind == OutputKind::Other) {
    warnings.push_back(source + given + " is no file or folder; with several ports each port's trace goes beside "
                                "a file or into a folder" + kWithout);
    return paths;
  }
  if (folder) {
    if (std::string problem = FolderProblem(given); !problem.empty()) {
      warnings.push_back(source + problem + kWithout);
      return paths;
    }
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string path = folder ? InFolder(given, labels[i] + ".txt") : TracePathForPort(given, labels[i]);
    if (std::string problem = TraceFileProblem(path, claims); !problem.empty()) {
      warnings.push_back(source + problem + "; " + labels[i] + " runs without a trace");
      continue;
    }
    paths[i] = path;
  }
  return paths;
}

TraceSetting::TraceSetting(DeviceLibrary& library, const std::string& path, const std::vector<FileClaim>& claims,
                           std::string& problem)
    : library_(library) {
  problem.clear();
  if (!path.empty()) problem = TraceFileProblem(path, claims);
  // A trace that cannot be written is none.
  library_.SetTraceFile(problem.empty() ? path : std::string());
}

TraceSetting::~TraceSetting() { library_.SetTraceFile({}); }

}  // namespace vintrax::console
