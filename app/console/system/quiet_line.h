// Letting a port's line fall quiet before a probe. A device may still be
// sending the rest of an answer that nobody reads any more: the parameter
// block of a `param read` that was abandoned, say. A probe that follows at
// once would find those bytes in its window instead of the probe's answer,
// and take the port for one without a device application. So the port is
// opened on its own first, nothing is sent, and whatever comes is dropped
// until the line has been silent for the probe's own window (a device that
// paused as long would not be heard by the probe either), or until a few
// seconds have gone (a line that never falls quiet is left to the probe);
// then the port is closed again, as it was found.
//
// It runs on the platform in force (the virtual one under the tests), apart
// from the library's port and its trace of the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vintrax::console {

struct QuietLineWait {
  std::uint32_t quietMs;  // silence that ends the wait
  std::uint32_t limitMs;  // the longest wait
};

// What the wait before a probe of the device application uses.
QuietLineWait ProbeQuietWait();

struct QuietLine {
  bool opened = false;       // the port could be opened (else nothing was waited for)
  bool quiet = false;        // it fell silent within the limit
  std::size_t dropped = 0;   // bytes read and dropped
  std::uint32_t waitedMs = 0;
};

// Opens port `portNumber` at `baud` (0: the application's first candidate
// rate) with the application's settings, drops what comes until the line
// has been silent for `wait.quietMs` or `wait.limitMs` have passed, and
// closes it. Ends early, not quiet, once `stopped` says so (asked every
// millisecond).
QuietLine WaitForQuietLine(int portNumber, int baud, const QuietLineWait& wait, const std::function<bool()>& stopped);

}  // namespace vintrax::console
