// The files vintrax itself reads and writes besides the firmware: the
// parameter block it sends, and the JSON record of a pass. Platform parts
// in files_posix.cpp and files_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vintrax::console {

// Reads `path` when it is a regular file of exactly `size` bytes. It is
// looked at before the open, so that nothing else is ever opened (a FIFO
// would block, a device could act), and checked again on what was opened.
// False with the reason in `error` otherwise.
bool ReadExactRegularFile(const std::string& path, std::size_t size, std::vector<unsigned char>& bytes,
                          std::string& error);

// True when `a` and `b` name the same existing file, whatever the names.
bool SameFile(const std::string& a, const std::string& b);

// A file that gets the records of a pass (--json FILE). A regular file, or
// one that does not exist yet, is written beside itself under a temporary
// name and renamed into place only when everything was written, so that a
// failure never leaves a half record or an emptied file; anything else (a
// terminal, a pipe, a device such as /dev/null) is written to directly.
class RecordFile {
 public:
  // Readies `path`; nothing and the reason in `error` when it cannot be
  // written, or when it is one of `inputs` (the firmware file, a port).
  static std::unique_ptr<RecordFile> Open(const std::string& path, const std::vector<std::string>& inputs,
                                          std::string& error);
  ~RecordFile();  // a temporary file that was never put in place goes
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Writes `text` and puts the file in place; false with the reason in
  // `error` when any part of that failed (a full disk, a closed pipe).
  bool Commit(const std::string& text, std::string& error);
  const std::string& Path() const { return path_; }

 private:
  RecordFile() = default;
  std::string path_;       // as given
  std::string temporary_;  // empty when written directly
  std::FILE* file_ = nullptr;
};

// Platform parts of RecordFile: a new file that did not exist before
// (never through a link that someone planted), and a file other than a
// regular one opened for writing without blocking on its open.
std::FILE* CreateNewFile(const std::string& path, std::string& error);
std::FILE* OpenForWriting(const std::string& path, std::string& error);
// Puts `from` in the place of `to`, replacing it.
bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& error);
// A number that differs between processes: temporary names use it.
unsigned long ProcessNumber();

}  // namespace vintrax::console
