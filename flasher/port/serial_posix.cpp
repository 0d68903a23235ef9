// Serial ports on POSIX through termios.
//
// A port opens the device path its slot names for the number (by default
// PortDevicePath, port_names.h). A port is used exclusively
// (an advisory lock plus TIOCEXCL), runs 8N1 raw binary without any flow
// control, with DTR and RTS asserted where the device has modem lines. At the close the port gets
// back the settings it had before the open, and exclusive mode ends.
#include <fcntl.h>
#ifdef __linux__
#include <linux/serial.h>
#endif
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "port_names.h"
#include "serial_backend.h"
#include "stop_request.h"
#include "unique_fd.h"

namespace quillon {

namespace {

// The handle carries the descriptor and the settings it was opened with.
PortHandle MakeHandle(int fd, PortSettings settings) {
  return static_cast<PortHandle>(fd) * 2 + (settings == PortSettings::Boot ? 1 : 0);
}
int FdOf(PortHandle port) { return static_cast<int>(port / 2); }
PortSettings SettingsOf(PortHandle port) { return (port % 2) != 0 ? PortSettings::Boot : PortSettings::Application; }

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

int OutputQueued(int fd) {
  int queued = 0;
  return ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

// The speeds termios has a constant for.
struct SpeedEntry {
  int baud;
  speed_t speed;
};
constexpr SpeedEntry kSpeeds[] = {
    {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
    {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
    {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000},
};

bool SpeedConstant(int baud, speed_t& speed) {
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.baud == baud) {
      speed = entry.speed;
      return true;
    }
  }
  return false;
}

// The speed the line runs at now, in baud; 0 when it cannot be read.
int CurrentBaud(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return 0;
  const speed_t speed = cfgetospeed(&tio);
  for (const SpeedEntry& entry : kSpeeds) {
    if (entry.speed == speed) return entry.baud;
  }
  return 0;
}

bool ApplySpeed(int fd, int baud) {
  speed_t speed{};
  if (!SpeedConstant(baud, speed)) return false;
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return false;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return false;
  termios check{};
  return tcgetattr(fd, &check) == 0 && cfgetospeed(&check) == speed && cfgetispeed(&check) == speed;
}

// 8 data bits, no parity, 1 stop bit, raw, no flow control, non-blocking reads.
bool ApplyLineSettings(int fd, int baud) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
  tio.c_iflag |= IGNBRK;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return false;
  termios check{};
  if (tcgetattr(fd, &check) != 0) return false;
  const tcflag_t wanted = CS8 | CREAD;
  if ((check.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD)) != wanted) return false;
  if ((check.c_iflag & (IXON | IXOFF)) != 0) return false;
  return ApplySpeed(fd, baud);
}

// DTR and RTS on. A device without modem lines (a pseudo-terminal) refuses
// the request; that is no fault of the open.
bool AssertModemLines(int fd) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIS, &lines) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

// Asks the driver to hand on received bytes at once rather than holding
// them for its latency timer (USB serial adapters hold them for up to 16 ms
// by default, long enough to miss the boot loader's 10 ms answer windows).
// A driver that has no such setting keeps its own ways. True when the
// setting was switched on here (and is to be switched off at the close).
bool RequestLowLatency(int fd) {
#ifdef __linux__
  serial_struct info{};
  if (ioctl(fd, TIOCGSERIAL, &info) != 0 || (info.flags & ASYNC_LOW_LATENCY) != 0) return false;
  info.flags |= ASYNC_LOW_LATENCY;
  return ioctl(fd, TIOCSSERIAL, &info) == 0;
#else
  (void)fd;
  return false;
#endif
}

void WithdrawLowLatency(int fd) {
#ifdef __linux__
  serial_struct info{};
  if (ioctl(fd, TIOCGSERIAL, &info) != 0) return;
  info.flags &= ~ASYNC_LOW_LATENCY;
  ioctl(fd, TIOCSSERIAL, &info);
#else
  (void)fd;
#endif
}

// What a port was like before the library changed it, put back at the
// close as well-behaved serial tools do: the next program finds the port as
// it left it, a terminal's speed, echo and line discipline included.
struct SavedPort {
  termios settings{};
  bool lowLatencyRequested = false;
  // When the bytes of the last write are on the wire at the latest: a close
  // that keeps them waits for that before it changes the speed back.
  std::int64_t lastByteGoneMs = 0;
};

// Beyond a byte's wire time, what an adapter's own buffer and its driver may
// still hold back after the driver says its queue is empty.
constexpr std::int64_t kCloseSettleMs = 20;

// Wire time of `n` bytes at `baud` (10 bits a byte), rounded up to ms.
std::int64_t WireMs(int baud, std::size_t n) {
  if (baud <= 0) return 0;
  return (static_cast<std::int64_t>(n) * 10 * 1000 + baud - 1) / baud;
}

// Undoes the steps of an open unless released: every failed step leaves
// nothing behind, the descriptor, its lock and exclusive mode included.
// (Exclusive mode belongs to the terminal, not to the descriptor: on a
// pseudo-terminal it would outlive the close and lock everybody out.)
class OpenGuard {
 public:
  explicit OpenGuard(int fd) : fd_(fd) {}
  ~OpenGuard() {
    if (fd_.Valid() && exclusive_) ioctl(fd_.Get(), TIOCNXCL);
  }  // the descriptor's close also drops the advisory lock
  OpenGuard(const OpenGuard&) = delete;
  OpenGuard& operator=(const OpenGuard&) = delete;
  void Exclusive() { exclusive_ = true; }
  int Release() { return fd_.Release(); }

 private:
  UniqueFd fd_;
  bool exclusive_ = false;
};

class PosixSerialDevice final : public SerialDevice {
 public:
  PortHandle Open(int portNumber, const std::string& devicePath, int baud, PortSettings settings) override {
    if (portNumber < 1) return kNoPort;
    const int fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kNoPort;
    OpenGuard guard(fd);
    if (!isatty(fd)) return kNoPort;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return kNoPort;
    SavedPort saved;
    if (tcgetattr(fd, &saved.settings) != 0) return kNoPort;
    if (ioctl(fd, TIOCEXCL) != 0) return kNoPort;
    guard.Exclusive();
    if (!ApplyLineSettings(fd, baud)) {
      tcsetattr(fd, TCSANOW, &saved.settings);
      return kNoPort;
    }
    saved.lowLatencyRequested = RequestLowLatency(fd);
    if (!AssertModemLines(fd) || tcflush(fd, TCIOFLUSH) != 0) {
      Restore(fd, saved);
      return kNoPort;
    }
    {
      const std::lock_guard lock(savedMutex_);
      saved_[fd] = saved;
    }
    return MakeHandle(guard.Release(), settings);
  }

  // Without discard the bytes still going out are let go first: the reset
  // command must not be cut by the change back to the old speed. The wait is
  // bounded by their wire time (TCSADRAIN, and the line runs without flow
  // control).
  void Close(PortHandle port, bool discard) override {
    const int fd = FdOf(port);
    if (discard) tcflush(fd, TCIOFLUSH);
    if (const std::optional<SavedPort> saved = TakeSaved(fd)) {
      if (!discard) {
        for (std::int64_t now = MonotonicMs(); now < saved->lastByteGoneMs + kCloseSettleMs; now = MonotonicMs()) {
          const std::int64_t left = saved->lastByteGoneMs + kCloseSettleMs - now;
          timespec pause{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1'000'000L};
          nanosleep(&pause, nullptr);
        }
      }
      Restore(fd, *saved, discard ? TCSANOW : TCSADRAIN);
    }
    ioctl(fd, TIOCNXCL);
    close(fd);  // also drops the advisory lock
  }

  // Drops the waiting input, and the output the driver still holds (left by a
  // write that its time-out cut short). Output already handed on is not
  // touched: on a pseudo-terminal, flushing it would take bytes the other end
  // has not read yet.
  bool Purge(PortHandle port) override {
    const int fd = FdOf(port);
    if (tcflush(fd, TCIFLUSH) != 0) return false;
    return OutputQueued(fd) == 0 || tcflush(fd, TCOFLUSH) == 0;
  }

  // The call returns once the driver has taken every byte; with the boot
  // settings it also waits for them to leave the driver's queue, as a serial
  // driver's write completes when the bytes are in the UART, but gives up
  // after the boot write time-out for these bytes at the line's speed and
  // still reports success.
  bool Write(PortHandle port, const std::uint8_t* data, std::size_t n) override {
    const int fd = FdOf(port);
    const bool timed = SettingsOf(port) == PortSettings::Boot;
    const std::int64_t deadline =
        timed ? MonotonicMs() + static_cast<std::int64_t>(BootWriteTimeoutMsFor(CurrentBaud(fd), n)) : 0;
    std::size_t done = 0;
    while (done < n) {
      const ssize_t written = write(fd, data + done, n - done);
      if (written > 0) {
        done += static_cast<std::size_t>(written);
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      int waitMs = -1;
      if (timed) {
        const std::int64_t left = deadline - MonotonicMs();
        if (left <= 0) return true;  // cut short by the time-out: still a completed call
        waitMs = static_cast<int>(left);
      }
      pollfd pfd[2] = {{fd, POLLOUT, 0}, {StopPipe(), 0, 0}};
      if (poll(pfd, 2, waitMs) < 0 && errno != EINTR) return false;
      if ((pfd[0].revents & (POLLERR | POLLNVAL)) != 0) return false;
      if ((pfd[1].revents & POLLHUP) != 0) return false;  // the program abandons the pass
    }
    if (timed) {
      while (OutputQueued(fd) > 0 && MonotonicMs() < deadline) {
        timespec pause{0, 200'000};
        nanosleep(&pause, nullptr);
      }
    }
    const std::int64_t goneMs = MonotonicMs() + WireMs(CurrentBaud(fd), n);
    {
      const std::lock_guard lock(savedMutex_);
      if (const auto found = saved_.find(fd); found != saved_.end()) found->second.lastByteGoneMs = goneMs;
    }
    return true;
  }

  std::size_t Read(PortHandle port, std::uint8_t* buffer, std::size_t n) override {
    const int fd = FdOf(port);
    const std::int64_t deadline =
        MonotonicMs() + kReadTimeoutConstantMs + kReadTimeoutPerByteMs * static_cast<std::int64_t>(n);
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got = read(fd, buffer + done, n - done);
      if (got > 0) {
        done += static_cast<std::size_t>(got);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return done;  // line gone
      const std::int64_t left = deadline - MonotonicMs();
      if (left <= 0) break;
      pollfd pfd[2] = {{fd, POLLIN, 0}, {StopPipe(), 0, 0}};
      if (poll(pfd, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
      if ((pfd[0].revents & POLLIN) == 0 && (pfd[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;  // line gone
      if ((pfd[1].revents & POLLHUP) != 0) break;  // the program abandons the pass
    }
    return done;
  }

  std::size_t Pending(PortHandle port, std::size_t cap) override {
    int waiting = 0;
    if (ioctl(FdOf(port), FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return static_cast<std::size_t>(waiting) < cap ? static_cast<std::size_t>(waiting) : cap;
  }

  bool OpensDevicePaths() const override { return true; }

  bool SetBaud(PortHandle port, int baud) override { return ApplySpeed(FdOf(port), baud); }

 private:
  static void Restore(int fd, const SavedPort& saved, int when = TCSANOW) {
    if (saved.lowLatencyRequested) WithdrawLowLatency(fd);
    tcsetattr(fd, when, &saved.settings);
  }

  // What the port's close puts back, taken from the ports open.
  std::optional<SavedPort> TakeSaved(int fd) {
    const std::lock_guard lock(savedMutex_);
    const auto found = saved_.find(fd);
    if (found == saved_.end()) return std::nullopt;
    const SavedPort saved = found->second;
    saved_.erase(found);
    return saved;
  }

  // By descriptor, while the port is open. Two sessions may open and close
  // their ports from two threads: the map is theirs in turn.
  std::mutex savedMutex_;
  std::map<int, SavedPort> saved_;
};

}  // namespace

SerialDevice& SystemSerialDevice() {
  static PosixSerialDevice device;
  return device;
}

}  // namespace quillon
