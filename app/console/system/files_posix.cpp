// The files of vintrax on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "files.h"
#include "unique_fd.h"

namespace vintrax::console {

namespace {

std::string Describe(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "a folder";
  if (S_ISFIFO(info.st_mode)) return "a FIFO";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  return "not a regular file";
}

using Descriptor = quillon::UniqueFd;

// What `path` names, "-" standing for standard output; false when nothing.
bool Look(const std::string& path, struct stat& info) {
  if (path == "-") return fstat(STDOUT_FILENO, &info) == 0;
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (!Look(a, first) || !Look(b, second)) return false;
  const bool firstDevice = S_ISCHR(first.st_mode) || S_ISBLK(first.st_mode);
  const bool secondDevice = S_ISCHR(second.st_mode) || S_ISBLK(second.st_mode);
  // A device has a node in /dev, another under a link or a second mount
  // (/dev/pts/3, /tmp/com3): its device number is what counts.
  if (firstDevice || secondDevice) {
    return firstDevice && secondDevice && (first.st_mode & S_IFMT) == (second.st_mode & S_IFMT) &&
           first.st_rdev == second.st_rdev;
  }
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

OutputKind KindOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return OutputKind::Missing;
  if (S_ISREG(info.st_mode)) return OutputKind::Regular;
  if (S_ISDIR(info.st_mode)) return OutputKind::Folder;
  return OutputKind::Other;
}

std::string OutputProblem(const std::string& path) {
  if (KindOf(path) == OutputKind::Folder) return path + " is a folder";
  // Without waiting on the open: a FIFO that nobody reads fails at once
  // (ENXIO), a terminal does not wait for its carrier.
  const Descriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (fd.Get() < 0) {
    return "cannot write " + path + ": " + (errno == ENXIO ? std::string("nothing reads it") : std::strerror(errno));
  }
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) return "cannot write " + path + ": " + std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return path + " is a folder";
  // A write of no bytes reaches a device's driver, which tells whether it
  // takes writes at all (/dev/full does not), and writes nothing.
  if (!S_ISREG(info.st_mode) && write(fd.Get(), "", 0) < 0) {
    return "cannot write " + path + ": " + std::strerror(errno);
  }
  return {};
}

bool ReadExactRegularFile(const std::string& path, std::size_t size, std::vector<unsigned char>& bytes,
                          std::string& error) {
  struct stat info {};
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
  const Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  if (fstat(fd.Get(), &info) != 0 || !check(info)) {
    if (error.empty()) error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  bytes.assign(size, 0);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read(fd.Get(), bytes.data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = "cannot read " + path + ": " + (got < 0 ? std::strerror(errno) : "it became shorter while being read");
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::FILE* CreateNewFile(const std::string& path, std::string& error) {
  Descriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.Get() < 0) {
    error = errno == EEXIST ? "exists" : std::strerror(errno);
    return nullptr;
  }
  std::FILE* file = fdopen(fd.Get(), "wb");
  if (file == nullptr) {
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
    error = "cannot write " + path + ": " + (errno == ENXIO ? std::string("nothing reads it") : std::strerror(errno));
    return nullptr;
  }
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
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
}

unsigned long ProcessNumber() { return static_cast<unsigned long>(getpid()); }

std::string MakePrivateFolder(std::string& error) {
  const char* base = std::getenv("TMPDIR");
  std::string folder = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vintrax-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) {
    error = "cannot make a temporary folder: " + std::string(std::strerror(errno));
    return "";
  }
  return folder;
}

}  // namespace vintrax::console
