/*
 * Runs the protocols' waits on the platform clock, polling the port between 1 ms sleeps.
 */
#include "link_timing.h"

#include "platform.h"
#include "stop_request.h"

namespace quillon {

std::uint32_t NowMs() { return CurrentPlatform().NowMs(); }

void PauseMs(std::uint32_t ms) { CurrentPlatform().SleepMs(ms); }

std::size_t PendingAfterWindow(PortSlot& slot, std::uint32_t startMs, std::uint32_t windowMs, std::size_t cap) {
  for (;;) {
    // Unsigned subtraction survives a wrap of the count: from 0xFFFFFFF0 to 0x10 it gives 32.
    const std::uint32_t elapsed = NowMs() - startMs;
    // An abandon request cuts the window short.
    if (elapsed >= windowMs || AbandonRequested()) break;
    SerialPending(slot, cap);
    PauseMs(1);
  }
  return SerialPending(slot, cap);
}

std::size_t ReadWithin(PortSlot& slot, std::uint8_t* buffer, std::size_t n, std::uint32_t windowMs) {
  const std::uint32_t start = NowMs();
  std::size_t got = 0;
  for (;;) {
    got += SerialTakeWaiting(slot, buffer + got, n - got);
    // Tested after a take, so even a zero window collects what is waiting.
    if (got == n || NowMs() - start >= windowMs) return got;
    PauseMs(1);
  }
}

}  // namespace quillon
