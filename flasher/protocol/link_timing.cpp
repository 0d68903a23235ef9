#include "link_timing.h"

#include "platform.h"
#include "serial_port.h"
#include "stop_request.h"

namespace quillon {

std::uint32_t NowMs() { return CurrentPlatform().NowMs(); }

void PauseMs(std::uint32_t ms) { CurrentPlatform().SleepMs(ms); }

bool StopRequested() { return CurrentPlatform().StopRequested(); }

std::size_t PendingAfterWindow(std::uint32_t startMs, std::uint32_t windowMs, std::size_t cap) {
  for (;;) {
    const std::uint32_t elapsed = NowMs() - startMs;
    if (elapsed >= windowMs || AbandonRequested()) break;
    SerialPending(cap);
    PauseMs(1);
  }
  return SerialPending(cap);
}

std::size_t ReadWithin(std::uint8_t* buffer, std::size_t n, std::uint32_t windowMs) {
  const std::uint32_t start = NowMs();
  std::size_t got = 0;
  for (;;) {
    got += SerialTakeWaiting(buffer + got, n - got);
    if (got == n || NowMs() - start >= windowMs) return got;
    PauseMs(1);
  }
}

}  // namespace quillon
