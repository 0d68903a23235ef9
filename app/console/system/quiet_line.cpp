#include "quiet_line.h"

#include <array>

#include "application_channel.h"
#include "platform.h"

namespace vintrax::console {

namespace {

// The port opened for the wait, closed (its queues dropped) when it goes.
class OpenPort {
 public:
  OpenPort(quillon::SerialDevice& serial, int portNumber, int baud)
      : serial_(serial), port_(serial.Open(portNumber, baud, quillon::PortSettings::Application)) {}
  ~OpenPort() {
    if (port_ != quillon::kNoPort) serial_.Close(port_, true);
  }
  OpenPort(const OpenPort&) = delete;
  OpenPort& operator=(const OpenPort&) = delete;

  bool Opened() const { return port_ != quillon::kNoPort; }
  quillon::PortHandle Handle() const { return port_; }

 private:
  quillon::SerialDevice& serial_;
  const quillon::PortHandle port_;
};

}  // namespace

QuietLineWait ProbeQuietWait() { return {quillon::kProbeWindowMs, 3000}; }

QuietLine WaitForQuietLine(int portNumber, int baud, const QuietLineWait& wait, const std::function<bool()>& stopped) {
  quillon::Platform& platform = quillon::CurrentPlatform();
  quillon::SerialDevice& serial = platform.Serial();
  QuietLine line;
  const OpenPort open(serial, portNumber, baud != 0 ? baud : quillon::kCandidateBauds[0]);
  if (!open.Opened()) return line;
  line.opened = true;
  const quillon::PortHandle port = open.Handle();
  const std::uint32_t startMs = platform.NowMs();
  std::uint32_t lastByteMs = startMs;
  std::array<std::uint8_t, 256> dropped{};
  for (;;) {
    if (const std::size_t waiting = serial.Pending(port, dropped.size()); waiting != 0) {
      line.dropped += serial.Read(port, dropped.data(), waiting);
      lastByteMs = platform.NowMs();
    }
    const std::uint32_t nowMs = platform.NowMs();
    line.waitedMs = nowMs - startMs;
    if (nowMs - lastByteMs >= wait.quietMs) {
      line.quiet = true;
      break;
    }
    if (line.waitedMs >= wait.limitMs || stopped()) break;
    platform.SleepMs(1);
  }
  return line;
}

}  // namespace vintrax::console
