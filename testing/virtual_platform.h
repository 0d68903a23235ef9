// A platform on a virtual clock, for tests: time moves only when the library
// sleeps or waits for bytes, so pauses of seconds take microseconds of real
// time and every timing is exact.
//
// Ports are virtual serial lines. Each line has a host end (the library, through
// SerialDevice) and a far end, a LinePeer (a simulated device, or a test's own
// script). Bytes take their wire time at the line speed: 10 bits a byte.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "byte_timing.h"
#include "platform.h"
#include "timed_events.h"

namespace quillon::sim {

// Virtual time in microseconds; events run in time order (ties in the order
// they were scheduled).
class VirtualClock {
 public:
  std::uint64_t NowUs() const { return nowUs_; }
  std::uint32_t NowMs() const { return static_cast<std::uint32_t>(nowUs_ / 1000); }

  void Schedule(std::uint64_t atUs, std::function<void()> action);
  void ScheduleIn(std::uint64_t delayUs, std::function<void()> action) {
    Schedule(nowUs_ + delayUs, std::move(action));
  }
  // Runs every event due up to `targetUs`, then sets the time to it.
  void AdvanceTo(std::uint64_t targetUs);
  void AdvanceBy(std::uint64_t deltaUs) { AdvanceTo(nowUs_ + deltaUs); }
  // Runs the earliest event if it is due at or before `limitUs` and returns
  // true; otherwise sets the time to `limitUs` and returns false.
  bool RunNextEventUntil(std::uint64_t limitUs);
  bool HasEvents() const { return !events_.Empty(); }

 private:
  std::uint64_t nowUs_ = 0;
  wire::TimedEvents events_;
};

// Wire time of one byte (start bit, 8 data bits, stop bit) at `baud`.
using wire::ByteTimeUs;
// A write call returns once no more than this many of its bytes wait to go
// out (see wire::kUartFifoBytes).
using wire::kUartFifoBytes;

class VirtualLine;

// The far end of a virtual line.
class LinePeer {
 public:
  virtual ~LinePeer() = default;
  // The host opened the port / switched its speed / closed the port.
  virtual void OnHostOpen(int hostBaud) { (void)hostBaud; }
  virtual void OnHostBaud(int hostBaud) { (void)hostBaud; }
  virtual void OnHostClose() {}
  // One byte from the host has fully arrived; `hostBaud` is the speed the host
  // sent it at. Called at the byte's arrival time on the line's clock.
  virtual void OnHostByte(std::uint8_t byte, int hostBaud) = 0;
};

// One entry of a line's record of traffic.
struct LineEvent {
  enum class Kind { Open, Close, Baud, Purge, HostWrite, HostRead, PeerSend };
  Kind kind;
  std::uint64_t atUs;  // when the host called, or when the peer sent
  int baud = 0;        // line speed at that moment (host's, or peer's for PeerSend)
  std::vector<std::uint8_t> bytes;  // written, read or sent
  std::uint64_t doneUs = atUs;      // when the host's call returned (writes and reads)
  bool failed = false;              // a purge that failed
};

class VirtualLine {
 public:
  explicit VirtualLine(VirtualClock& clock) : clock_(clock) {}

  void Attach(LinePeer* peer) { peer_ = peer; }
  VirtualClock& Clock() { return clock_; }

  // --- far end -------------------------------------------------------------
  // Sends bytes to the host at `peerBaud`; they go out one after another
  // after anything the peer sent before, each arriving after its wire time.
  // A byte sent at a speed other than the host's arrives garbled; one that
  // arrives while the host's port is closed, or was on the wire when the
  // host closed it, is lost (the peer goes on sending: its later bytes reach
  // the host once the port is open again).
  void SendToHost(const std::uint8_t* data, std::size_t n, int peerBaud);
  void SendToHost(const std::vector<std::uint8_t>& bytes, int peerBaud) {
    SendToHost(bytes.data(), bytes.size(), peerBaud);
  }
  // Puts bytes into the host's input queue at once, as they are: a burst
  // that a USB serial adapter hands over in one transfer. Nothing arrives
  // while the host's port is closed.
  void DeliverToHost(const std::uint8_t* data, std::size_t n);
  // Ends any transmission of the peer that is still under way.
  void CancelPeerOutput();
  bool HostOpen() const { return hostOpen_; }
  int HostBaud() const { return hostBaud_; }
  PortSettings HostSettings() const { return settings_; }
  // When set, the host end refuses to open (no device behind the port).
  void SetOpenFails(bool fails) { openFails_ = fails; }
  // The k-th purge from now on (1: the next one) fails, once: nothing is
  // dropped and the host's call reports failure. 0 cancels.
  void FailPurgeNumber(std::size_t k) { purgesBeforeFailure_ = k; }

  // --- host end (used by the virtual serial device) ------------------------
  bool HostOpenPort(int baud, PortSettings settings);
  void HostClose(bool discard);
  // False when the purge fails (see FailPurgeNumber).
  bool HostPurge();
  // Queues the bytes; returns when the write call completes (see kUartFifoBytes).
  std::uint64_t HostWrite(const std::uint8_t* data, std::size_t n);
  std::size_t HostPending() const { return input_.size(); }
  std::size_t HostTake(std::uint8_t* buffer, std::size_t n);
  void HostSetBaud(int baud);
  // Records the end of a host's write or read call that began at `atUs`.
  void NoteWriteDone(std::uint64_t doneUs);
  void NoteRead(std::uint64_t atUs, const std::uint8_t* bytes, std::size_t n);

  // Everything that happened on the line, in order.
  const std::vector<LineEvent>& Log() const { return log_; }
  // All bytes the host wrote (purged ones included), in order.
  std::vector<std::uint8_t> HostWrittenBytes() const;
  void ClearLog() { log_.clear(); }

 private:
  void DropQueues();

  VirtualClock& clock_;
  LinePeer* peer_ = nullptr;
  bool hostOpen_ = false;
  bool openFails_ = false;
  int hostBaud_ = 0;
  PortSettings settings_ = PortSettings::Application;
  std::deque<std::uint8_t> input_;       // arrived at the host, not yet read
  std::size_t purgesBeforeFailure_ = 0;  // 0: no purge fails
  std::uint64_t hostTxFreeUs_ = 0;       // host's transmitter busy until
  std::uint64_t peerTxFreeUs_ = 0;       // peer's transmitter busy until
  std::uint64_t hostTxGeneration_ = 0;   // bumped by purge/close: drops bytes in flight
  std::uint64_t peerTxGeneration_ = 0;   // bumped by CancelPeerOutput and close
  std::uint64_t hostClosedUs_ = 0;       // when the host last closed its port: bytes on the wire then are lost
  // [g]: bytes of host generation g that start before this survive its purge.
  std::vector<std::uint64_t> hostTxSurvivorsBeforeUs_;
  std::vector<LineEvent> log_;
};

// A serial device whose ports are virtual lines.
class VirtualSerialDevice : public SerialDevice {
 public:
  explicit VirtualSerialDevice(VirtualClock& clock) : clock_(clock) {}

  // Makes port `portNumber` a line; ports without a line fail to open.
  VirtualLine& AddLine(int portNumber);
  VirtualLine* Line(int portNumber);
  // Makes the device at `devicePath` a line of its own: an open of that
  // path opens it whatever the port number (a test of how a session names
  // its ports); other paths open the line of their number.
  VirtualLine& AddLineAt(const std::string& devicePath);

  PortHandle Open(int portNumber, const std::string& devicePath, int baud, PortSettings settings) override;
  // The line of `portNumber`, as a test opens it by hand.
  PortHandle Open(int portNumber, int baud, PortSettings settings) { return Open(portNumber, {}, baud, settings); }
  void Close(PortHandle port, bool discard) override;
  bool Purge(PortHandle port) override;
  bool Write(PortHandle port, const std::uint8_t* data, std::size_t n) override;
  std::size_t Read(PortHandle port, std::uint8_t* buffer, std::size_t n) override;
  std::size_t Pending(PortHandle port, std::size_t cap) override;
  bool SetBaud(PortHandle port, int baud) override;

  // Number of Open calls made, successful or not (a port scan's count).
  int OpenCalls() const { return openCalls_; }
  // Number of SerialDevice calls made with a handle that is not open (must stay 0).
  int CallsOnClosedHandles() const { return closedHandleCalls_; }

 private:
  VirtualLine* OpenLine(PortHandle port);
  // Lines of a device path take numbers of their own, above every port.
  static constexpr int kFirstPathHandle = 0x10000;
  VirtualClock& clock_;
  std::map<int, std::unique_ptr<VirtualLine>> lines_;
  std::map<std::string, int> pathLines_;
  int openCalls_ = 0;
  int closedHandleCalls_ = 0;
};

// The platform: virtual clock, virtual sleeps, virtual lines.
class VirtualPlatform : public Platform {
 public:
  VirtualPlatform() : serial_(clock_) {}
  std::uint32_t NowMs() override { return clock_.NowMs(); }
  void SleepMs(std::uint32_t ms) override { clock_.AdvanceBy(std::uint64_t{ms} * 1000); }
  SerialDevice& Serial() override { return serial_; }
  bool StopRequested() override { return stopRequested_ || abandonRequested_; }
  bool AbandonRequested() override { return abandonRequested_; }

  // Asks the library to stop (false withdraws the request).
  void RequestStop(bool stop = true) { stopRequested_ = stop; }
  // Asks it to abandon what is under way, as a second request does.
  void RequestAbandon(bool abandon = true) { abandonRequested_ = abandon; }
  VirtualClock& Clock() { return clock_; }
  VirtualSerialDevice& Lines() { return serial_; }

 private:
  VirtualClock clock_;
  VirtualSerialDevice serial_;
  bool stopRequested_ = false;
  bool abandonRequested_ = false;
};

// Puts a platform in force for the lifetime of this object.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& platform) { UsePlatform(&platform); }
  ~ScopedPlatform() { UsePlatform(nullptr); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;
};

}  // namespace quillon::sim
