#include "files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vintrax::console {

namespace fs = std::filesystem;

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  return fs::equivalent(fs::path(a), fs::path(b), error) && !error;
}

std::unique_ptr<RecordFile> RecordFile::Open(const std::string& path, const std::vector<std::string>& inputs,
                                             std::string& error) {
  for (const std::string& input : inputs) {
    if (SameFile(path, input)) {
      error = path + " is " + input + ", which this command reads; the record goes to a file of its own";
      return nullptr;
    }
  }
  std::unique_ptr<RecordFile> file(new RecordFile);
  file->path_ = path;
  std::error_code statusError;
  const fs::file_status status = fs::status(path, statusError);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    if (fs::is_directory(status)) {
      error = path + " is a folder";
      return nullptr;
    }
    file->file_ = OpenForWriting(path, error);
    if (file->file_ == nullptr) return nullptr;
    return file;
  }
  // Beside the file, so that the rename stays on one file system.
  const fs::path target(path);
  const std::string base = target.filename().string();
  for (int attempt = 0; attempt < 100 && file->file_ == nullptr; ++attempt) {
    const fs::path temporary = target.parent_path() / ("." + base + "." + std::to_string(ProcessNumber()) + "." +
                                                       std::to_string(attempt) + ".tmp");
    file->temporary_ = temporary.string();
    file->file_ = CreateNewFile(file->temporary_, error);
    if (file->file_ == nullptr && error.find("exists") == std::string::npos) break;
  }
  if (file->file_ == nullptr) {
    file->temporary_.clear();
    error = "cannot write " + path + ": " + error;
    return nullptr;
  }
  return file;
}

RecordFile::~RecordFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (!temporary_.empty()) std::remove(temporary_.c_str());
}

bool RecordFile::Commit(const std::string& text, std::string& error) {
  if (file_ == nullptr) {
    error = "the record was written already";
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
    error = "cannot put the record in place as " + path_ + ": " + error;
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace vintrax::console
