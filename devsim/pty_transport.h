// The simulated device behind a pseudo-terminal. The host opens the slave
// side (through a symbolic link, e.g. the path in QUILLON_COM3 or a Wine
// dosdevices/comN link) as if it were a serial port; the device sits on the
// master side.
//
// A pty moves bytes at once and has no speed of its own, so the transport
// plays the wire: the host's line speed is read from the master (on Linux the
// master reports the slave's settings), each host byte reaches the device one
// byte time after the one before, and the device's bytes are written to the
// master only when they would have arrived, garbled if the host's line runs
// at another speed by then. The master runs in packet mode, which reports the
// host's flushes: a purge of the host's output drops the host bytes that had
// not begun to go out on the wire. (A purge that follows its write within a
// fraction of a millisecond can be reported before the bytes it should have
// dropped have been read; those bytes then go through.)
//
// The device's bytes, once fully arrived, pass through a modelled USB serial
// adapter (UsbAdapter): with DeviceSettings::hostLatencyUs they wait in it
// and are written to the master in one burst when a packet is full or its
// latency timer runs out, that long after the oldest byte it holds. (The
// slave is held open here, so the host closing its port is not seen and does
// not drop what the adapter holds.)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "timed_events.h"
#include "unique_fd.h"
#include "usb_adapter.h"

namespace devsim {

using quillon::UniqueFd;

class PtyTransport final : public DeviceLink {
 public:
  // Opens a pty and makes `linkPath` a symbolic link to its slave (replacing
  // an older link there, creating missing folders). Nothing on failure, with
  // the reason in `error`.
  static std::unique_ptr<PtyTransport> Open(const std::string& linkPath, std::string& error);
  // Removes the link if it still points to this pty.
  ~PtyTransport() override;
  PtyTransport(const PtyTransport&) = delete;
  PtyTransport& operator=(const PtyTransport&) = delete;

  const std::string& SlavePath() const { return slavePath_; }
  const std::string& LinkPath() const { return linkPath_; }
  void SetDevice(Device* device) { device_ = device; }
  void SetTrace(TraceSink* trace) { trace_ = trace; }
  // The host's line speed as the master side sees it; 0 when unknown.
  int HostBaud() const;

  // Serves the line until `onWake` returns true. `wakeFd` is watched for
  // input (e.g. the read end of a pipe written by signal handlers); `onWake`
  // is called when it has some and must drain it.
  void Serve(int wakeFd, const std::function<bool()>& onWake);

  // DeviceLink
  std::uint64_t NowUs() override;
  void ScheduleIn(std::uint64_t delayUs, std::function<void()> action) override;
  void Send(const std::vector<std::uint8_t>& bytes, int baud) override;
  void CancelOutput() override;

 private:
  PtyTransport(UniqueFd master, UniqueFd slave, std::string slavePath, std::string linkPath);
  void RunDueEvents();
  void ReadHost();
  void HostPurgedOutput();
  void FlushOutput();
  void ReachAdapter(std::uint8_t byte, std::uint64_t arrivalUs);
  void ToHost(const std::vector<std::uint8_t>& bytes, bool packetFull);
  UsbAdapter::Timing AdapterTiming() const;

  UniqueFd master_;
  UniqueFd slave_;  // held open so the line never hangs up between host sessions
  std::string slavePath_;
  std::string linkPath_;
  Device* device_ = nullptr;
  TraceSink* trace_ = nullptr;
  std::uint64_t startNs_ = 0;
  wire::TimedEvents events_;
  std::uint64_t txFreeUs_ = 0;       // the device's transmitter is busy until
  std::uint64_t txGeneration_ = 0;   // bumped by CancelOutput
  std::uint64_t rxFreeUs_ = 0;       // the host's bytes are on the wire until
  std::uint64_t rxGeneration_ = 0;   // bumped by each purge of the host's output
  std::vector<std::uint64_t> rxSurvivorsBeforeUs_;  // [g]: bytes of generation g starting before this survive its purge
  std::vector<std::uint8_t> output_;  // arrived at the host, to be written to the master
  UsbAdapter adapter_;
};

}  // namespace devsim
