// The device application's text command channel: probe, parameter block,
// boot-loader entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link_limits.h"
#include "link_state.h"
#include "parameter_block.h"
#include "port_names.h"

namespace quillon {

inline constexpr int kCandidateBauds[] = {38400, 115200, 921600};
inline constexpr int kHighestPortNumber = kHighestPort;

// How long the channel waits for the device's answers (the probe's window,
// the parameter block's windows) and the boot-entry pause: link_limits.h.

// Opens the port at `baud`, sends "A" and keeps the port open when the first
// word of the answer is "COMMAND:"; otherwise closes it.
bool ProbePort(LinkState& link, int portNumber, int baud);

// True when `answer` (n bytes, text up to the first zero byte) has the first
// word "COMMAND:" after any leading white space.
bool IsProbeAnswer(const std::uint8_t* answer, std::size_t n);

}  // namespace quillon
