#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "firmware_file.h"

namespace quillon {

namespace {

// Why a file with `info` is not read, or kLoaded when it is.
LoadCause Unreadable(const struct stat& info) {
  if (!S_ISREG(info.st_mode) || info.st_size < 0) return LoadCause::kNotRegularFile;
  return SizeRefusal(static_cast<std::uint64_t>(info.st_size));
}

}  // namespace

FirmwareFile::FirmwareFile(const char* path) {
  struct stat info {};
  // Looked at before the open, which could block (a FIFO without a writer)
  // or act on a device (a serial port); checked again on what was opened.
  if (path == nullptr) {
    Refuse(LoadCause::kCannotOpen, EINVAL);
    return;
  }
  if (stat(path, &info) != 0) {
    Refuse(LoadCause::kCannotOpen, errno);
    return;
  }
  if (const LoadCause why = Unreadable(info); why != LoadCause::kLoaded) {
    Refuse(why, 0, static_cast<std::uint64_t>(info.st_size));
    return;
  }
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    Refuse(LoadCause::kCannotOpen, errno);
    return;
  }
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    Refuse(LoadCause::kCannotOpen, error);
    return;
  }
  if (const LoadCause why = Unreadable(info); why != LoadCause::kLoaded) {
    close(fd);
    Refuse(why, 0, static_cast<std::uint64_t>(info.st_size));
    return;
  }
  handle_ = fd;
  remaining_ = static_cast<std::uint64_t>(info.st_size);
}

FirmwareFile::~FirmwareFile() {
  if (IsOpen()) close(static_cast<int>(handle_));
}

std::size_t FirmwareFile::Read(char* buffer, std::size_t n) {
  if (!IsOpen() || remaining_ == 0) return 0;
  const std::size_t wanted = n < remaining_ ? n : static_cast<std::size_t>(remaining_);
  for (;;) {
    const ssize_t got = read(static_cast<int>(handle_), buffer, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      remaining_ = 0;  // the end came early, or the file cannot be read
      return 0;
    }
    remaining_ -= static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }
}

}  // namespace quillon
