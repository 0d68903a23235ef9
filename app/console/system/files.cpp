#include "files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vintrax::console {

namespace fs = std::filesystem;

namespace {

// The same file, or the same name of a file that is not there yet (an
// output that a command is about to make).
bool SameFileOrName(const std::string& a, const std::string& b) {
  if (SameFile(a, b)) return true;
  if (a == "-" || b == "-") return false;
  std::error_code error;
  if (fs::exists(a, error) && fs::exists(b, error)) return false;
  const fs::path first = fs::weakly_canonical(fs::absolute(a, error), error);
  if (error) return false;
  const fs::path second = fs::weakly_canonical(fs::absolute(b, error), error);
  return !error && first == second;
}

}  // namespace

std::string ClaimedBy(const std::string& path, const std::vector<FileClaim>& claims) {
  for (const FileClaim& claim : claims) {
    if (claim.path.empty() || !SameFileOrName(path, claim.path)) continue;
    return path + " is " + (claim.path == "-" ? std::string("standard output") : claim.path) + ", " + claim.role;
  }
  return {};
}

std::string FolderProblem(const std::string& folder) {
  std::string error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string probe = (fs::path(folder) / (".vintrax." + std::to_string(ProcessNumber()) + "." +
                                                   std::to_string(attempt) + ".tmp")).string();
    std::FILE* file = CreateNewFile(probe, error);
    if (file != nullptr) {
      std::fclose(file);
      std::remove(probe.c_str());
      return {};
    }
    if (error.find("exists") == std::string::npos) break;
  }
  return "cannot make a file in " + folder + ": " + error;
}

std::unique_ptr<ReplacedFile> ReplacedFile::Open(const std::string& path, const std::vector<FileClaim>& claims,
                                                 Streams streams, std::string& error) {
  if (std::string claimed = ClaimedBy(path, claims); !claimed.empty()) {
    error = claimed + "; the output goes to a file of its own";
    return nullptr;
  }
  std::unique_ptr<ReplacedFile> file(new ReplacedFile);
  file->path_ = path;
  switch (KindOf(path)) {
    case OutputKind::Folder:
      error = path + " is a folder";
      return nullptr;
    case OutputKind::Other:
      if (streams == Streams::Refused) {
        error = path + " is no regular file";
        return nullptr;
      }
      file->file_ = OpenForWriting(path, error);
      if (file->file_ == nullptr) return nullptr;
      return file;
    case OutputKind::Missing:
    case OutputKind::Regular:
      break;
  }
  file->replaces_ = true;
  if (!file->NewTemporary(error)) {
    error = "cannot write " + path + ": " + error;
    return nullptr;
  }
  return file;
}

bool ReplacedFile::NewTemporary(std::string& error) {
  // Beside the file, so that the rename stays on one file system.
  const fs::path target(path_);
  const std::string base = target.filename().string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path temporary = target.parent_path() / ("." + base + "." + std::to_string(ProcessNumber()) + "." +
                                                       std::to_string(attempt) + ".tmp");
    file_ = CreateNewFile(temporary.string(), error);
    if (file_ != nullptr) {
      temporary_ = temporary.string();
      return true;
    }
    if (error.find("exists") == std::string::npos) break;
  }
  return false;
}

ReplacedFile::~ReplacedFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (!temporary_.empty()) std::remove(temporary_.c_str());
}

bool ReplacedFile::Commit(const std::string& text, std::string& error) {
  if (file_ == nullptr && replaces_ && !NewTemporary(error)) {
    error = "cannot write " + path_ + ": " + error;
    return false;
  }
  if (file_ == nullptr) {
    error = "the output was written already";
    return false;
  }
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
  const int writeErrno = errno;
  const bool closed = std::fclose(file_) == 0;
  const int closeErrno = errno;
  file_ = nullptr;
  if (!written || !closed) {
    const int reason = !written ? writeErrno : closeErrno;
    error = "cannot write " + path_ + ": " + (reason != 0 ? std::strerror(reason) : "the write failed");
    return false;
  }
  if (temporary_.empty()) return true;
  if (!MoveIntoPlace(temporary_, path_, error)) {
    error = "cannot put " + path_ + " in place: " + error;
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace vintrax::console
