// The files of vintrax on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"

namespace vintrax::console {

namespace {

// Reads a file of known size, creates and opens files for writing, and renames them, all through
// POSIX calls. The opening functions hold a descriptor in a Descriptor, which closes it on an
// early return, and release it once fdopen has wrapped it in a stream. Failure comes back as false
// or a null pointer with the reason in `error`. CreateNewFile and MoveIntoPlace give the bare
// reason without the path, so their caller has to name the file.
std::string Describe(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "a folder";
  if (S_ISFIFO(info.st_mode)) return "a FIFO";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  return "not a regular file";
}

// Owns one descriptor. Copying is deleted because two owners would close the same number twice,
// and the second close could hit a file opened in between.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  // Afterwards the destructor closes nothing. Needed once fdopen has succeeded, since fclose on
  // the stream then closes the descriptor.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

bool ReadExactRegularFile(const std::string& path, std::size_t size, std::vector<unsigned char>& bytes,
                          std::string& error) {
  struct stat info {};
  // Used twice, on the path before the open and on the opened file after it, so both looks apply
  // the same rule and word a refusal alike.
  const auto check = [&](const struct stat& seen) {
    if (!S_ISREG(seen.st_mode)) {
      error = path + " is " + Describe(seen) + ", not a file of " + std::to_string(size) + " bytes";
      return false;
    }
    if (static_cast<std::uint64_t>(seen.st_size) != size) {
      error = path + " holds " + std::to_string(static_cast<long long>(seen.st_size)) + " bytes, not " +
              std::to_string(size);
      return false;
    }
    return true;
  };
  if (stat(path.c_str(), &info) != 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!check(info)) return false;
  // The path may name something else by now: O_NONBLOCK keeps the open from waiting on a FIFO, and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // fstat looks at the opened file itself, so a path exchanged after the stat above is still
  // caught.
  if (fstat(fd.Get(), &info) != 0 || !check(info)) {
    // check has filled `error` when it refused, while a failed fstat has not; the empty text tells
    // them apart, which relies on `error` coming in empty.
    if (error.empty()) error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  bytes.assign(size, 0);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read(fd.Get(), bytes.data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A read of 0 bytes before `size` is reached means the file was cut after the fstat. `bytes`
      // then keeps its full size with zeros at the end.
      error = "cannot read " + path + ": " + (got < 0 ? std::strerror(errno) : "it became shorter while being read");
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::FILE* CreateNewFile(const std::string& path, std::string& error) {
  // O_EXCL makes the call fail on a path that is already there, so an existing file is not
  // overwritten.
  Descriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.Get() < 0) {
    error = errno == EEXIST ? "exists" : std::strerror(errno);
    return nullptr;
  }
  std::FILE* file = fdopen(fd.Get(), "wb");
  if (file == nullptr) {
    // The reason is taken before unlink, which may set errno anew. The unlink removes the empty
    // file this call has just created.
    error = std::strerror(errno);
    unlink(path.c_str());
    return nullptr;
  }
  fd.Release();
  return file;
}

std::FILE* OpenForWriting(const std::string& path, std::string& error) {
  // Without blocking on the open: a FIFO that nobody reads is refused
  // rather than waited for.
  Descriptor fd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) {
    // ENXIO is how a non-blocking open for writing reports a FIFO without a reader.
    error = "cannot write " + path + ": " + (errno == ENXIO ? std::string("nothing reads it") : std::strerror(errno));
    return nullptr;
  }
  // O_NONBLOCK was wanted for the open alone. Left on, a write to a full pipe would fail with
  // EAGAIN instead of waiting for the reader.
  const int flags = fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd.Get(), "wb");
  if (file == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  fd.Release();
  return file;
}

bool MoveIntoPlace(const std::string& from, const std::string& to, std::string& error) {
  // rename replaces an existing `to` in one step, but fails when the two paths lie on different
  // file systems.
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
}

unsigned long ProcessNumber() { return static_cast<unsigned long>(getpid()); }

}  // namespace vintrax::console
