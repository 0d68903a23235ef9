// pty-peer: the far end of a serial line for the Windows serial tests.
//
//   pty-peer [-v] LINK_PATH
//
// Creates a pseudo-terminal pair, makes LINK_PATH a symbolic link to its
// slave side (an old link there is replaced), prints "ready" on stdout once
// it serves, and serves until SIGTERM or SIGINT, then removes the link. A
// program under Wine opens the link as a COM port (the link lives in the
// prefix's dosdevices folder as com<N>).
//
// The master side stays open the whole time, and so does one descriptor of
// the slave side: the pair thus never hangs up while the program under test
// closes and reopens the port, and the slave keeps its settings in between.
//
// Every byte that comes in is echoed back, except the command bytes below.
// Test data must avoid the values 0xF0 to 0xFF; argument bytes of a command
// may take any value.
//
//   0xF0         reset: echo on, scheduled bursts and a pause cancelled,
//                queued output dropped, data counter zeroed
//   0xF1         answer the line speed now set on the slave side, in decimal
//                ASCII followed by '\n' (e.g. "115200\n")
//   0xF2 HI LO   send a burst of HI*256+LO bytes at once
//   0xF3         quiet: from now on data bytes are counted but not echoed
//   0xF4         echo again
//   0xF5 D K     after D*10 ms send a burst of K bytes
//   0xF6 D       stop reading for D*100 ms, so that the line backs up and
//                writes on the slave side block
//   0xF7         answer the number of data bytes received since the last
//                reset, in decimal ASCII followed by '\n'
//   0xF8         answer the slave's line settings as one text line:
//                "bits=8 parenb=0 cstopb=0 crtscts=0 ixon=0 ixoff=0
//                 icanon=0 echo=0 opost=0 clocal=1 cread=1\n" (one line)
//
// Burst bytes are the letters 'a' to 'z', repeated. The line settings are read
// with tcgetattr on the master, which on Linux reports the slave's settings.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pty_peer_commands.h"

namespace {

// Output that nobody reads is not kept beyond this.
constexpr std::size_t kMaxQueuedOutput = 4 * 1024 * 1024;

volatile sig_atomic_t stopRequested = 0;
bool verbose = false;

void OnStopSignal(int) { stopRequested = 1; }

using Clock = std::chrono::steady_clock;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  if (!verbose) return;
  va_list args;
  va_start(args, format);
  std::fputs("pty-peer: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

long BaudOf(speed_t speed) {
  struct Entry {
    speed_t speed;
    long baud;
  };
  static constexpr Entry kSpeeds[] = {
      {B0, 0},           {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
      {B150, 150},       {B200, 200},         {B300, 300},         {B600, 600},         {B1200, 1200},
      {B1800, 1800},     {B2400, 2400},       {B4800, 4800},       {B9600, 9600},       {B19200, 19200},
      {B38400, 38400},   {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},
      {B500000, 500000}, {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
      {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000},
      {B4000000, 4000000},
  };
  for (const Entry& entry : kSpeeds) {
    if (entry.speed == speed) return entry.baud;
  }
  return -1;
}

struct ScheduledBurst {
  std::int64_t dueMs;
  std::size_t count;
};

class Peer {
 public:
  Peer(int master, int slave) : master_(master), slave_(slave) {}

  // Serves until a stop signal. `waitMask` is the signal mask during waits
  // (the stop signals are blocked everywhere else).
  int Serve(const sigset_t& waitMask) {
    while (!stopRequested) {
      const std::int64_t now = NowMs();
      RunDueBursts(now);
      const bool paused = now < pausedUntilMs_;
      pollfd pfd{master_, 0, 0};
      if (!paused) pfd.events |= POLLIN;
      if (!output_.empty()) pfd.events |= POLLOUT;

      std::int64_t waitMs = 1000;
      for (const ScheduledBurst& burst : bursts_) waitMs = std::min(waitMs, burst.dueMs - now);
      if (paused) waitMs = std::min(waitMs, pausedUntilMs_ - now);
      waitMs = std::max<std::int64_t>(waitMs, 0);
      const timespec timeout{static_cast<time_t>(waitMs / 1000), static_cast<long>(waitMs % 1000) * 1'000'000L};

      const int ready = ppoll(&pfd, 1, &timeout, &waitMask);
      if (ready < 0) {
        if (errno == EINTR) continue;
        std::perror("pty-peer: ppoll");
        return 1;
      }
      if (ready == 0) continue;
      if ((pfd.revents & POLLIN) != 0) ReadInput();
      if ((pfd.revents & POLLOUT) != 0) WriteOutput();
      if ((pfd.revents & (POLLHUP | POLLERR)) != 0 && (pfd.revents & (POLLIN | POLLOUT)) == 0) {
        // Nothing to do but wait for the slave side to come back.
        const timespec pauseTime{0, 10'000'000L};
        nanosleep(&pauseTime, nullptr);
      }
    }
    return 0;
  }

 private:
  void ReadInput() {
    std::uint8_t buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return;  // EAGAIN, EINTR, or EIO while the slave is away
    for (ssize_t i = 0; i < got; ++i) Take(buffer[i]);
  }

  void WriteOutput() {
    const ssize_t written = write(master_, output_.data(), output_.size());
    if (written > 0) output_.erase(0, static_cast<std::size_t>(written));
  }

  void Queue(const std::string& text) {
    if (output_.size() + text.size() > kMaxQueuedOutput) return;
    output_ += text;
  }

  void QueueBurst(std::size_t count) {
    std::string burst(count, 'a');
    for (std::size_t i = 0; i < count; ++i) burst[i] = static_cast<char>('a' + i % 26);
    Log("burst of %zu bytes", count);
    Queue(burst);
  }

  void RunDueBursts(std::int64_t now) {
    for (auto it = bursts_.begin(); it != bursts_.end();) {
      if (it->dueMs <= now) {
        QueueBurst(it->count);
        it = bursts_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Take(std::uint8_t byte) {
    if (argsWanted_ > 0) {
      args_.push_back(byte);
      if (--argsWanted_ == 0) RunCommand(command_, args_);
      return;
    }
    if (byte >= 0xF0) {
      command_ = byte;
      args_.clear();
      argsWanted_ = ArgumentCount(byte);
      if (argsWanted_ == 0) RunCommand(command_, args_);
      return;
    }
    ++dataCount_;
    if (echo_) Queue(std::string(1, static_cast<char>(byte)));
  }

  static int ArgumentCount(std::uint8_t command) {
    switch (command) {
      case kPeerBurst:
      case kPeerDelayedBurst:
        return 2;
      case kPeerPause:
        return 1;
      default:
        return 0;
    }
  }

  void RunCommand(std::uint8_t command, const std::vector<std::uint8_t>& args) {
    switch (command) {
      case kPeerReset:
        Log("reset");
        echo_ = true;
        bursts_.clear();
        pausedUntilMs_ = 0;
        output_.clear();
        dataCount_ = 0;
        break;
      case kPeerBaud: {
        termios tio{};
        long baud = -1;
        if (tcgetattr(master_, &tio) == 0) baud = BaudOf(cfgetospeed(&tio));
        Log("baud query: %ld", baud);
        Queue(std::to_string(baud) + "\n");
        break;
      }
      case kPeerBurst:
        QueueBurst(static_cast<std::size_t>(args[0]) * 256 + args[1]);
        break;
      case kPeerQuiet:
        Log("quiet");
        echo_ = false;
        break;
      case kPeerEcho:
        Log("echo");
        echo_ = true;
        break;
      case kPeerDelayedBurst:
        bursts_.push_back({NowMs() + 10 * static_cast<std::int64_t>(args[0]), args[1]});
        break;
      case kPeerPause:
        Log("pause %d00 ms", args[0]);
        pausedUntilMs_ = NowMs() + 100 * static_cast<std::int64_t>(args[0]);
        break;
      case kPeerCount:
        Log("count query: %llu", static_cast<unsigned long long>(dataCount_));
        Queue(std::to_string(dataCount_) + "\n");
        break;
      case kPeerLine:
        Queue(LineSettings());
        break;
      default:
        Log("unknown command 0x%02X ignored", command);
        break;
    }
  }

  std::string LineSettings() const {
    termios tio{};
    if (tcgetattr(master_, &tio) != 0) return "error\n";
    int bits = 0;
    switch (tio.c_cflag & CSIZE) {
      case CS5: bits = 5; break;
      case CS6: bits = 6; break;
      case CS7: bits = 7; break;
      default: bits = 8; break;
    }
    auto flag = [](tcflag_t word, tcflag_t bit) { return (word & bit) != 0 ? 1 : 0; };
    char line[200];
    std::snprintf(line, sizeof line,
                  "bits=%d parenb=%d cstopb=%d crtscts=%d ixon=%d ixoff=%d icanon=%d echo=%d opost=%d "
                  "clocal=%d cread=%d\n",
                  bits, flag(tio.c_cflag, PARENB), flag(tio.c_cflag, CSTOPB), flag(tio.c_cflag, CRTSCTS),
                  flag(tio.c_iflag, IXON), flag(tio.c_iflag, IXOFF), flag(tio.c_lflag, ICANON),
                  flag(tio.c_lflag, ECHO), flag(tio.c_oflag, OPOST), flag(tio.c_cflag, CLOCAL),
                  flag(tio.c_cflag, CREAD));
    return line;
  }

  int master_;
  int slave_;
  bool echo_ = true;
  std::string output_;
  std::vector<ScheduledBurst> bursts_;
  std::int64_t pausedUntilMs_ = 0;
  std::uint64_t dataCount_ = 0;
  std::uint8_t command_ = 0;
  int argsWanted_ = 0;
  std::vector<std::uint8_t> args_;
};

// Points `linkPath` at `target`, replacing whatever link was there.
bool PlaceLink(const std::string& target, const std::string& linkPath) {
  const std::string temporary = linkPath + ".pty-peer-" + std::to_string(getpid());
  unlink(temporary.c_str());
  if (symlink(target.c_str(), temporary.c_str()) != 0) {
    std::perror("pty-peer: symlink");
    return false;
  }
  if (rename(temporary.c_str(), linkPath.c_str()) != 0) {
    std::perror("pty-peer: rename");
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Removes the link only while it still points at our slave.
void RemoveLink(const std::string& target, const std::string& linkPath) {
  char current[4096];
  const ssize_t length = readlink(linkPath.c_str(), current, sizeof current - 1);
  if (length < 0) return;
  current[length] = '\0';
  if (target == current) unlink(linkPath.c_str());
}

int Usage() {
  std::fputs("usage: pty-peer [-v] LINK_PATH\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string linkPath;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0) {
      verbose = true;
    } else if (linkPath.empty() && argv[i][0] != '-') {
      linkPath = argv[i];
    } else {
      return Usage();
    }
  }
  if (linkPath.empty()) return Usage();

  // The stop signals are only taken while waiting, so no step is cut short.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  sigset_t waitMask;
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGHUP);
  struct sigaction action{};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pty-peer: posix_openpt");
    return 1;
  }
  const char* slaveName = ptsname(master);
  if (slaveName == nullptr) {
    std::perror("pty-peer: ptsname");
    return 1;
  }
  const std::string slavePath = slaveName;
  const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    std::perror("pty-peer: open slave");
    return 1;
  }
  // Start raw, as a serial line would; the program under test sets the rest.
  termios tio{};
  if (tcgetattr(slave, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  if (!PlaceLink(slavePath, linkPath)) return 1;
  Log("serving %s as %s", slavePath.c_str(), linkPath.c_str());
  std::printf("ready\n");
  std::fflush(stdout);

  Peer peer(master, slave);
  const int status = peer.Serve(waitMask);

  RemoveLink(slavePath, linkPath);
  close(slave);
  close(master);
  Log("stopped");
  return status;
}
