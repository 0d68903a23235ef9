// Waits of the protocols, all on the platform's clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

std::uint32_t NowMs();
void PauseMs(std::uint32_t ms);

// A window: waits until `windowMs` have passed since `startMs`, polling the
// pending count with sleeps of at most 1 ms, and returns the count (at most
// `cap`) taken when the window has run out. However early an answer comes,
// the window lasts its full time.
std::size_t PendingAfterWindow(std::uint32_t startMs, std::uint32_t windowMs, std::size_t cap);

}  // namespace quillon
