#include "pty_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

namespace devsim {

namespace {

std::uint64_t MonotonicNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

int BaudOf(speed_t speed) {
  struct Entry {
    speed_t speed;
    int baud;
  };
  static constexpr Entry kSpeeds[] = {
      {B300, 300},         {B600, 600},         {B1200, 1200},       {B2400, 2400},
      {B4800, 4800},       {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
      {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},
      {B500000, 500000},   {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000},
      {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000},
  };
  for (const Entry& entry : kSpeeds) {
    if (entry.speed == speed) return entry.baud;
  }
  return 0;
}

std::string Errno(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

}  // namespace

std::unique_ptr<PtyTransport> PtyTransport::Open(const std::string& linkPath, std::string& error) {
  UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.Valid()) {
    error = Errno("posix_openpt");
    return nullptr;
  }
  if (grantpt(master.Get()) != 0 || unlockpt(master.Get()) != 0) {
    error = Errno("grantpt/unlockpt");
    return nullptr;
  }
  const char* name = ptsname(master.Get());
  if (name == nullptr) {
    error = Errno("ptsname");
    return nullptr;
  }
  std::string slavePath = name;
  UniqueFd slave(open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.Valid()) {
    error = Errno("open slave");
    return nullptr;
  }
  // Raw until the host sets its own line up: no echo, no translation.
  termios tio{};
  if (tcgetattr(slave.Get(), &tio) != 0) {
    error = Errno("tcgetattr");
    return nullptr;
  }
  cfmakeraw(&tio);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  if (tcsetattr(slave.Get(), TCSANOW, &tio) != 0) {
    error = Errno("tcsetattr");
    return nullptr;
  }
  int packetMode = 1;
  if (ioctl(master.Get(), TIOCPKT, &packetMode) != 0) {
    error = Errno("TIOCPKT");
    return nullptr;
  }
  const int flags = fcntl(master.Get(), F_GETFL);
  if (flags < 0 || fcntl(master.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    error = Errno("fcntl");
    return nullptr;
  }

  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path link(linkPath);
  const fs::file_status status = fs::symlink_status(link, ec);
  if (fs::exists(status)) {
    if (!fs::is_symlink(status)) {
      error = linkPath + " exists and is not a symbolic link";
      return nullptr;
    }
    fs::remove(link, ec);
  }
  if (link.has_parent_path()) fs::create_directories(link.parent_path(), ec);
  fs::create_symlink(slavePath, link, ec);
  if (ec) {
    error = fmt::format("cannot link {} to {}: {}", linkPath, slavePath, ec.message());
    return nullptr;
  }
  return std::unique_ptr<PtyTransport>(
      new PtyTransport(std::move(master), std::move(slave), std::move(slavePath), linkPath));
}

PtyTransport::PtyTransport(UniqueFd master, UniqueFd slave, std::string slavePath, std::string linkPath)
    : master_(std::move(master)),
      slave_(std::move(slave)),
      slavePath_(std::move(slavePath)),
      linkPath_(std::move(linkPath)),
      startNs_(MonotonicNs()) {}

PtyTransport::~PtyTransport() {
  std::error_code ec;
  if (std::filesystem::read_symlink(linkPath_, ec) == slavePath_ && !ec) std::filesystem::remove(linkPath_, ec);
}

int PtyTransport::HostBaud() const {
  termios tio{};
  if (tcgetattr(master_.Get(), &tio) != 0) return 0;
  return BaudOf(cfgetospeed(&tio));
}

std::uint64_t PtyTransport::NowUs() { return (MonotonicNs() - startNs_) / 1000; }

void PtyTransport::ScheduleIn(std::uint64_t delayUs, std::function<void()> action) {
  events_.Add(NowUs() + delayUs, std::move(action));
}

void PtyTransport::Send(const std::vector<std::uint8_t>& bytes, int baud) {
  const std::uint64_t byteUs = ByteTimeUs(baud);
  for (std::uint8_t byte : bytes) {
    const std::uint64_t arrival = std::max(NowUs(), txFreeUs_) + byteUs;
    txFreeUs_ = arrival;
    events_.Add(arrival, [this, byte, baud, arrival, generation = txGeneration_] {
      if (generation != txGeneration_) return;
      ReachAdapter(HostBaud() == baud ? byte : Garble(byte), arrival);
    });
  }
}

UsbAdapter::Timing PtyTransport::AdapterTiming() const {
  return device_ != nullptr ? devsim::AdapterTiming(device_->Settings()) : UsbAdapter::Timing{};
}

// A byte as the host's receiver took it in, at the time it fully arrived.
void PtyTransport::ReachAdapter(std::uint8_t byte, std::uint64_t arrivalUs) {
  UsbAdapter::Step step = adapter_.Receive(byte, arrivalUs, AdapterTiming());
  ToHost(step.toHost, true);
  if (!step.timerUs) return;
  events_.Add(*step.timerUs, [this, dueUs = *step.timerUs] { ToHost(adapter_.Expire(dueUs), false); });
}

// One USB transfer; without a latency a byte at a time, untraced.
void PtyTransport::ToHost(const std::vector<std::uint8_t>& bytes, bool packetFull) {
  if (bytes.empty()) return;
  if (trace_ != nullptr && AdapterTiming().latencyUs != 0) {
    trace_->Note(NowUs(), AdapterTransferNote(bytes.size(), packetFull));
  }
  output_.insert(output_.end(), bytes.begin(), bytes.end());
}

void PtyTransport::CancelOutput() {
  ++txGeneration_;
  txFreeUs_ = NowUs();
}

void PtyTransport::RunDueEvents() {
  while (std::optional<wire::TimedEvents::Event> event = events_.TakeDue(NowUs())) event->action();
}

// In packet mode each read brings either data behind a TIOCPKT_DATA byte or
// one byte of flags.
void PtyTransport::ReadHost() {
  std::uint8_t buffer[4097];
  for (;;) {
    const ssize_t n = read(master_.Get(), buffer, sizeof buffer);
    if (n <= 0) return;
    if (buffer[0] != TIOCPKT_DATA) {
      if ((buffer[0] & TIOCPKT_FLUSHWRITE) != 0) HostPurgedOutput();
      continue;
    }
    const int baud = HostBaud();
    const std::uint64_t byteUs = ByteTimeUs(baud);
    for (ssize_t i = 1; i < n; ++i) {
      const std::uint64_t start = std::max(NowUs(), rxFreeUs_);
      rxFreeUs_ = start + byteUs;
      events_.Add(rxFreeUs_, [this, byte = buffer[i], baud, start, generation = rxGeneration_] {
        const bool onWire = generation == rxGeneration_ || start < rxSurvivorsBeforeUs_[generation];
        if (onWire && device_ != nullptr) device_->HostByte(byte, baud);
      });
    }
  }
}

// The host's write returned once its bytes were in the UART, and a purge
// does not reach the UART's transmit FIFO: the byte being shifted out and
// the FIFO's worth behind it go on, the rest is dropped. (The host hands
// bytes to the pty at once, and this side may read them a little late under
// load, so a purge right behind a short command must not take it back.)
void PtyTransport::HostPurgedOutput() {
  rxSurvivorsBeforeUs_.resize(rxGeneration_ + 1);
  rxSurvivorsBeforeUs_[rxGeneration_] = NowUs() + wire::kUartFifoBytes * ByteTimeUs(HostBaud());
  ++rxGeneration_;
  rxFreeUs_ = NowUs();
}

// A host that does not read lets its input queue fill up; what does not fit
// is lost, as on a real receiver that overruns.
void PtyTransport::FlushOutput() {
  if (output_.empty()) return;
  const ssize_t n = write(master_.Get(), output_.data(), output_.size());
  const std::size_t written = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (written < output_.size() && trace_ != nullptr) {
    trace_->Note(NowUs(), fmt::format("{} bytes lost: the host's input queue is full", output_.size() - written));
  }
  output_.clear();
}

void PtyTransport::Serve(int wakeFd, const std::function<bool()>& onWake) {
  for (;;) {
    RunDueEvents();
    FlushOutput();
    // Wakes when the next event is due, to the microsecond; an adapter's
    // delay is modelled by hostLatencyUs, not by the waiting here.
    timespec timeout{};
    const timespec* wait = nullptr;
    if (!events_.Empty()) {
      const std::uint64_t now = NowUs();
      const std::uint64_t dueUs =
          std::min<std::uint64_t>(events_.NextUs() > now ? events_.NextUs() - now : 0, 60'000'000);
      timeout.tv_sec = static_cast<time_t>(dueUs / 1'000'000);
      timeout.tv_nsec = static_cast<long>(dueUs % 1'000'000) * 1000;
      wait = &timeout;
    }
    pollfd fds[2] = {{master_.Get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ppoll(fds, 2, wait, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0 && onWake()) return;
    if ((fds[0].revents & POLLIN) != 0) ReadHost();
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0 && (fds[0].revents & POLLIN) == 0) {
      // Cannot happen while the slave is held open; do not spin if it does.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace devsim
