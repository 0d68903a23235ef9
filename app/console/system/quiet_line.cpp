#include "quiet_line.h"

#include <array>

#include "application_channel.h"
#include "platform.h"

namespace vintrax::console {

QuietLineWait ProbeQuietWait() { return {quillon::kProbeWindowMs, 3000}; }

QuietLine WaitForQuietLine(int portNumber, int baud, const QuietLineWait& wait, const std::function<bool()>& stopped) {
  quillon::Platform& platform = quillon::CurrentPlatform();
  quillon::SerialDevice& serial = platform.Serial();
  QuietLine line;
  const quillon::PortHandle port = serial.Open(portNumber, baud != 0 ? baud : quillon::kCandidateBauds[0],
                                               quillon::PortSettings::Application);
  if (port == quillon::kNoPort) return line;
  line.opened = true;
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
  serial.Close(port, true);
  return line;
}

}  // namespace vintrax::console
