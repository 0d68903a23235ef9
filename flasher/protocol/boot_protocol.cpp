#include "boot_protocol.h"

#include "Quillon.h"
#include "library_state.h"
#include "link_timing.h"
#include "serial_port.h"
#include "status_answer.h"

namespace quillon {

int BootReadStatus() {
  LibraryState& state = State();
  if (!PurgeAndSend(&kCmdReadStatus, 1)) return kNoStatus;
  const StatusAnswer answer = TakeStatusAnswer();
  if (answer.kind == StatusAnswer::Kind::kWrongEcho) EndOutOfStep();
  if (answer.kind != StatusAnswer::Kind::kAnswer) return kNoStatus;
  state.statusByte1 = answer.first;
  state.statusByte2 = answer.second;
  return answer.first;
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

void EndOutOfStep() {
  LibraryState& state = State();
  state.stateFlags = static_cast<std::uint16_t>(state.stateFlags | kStateSyncFailed);
  SerialClose(true);
}

}  // namespace quillon
