#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "firmware_file.h"

namespace quillon {

namespace {

bool Readable(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_size >= 0 &&
         static_cast<std::uint64_t>(info.st_size) <= kMaxFirmwareFileBytes;
}

}  // namespace

FirmwareFile::FirmwareFile(const char* path) {
  struct stat info {};
  // Looked at before the open, which could block (a FIFO without a writer)
  // or act on a device (a serial port); checked again on what was opened.
  if (path == nullptr || stat(path, &info) != 0 || !Readable(info)) return;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  if (fstat(fd, &info) != 0 || !Readable(info)) {
    close(fd);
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
