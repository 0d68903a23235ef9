// Letting a port's line fall quiet before a probe. A device may still be
// sending the rest of an answer that nobody reads any more: the parameter
// block of a `param read` that was abandoned, say. A probe that follows at
// once would find those bytes in its window instead of the probe's answer,
// and take the port for one without a device application. So the library's
// session first opens the port on its own, sends nothing and drops whatever
// comes until the line has been silent for the probe's own window (a device
// that paused as long would not be heard by the probe either), or until a
// few seconds have gone (a line that never falls quiet is left to the
// probe); then it closes the port again, as it was found.
#pragma once

#include <cstdint>
#include <functional>

#include "device_library.h"
#include "quiet_line.h"

namespace vintrax::console {

struct QuietLineWait {
  std::uint32_t quietMs;  // silence that ends the wait
  std::uint32_t limitMs;  // the longest wait
};

// What the wait before a probe of the device application uses.
QuietLineWait ProbeQuietWait();

// Lets the line of port `portNumber` at `baud` (0: the application's first
// candidate rate) fall quiet through `library`. Ends early, not quiet, once
// `stopped` says so; a port that does not open is not waited for.
quillon::QuietLine WaitForQuietLine(DeviceLibrary& library, int portNumber, int baud, const QuietLineWait& wait,
                                    const std::function<bool()>& stopped);

}  // namespace vintrax::console
