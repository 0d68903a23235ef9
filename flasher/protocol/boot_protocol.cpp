/*
 * Purges before each command it sends; a status read stores the two answer bytes in the link only
 * when a proper answer came.
 */
#include "boot_protocol.h"

#include "Quillon.h"
#include "link_timing.h"
#include "status_answer.h"

namespace quillon {

int BootReadStatus(LinkState& link) {
  if (!PurgeAndSend(link, &kCmdReadStatus, 1)) return kNoStatus;
  const StatusAnswer answer = TakeStatusAnswer(link);
  // This closes the port, yet the caller sees the same kNoStatus as for a missing answer.
  if (answer.kind == StatusAnswer::Kind::kWrongEcho) EndOutOfStep(link);
  if (answer.kind != StatusAnswer::Kind::kAnswer) return kNoStatus;
  link.statusByte1 = answer.first;
  link.statusByte2 = answer.second;
  return answer.first;
}

int BootClearStatus(PortSlot& slot) {
  if (!PurgeAndSend(slot, &kCmdClearStatus, 1)) return ERR_FAILED;
  PauseMs(10);
  return 0;
}

bool PurgeAndSend(PortSlot& slot, const std::uint8_t* bytes, std::size_t n) {
  if (!SerialPurge(slot)) return false;
  // The write's own result is not passed on.
  SerialWrite(slot, bytes, n);
  return true;
}

void EndOutOfStep(LinkState& link) {
  SetFlag(link, kStateSyncFailed, true);
  ClosePort(link, true);
}

}  // namespace quillon
