#include "virtual_platform.h"

#include <algorithm>

namespace quillon::sim {

void VirtualClock::Schedule(std::uint64_t atUs, std::function<void()> action) {
  // A time already past is raised to now: an event asked for at 50 when the clock shows 80 runs at
  // 80, so time does not go back.
  events_.Add(std::max(atUs, nowUs_), std::move(action));
}

void VirtualClock::AdvanceTo(std::uint64_t targetUs) {
  // An action may schedule further events, and those due by the target run in this same loop. The
  // last round finds nothing due and moves the time to the target.
  while (RunNextEventUntil(targetUs)) {
  }
}

bool VirtualClock::RunNextEventUntil(std::uint64_t limitUs) {
  if (std::optional<wire::TimedEvents::Event> event = events_.TakeDue(limitUs)) {
    // The time moves before the action runs, so whatever the action logs or sends is stamped with
    // the event's own time.
    nowUs_ = std::max(nowUs_, event->atUs);
    event->action();
    return true;
  }
  nowUs_ = std::max(nowUs_, limitUs);
  return false;
}

// --- far end ---------------------------------------------------------------

void VirtualLine::SendToHost(const std::uint8_t* data, std::size_t n, int peerBaud) {
  LineEvent event{LineEvent::Kind::PeerSend, clock_.NowUs(), peerBaud, {data, data + n}};
  log_.push_back(std::move(event));
  const std::uint64_t byteUs = ByteTimeUs(peerBaud);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t start = std::max(clock_.NowUs(), peerTxFreeUs_);
    const std::uint64_t arrival = start + byteUs;
    peerTxFreeUs_ = arrival;
    const std::uint8_t byte = data[i];
    const std::uint64_t peerGeneration = peerTxGeneration_;
    clock_.Schedule(arrival, [this, byte, peerBaud, peerGeneration, start] {
      // Lost when the host's port is closed as it arrives, or was closed
      // while it was on the wire; the peer's later bytes reach a port
      // opened again.
      if (peerGeneration != peerTxGeneration_ || !hostOpen_ || start < hostClosedUs_) return;
      input_.push_back(peerBaud == hostBaud_ ? byte : wire::Garble(byte));
    });
  }
}

void VirtualLine::DeliverToHost(const std::uint8_t* data, std::size_t n) {
  log_.push_back({LineEvent::Kind::PeerSend, clock_.NowUs(), hostBaud_, {data, data + n}});
  if (hostOpen_) input_.insert(input_.end(), data, data + n);
}

void VirtualLine::CancelPeerOutput() {
  ++peerTxGeneration_;
  // Without this the peer's next send would wait behind bytes that no longer arrive.
  peerTxFreeUs_ = clock_.NowUs();
}

// --- host end --------------------------------------------------------------

bool VirtualLine::HostOpenPort(int baud, PortSettings settings) {
  if (openFails_ || hostOpen_) return false;
  hostOpen_ = true;
  hostBaud_ = baud;
  settings_ = settings;
  input_.clear();
  log_.push_back({LineEvent::Kind::Open, clock_.NowUs(), baud, {}});
  // The peer is told last, once the port counts as open and the old input is gone, so it can send
  // from within this call.
  if (peer_ != nullptr) peer_->OnHostOpen(baud);
  return true;
}

void VirtualLine::HostClose(bool discard) {
  if (!hostOpen_) return;
  log_.push_back({LineEvent::Kind::Close, clock_.NowUs(), hostBaud_, {}});
  if (discard) DropQueues();
  hostOpen_ = false;
  input_.clear();
  hostClosedUs_ = clock_.NowUs();
  if (peer_ != nullptr) peer_->OnHostClose();
}

bool VirtualLine::HostPurge() {
  // Counts down to the failing purge. Set to 2, the first purge succeeds and leaves 1, the second
  // fails and leaves 0, and later ones succeed.
  const bool fails = purgesBeforeFailure_ == 1;
  if (purgesBeforeFailure_ > 0) --purgesBeforeFailure_;
  LineEvent event{LineEvent::Kind::Purge, clock_.NowUs(), hostBaud_, {}};
  event.failed = fails;
  log_.push_back(std::move(event));
  if (fails) return false;
  DropQueues();
  return true;
}

void VirtualLine::DropQueues() {
  // Bytes the driver still holds are dropped; those in the UART go on.
  const std::uint64_t fifoEnd = clock_.NowUs() + kUartFifoBytes * ByteTimeUs(hostBaud_);
  // The entry for the ending generation must exist before the counter moves on, because events of
  // older generations index this vector when they arrive.
  hostTxSurvivorsBeforeUs_.resize(hostTxGeneration_ + 1);
  hostTxSurvivorsBeforeUs_[hostTxGeneration_] = fifoEnd;
  ++hostTxGeneration_;
  // The next write starts behind the surviving bytes, not behind the dropped ones.
  hostTxFreeUs_ = std::min(hostTxFreeUs_, fifoEnd);
  input_.clear();
}

std::uint64_t VirtualLine::HostWrite(const std::uint8_t* data, std::size_t n) {
  log_.push_back({LineEvent::Kind::HostWrite, clock_.NowUs(), hostBaud_, {data, data + n}});
  const int baud = hostBaud_;
  const std::uint64_t byteUs = ByteTimeUs(baud);
  std::uint64_t completes = clock_.NowUs();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t start = std::max(clock_.NowUs(), hostTxFreeUs_);
    // The last byte to pass this test is number n - kUartFifoBytes - 1, so the call ends with
    // exactly kUartFifoBytes bytes still to go. A write no longer than that returns at once.
    if (i + kUartFifoBytes < n) completes = start + byteUs;  // this byte is out before the call returns
    const std::uint64_t arrival = start + byteUs;
    hostTxFreeUs_ = arrival;
    const std::uint8_t byte = data[i];
    const std::uint64_t generation = hostTxGeneration_;
    clock_.Schedule(arrival, [this, byte, baud, generation, start] {
      const bool current = generation == hostTxGeneration_;
      // A byte of a purged generation still arrives if it was to start before the cut-off that
      // DropQueues stored.
      const bool survived = !current && start < hostTxSurvivorsBeforeUs_[generation];
      if ((current || survived) && peer_ != nullptr) peer_->OnHostByte(byte, baud);
    });
  }
  return completes;
}

std::size_t VirtualLine::HostTake(std::uint8_t* buffer, std::size_t n) {
  const std::size_t count = std::min(n, input_.size());
  std::copy_n(input_.begin(), count, buffer);
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(count));
  return count;
}

void VirtualLine::NoteWriteDone(std::uint64_t doneUs) {
  // Searched from the back, because events that ran while the write waited may have logged entries
  // after it.
  for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
    if (it->kind == LineEvent::Kind::HostWrite) {
      it->doneUs = doneUs;
      return;
    }
  }
}

void VirtualLine::NoteRead(std::uint64_t atUs, const std::uint8_t* bytes, std::size_t n) {
  // The entry is added when the read ends but carries its start time, so it can stand after
  // entries with a later atUs.
  LineEvent event{LineEvent::Kind::HostRead, atUs, hostBaud_, {bytes, bytes + n}};
  event.doneUs = clock_.NowUs();
  log_.push_back(std::move(event));
}

void VirtualLine::HostSetBaud(int baud) {
  hostBaud_ = baud;
  log_.push_back({LineEvent::Kind::Baud, clock_.NowUs(), baud, {}});
  if (peer_ != nullptr) peer_->OnHostBaud(baud);
}

std::vector<std::uint8_t> VirtualLine::HostWrittenBytes() const {
  std::vector<std::uint8_t> bytes;
  for (const LineEvent& event : log_) {
    if (event.kind == LineEvent::Kind::HostWrite) bytes.insert(bytes.end(), event.bytes.begin(), event.bytes.end());
  }
  return bytes;
}

// --- serial device ---------------------------------------------------------

VirtualLine& VirtualSerialDevice::AddLine(int portNumber) {
  // Asking for the same port again returns the existing line. Lines live on the heap, so
  // references stay valid as more are added.
  auto& slot = lines_[portNumber];
  if (!slot) slot = std::make_unique<VirtualLine>(clock_);
  return *slot;
}

VirtualLine* VirtualSerialDevice::Line(int portNumber) {
  auto it = lines_.find(portNumber);
  return it == lines_.end() ? nullptr : it->second.get();
}

VirtualLine* VirtualSerialDevice::OpenLine(PortHandle port) {
  // The handle is the port number itself. The range is checked before the cast, so that a larger
  // handle cannot be cut down to a valid port.
  VirtualLine* line = port > 0 && port <= 0x7fffffff ? Line(static_cast<int>(port)) : nullptr;
  if (line == nullptr || !line->HostOpen()) {
    ++closedHandleCalls_;
    return nullptr;
  }
  return line;
}

VirtualLine& VirtualSerialDevice::AddLineAt(const std::string& devicePath) {
  auto [it, added] = pathLines_.try_emplace(devicePath, kFirstPathHandle + static_cast<int>(pathLines_.size()));
  return AddLine(it->second);
}

PortHandle VirtualSerialDevice::Open(int portNumber, const std::string& devicePath, int baud,
                                     PortSettings settings) {
  ++openCalls_;
  const auto byPath = pathLines_.find(devicePath);
  const int key = byPath != pathLines_.end() ? byPath->second : portNumber;
  VirtualLine* line = Line(key);
  if (line == nullptr || !line->HostOpenPort(baud, settings)) return kNoPort;
  return key;
}

void VirtualSerialDevice::Close(PortHandle port, bool discard) {
  if (VirtualLine* line = OpenLine(port)) line->HostClose(discard);
}

bool VirtualSerialDevice::Purge(PortHandle port) {
  VirtualLine* line = OpenLine(port);
  return line != nullptr && line->HostPurge();
}

bool VirtualSerialDevice::Write(PortHandle port, const std::uint8_t* data, std::size_t n) {
  VirtualLine* line = OpenLine(port);
  if (line == nullptr) return false;
  std::uint64_t completes = line->HostWrite(data, n);
  if (line->HostSettings() == PortSettings::Boot) {
    // Cut short by the time-out, still a success.
    completes = std::min<std::uint64_t>(completes, clock_.NowUs() + BootWriteTimeoutMsFor(line->HostBaud(), n) * 1000ull);
  }
  // Runs the events due meanwhile, so the peer receives bytes and may answer before the write
  // returns. Bytes left after a time-out stay queued and still go out.
  clock_.AdvanceTo(completes);
  line->NoteWriteDone(clock_.NowUs());
  return true;
}

std::size_t VirtualSerialDevice::Read(PortHandle port, std::uint8_t* buffer, std::size_t n) {
  VirtualLine* line = OpenLine(port);
  if (line == nullptr || n == 0) return 0;
  const std::uint64_t deadline =
      clock_.NowUs() + (kReadTimeoutConstantMs + kReadTimeoutPerByteMs * n) * 1000ull;
  const std::uint64_t startUs = clock_.NowUs();
  // Ends as soon as n bytes are there, when an event closes the port, or at the deadline, which
  // grows with n. Whatever has arrived by then is returned.
  while (line->HostPending() < n && line->HostOpen()) {
    if (!clock_.RunNextEventUntil(deadline)) break;
  }
  const std::size_t got = line->HostTake(buffer, n);
  line->NoteRead(startUs, buffer, got);
  return got;
}

std::size_t VirtualSerialDevice::Pending(PortHandle port, std::size_t cap) {
  VirtualLine* line = OpenLine(port);
  if (line == nullptr) return 0;
  return std::min(cap, line->HostPending());
}

bool VirtualSerialDevice::SetBaud(PortHandle port, int baud) {
  VirtualLine* line = OpenLine(port);
  if (line == nullptr || baud <= 0) return false;
  line->HostSetBaud(baud);
  return true;
}

}  // namespace quillon::sim
