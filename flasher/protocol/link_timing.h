// Waits of the protocols, all on the platform's clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "serial_port.h"

namespace quillon {

std::uint32_t NowMs();
void PauseMs(std::uint32_t ms);

// A window: waits until `windowMs` have passed since `startMs`, polling the
// pending count with sleeps of at most 1 ms, and returns the count (at most
// `cap`) taken when the window has run out. However early an answer comes,
// the window lasts its full time.
std::size_t PendingAfterWindow(PortSlot& slot, std::uint32_t startMs, std::uint32_t windowMs, std::size_t cap);

// Reads up to `n` bytes, waiting at most `windowMs` for them (polling with
// sleeps of 1 ms); returns as soon as `n` have come, with the count read.
std::size_t ReadWithin(PortSlot& slot, std::uint8_t* buffer, std::size_t n, std::uint32_t windowMs);

}  // namespace quillon
