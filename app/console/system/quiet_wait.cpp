#include "quiet_wait.h"

#include "link_limits.h"

namespace vintrax::console {

QuietLineWait ProbeQuietWait() { return {quillon::kProbeWindowMs, 3000}; }

quillon::QuietLine WaitForQuietLine(DeviceLibrary& library, int portNumber, int baud, const QuietLineWait& wait,
                                    const std::function<bool()>& stopped) {
  quillon::QuietLine line;
  library.LetLineFallQuiet(portNumber, baud, wait.quietMs, wait.limitMs, stopped, &line);
  return line;
}

}  // namespace vintrax::console
