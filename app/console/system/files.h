// The files vintrax itself reads and writes besides the firmware: the
// parameter block it sends and receives, the JSON record of a pass, and the
// checks every output of a command goes through (--json, --trace, the block
// that param read writes): never one of the command's inputs or another of
// its outputs, and never a file whose open could block. Platform parts in
// files_posix.cpp and files_win32.cpp.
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

// True when `a` and `b` name the same existing file, whatever the names: two
// devices are the same when their device numbers are, anything else when
// the file system and its number of the file are. "-" stands for standard
// output.
bool SameFile(const std::string& a, const std::string& b);

// A file that a command's output must not be, and what it is to the
// command: {"firmware.mot", "which this command reads"}, {"run.json",
// "where --json writes the record"}.
struct FileClaim {
  std::string path;
  std::string role;
};

// Why `path` cannot be an output beside `claims`, or empty:
// "run.json is firmware.mot, which this command reads".
std::string ClaimedBy(const std::string& path, const std::vector<FileClaim>& claims);

// What kind of thing `path` names, as an output sees it.
enum class OutputKind {
  Missing,  // nothing there yet (a new file)
  Regular,
  Folder,
  Other,    // a FIFO, a device, a socket
};
OutputKind KindOf(const std::string& path);

// Why nothing can be written to `path` by a process that opens it without
// waiting (a FIFO that nobody reads, a folder, a device that refuses writes
// such as /dev/full, a missing folder, no permission), or empty. A missing
// file is created; an existing one is left as it is.
std::string OutputProblem(const std::string& path);

// Why no file can be made in the folder `folder`, or empty. A file is made
// there under a temporary name and removed again.
std::string FolderProblem(const std::string& folder);

// A file that an output replaces (--json FILE, param read FILE). A regular
// file, or one that does not exist yet, is written beside itself under a
// temporary name and renamed into place only when everything was written,
// so that a failure never leaves a half output or an emptied file; it may
// be replaced more than once (a provisional record, then the final one).
// With Streams::Allowed anything else (a terminal, a pipe, a device such as
// /dev/null) is written to directly, once, after an open that does not
// wait; otherwise it is refused.
class ReplacedFile {
 public:
  enum class Streams { Allowed, Refused };
  // Readies `path`; nothing and the reason in `error` when it cannot be
  // written, or when it is one of `claims`.
  static std::unique_ptr<ReplacedFile> Open(const std::string& path, const std::vector<FileClaim>& claims,
                                            Streams streams, std::string& error);
  ~ReplacedFile();  // a temporary file that was never put in place goes
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  // Writes `text` and puts the file in place; false with the reason in
  // `error` when any part of that failed (a full disk, a closed pipe).
  bool Commit(const std::string& text, std::string& error);
  // True when a commit replaces the file whole (a regular or new file): it
  // may be committed again.
  bool Replaces() const { return replaces_; }
  const std::string& Path() const { return path_; }

 private:
  ReplacedFile() = default;
  // A new temporary file beside the path; false with the reason in `error`.
  bool NewTemporary(std::string& error);

  std::string path_;       // as given
  bool replaces_ = false;  // written under a temporary name and renamed
  std::string temporary_;  // the temporary file not yet put in place, if any
  std::FILE* file_ = nullptr;
};

// The JSON records of a pass (--json FILE).
using RecordFile = ReplacedFile;

// Platform parts: a new file that did not exist before (never through a
// link that someone planted), and a file other than a regular one opened
// for writing without blocking on its open.
std::FILE* CreateNewFile(const std::string& path, std::string& error);
std::FILE* OpenForWriting(const std::string& path, std::string& error);
// Puts `from` in the place of `to`, replacing it.
bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& error);
// A number that differs between processes: temporary names use it.
unsigned long ProcessNumber();
// A new folder in the system's temporary folder that only this user may
// enter (mode 0700 on POSIX); its path, or empty with the reason in `error`.
std::string MakePrivateFolder(std::string& error);

}  // namespace vintrax::console
