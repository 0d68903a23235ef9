/*
 * Turns the two status bytes that a ready wait leaves in the link into a verdict on one command; a
 * wait that fails hands on its own verdict, and nothing is decoded or sent.
 */
#include "boot_status.h"

#include "boot_protocol.h"
#include "ready_wait.h"

namespace quillon {

bool ReportsReady(std::uint8_t first) { return (first & kStatusReady) != 0; }

BootVerdict DecodeBootStatus(StatusOf command, std::uint8_t first, std::uint8_t second) {
  if (!ReportsReady(first)) return BootVerdict::kBusy;
  switch (command) {
    case StatusOf::kErase:
      return (first & kStatusEraseError) != 0 ? BootVerdict::kEraseFailed : BootVerdict::kOk;
    case StatusOf::kProgram:
      return (first & kStatusProgramError) != 0 ? BootVerdict::kProgramFailed : BootVerdict::kOk;
    case StatusOf::kIdCheck:
      // Compared with the whole mask because both ID bits must be set: a plain nonzero test would
      // also accept a byte with just one of them.
      return (second & kStatus2IdAccepted) == kStatus2IdAccepted ? BootVerdict::kIdAccepted : BootVerdict::kIdRejected;
    case StatusOf::kAnyCommand: break;
  }
  return BootVerdict::kOk;
}

BootVerdict AwaitBootVerdict(LinkState& link, StatusOf command) {
  if (const BootVerdict ready = BootWaitReady(link); ready != BootVerdict::kOk) return ready;
  return DecodeBootStatus(command, link.statusByte1, link.statusByte2);
}

BootVerdict SendWhenReady(LinkState& link, const std::uint8_t* bytes, std::size_t n) {
  if (const BootVerdict ready = BootWaitReady(link); ready != BootVerdict::kOk) return ready;
  if (!PurgeAndSend(link, bytes, n)) return BootVerdict::kNotSent;
  return BootVerdict::kOk;
}

}  // namespace quillon
