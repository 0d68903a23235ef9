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

}  // namespace quillon
