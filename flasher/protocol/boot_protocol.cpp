#include "boot_protocol.h"

#include "Quillon.h"
#include "boot_status.h"
#include "library_state.h"
#include "link_timing.h"
#include "serial_port.h"

namespace quillon {

// Behind a USB serial adapter the answer can share its transfer with a byte
// that the adapter held from before the purge: the speed command's late echo
// at the target speed. The answer is always the newest two bytes; what came
// before them must be that echo, once, or the read brings no status. A late
// echo that is wrong says what a wrong echo in its window would have said:
// the speeds are not in step, and the boot connection ends as a failed
// synchronisation does.
int BootReadStatus() {
  LibraryState& state = State();
  if (!PurgeAndSend(&kCmdReadStatus, 1)) return kNoStatus;
  std::uint8_t bytes[2 + kMaxStaleBytes];
  if (SerialRead(bytes, 2) < 2) return kNoStatus;
  const std::size_t got = 2 + SerialTakeWaiting(bytes + 2, kMaxStaleBytes);
  const std::size_t stale = got - 2;
  if (stale > 0) {
    const std::uint8_t owed = state.owedEcho;
    state.owedEcho = 0;
    if (owed != 0 && bytes[0] != owed) {
      state.stateFlags = static_cast<std::uint16_t>(state.stateFlags | kStateSyncFailed);
      SerialClose(true);
      return kNoStatus;
    }
    if (stale > 1 || owed == 0) return kNoStatus;
  }
  state.statusByte1 = bytes[got - 2];
  state.statusByte2 = bytes[got - 1];
  return bytes[got - 2];
}

bool BootWaitReady() {
  const std::uint32_t start = NowMs();
  for (;;) {
    const int status = BootReadStatus();
    if (status == kNoStatus) return false;  // no answer is no verdict
    if (ReportsReady(static_cast<std::uint8_t>(status))) return true;
    if (NowMs() - start >= kReadyWaitLimitMs) return false;
  }
}

int BootClearStatus() {
  if (!PurgeAndSend(&kCmdClearStatus, 1)) return ERR_FAILED;
  PauseMs(10);
  return 0;
}

bool PurgeAndSend(const std::uint8_t* bytes, std::size_t n) {
  if (!SerialPurge()) return false;
  SerialWrite(bytes, n);
  return true;
}

}  // namespace quillon
