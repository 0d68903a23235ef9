// The serial boot loader's basic exchanges: a status read, clearing the
// status, and the constants of the protocol.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link_limits.h"
#include "link_state.h"

namespace quillon {

// Command bytes.
inline constexpr std::uint8_t kCmdReadStatus = 0x70;
inline constexpr std::uint8_t kCmdClearStatus = 0x50;
inline constexpr std::uint8_t kCmdVersion = 0xFB;
inline constexpr std::uint8_t kCmdIdCheck = 0xF5;
inline constexpr std::uint8_t kCmdIdPassed = 0x75;
inline constexpr std::uint8_t kCmdReset = 0x7F;
inline constexpr std::uint8_t kCmdBlockErase = 0x20;
inline constexpr std::uint8_t kCmdEraseConfirm = 0xD0;
inline constexpr std::uint8_t kCmdPageProgram = 0x41;
inline constexpr std::uint8_t kCmdPageRead = 0xFF;
inline constexpr std::uint8_t kSyncByte = 0xB0;

// Bits of the two status bytes.
inline constexpr std::uint8_t kStatusReady = 0x80;
inline constexpr std::uint8_t kStatusEraseError = 0x20;
inline constexpr std::uint8_t kStatusProgramError = 0x10;
inline constexpr std::uint8_t kStatus2IdAccepted = 0x0C;

// How long a ready wait lasts at most (ready_wait.h): kReadyWaitLimitMs,
// link_limits.h.

// Result of a status read that brought no answer, or a short one.
inline constexpr int kNoStatus = -1;

// One status read on its own: purges, sends the status command and takes
// its answer (status_answer.h). Returns the first byte (0 to 255) after a
// successful read, kNoStatus after a failed one; a failed read leaves the
// stored bytes alone. A wrong late echo ends the boot connection
// (EndOutOfStep). Whatever the device may still owe, the read does not wait
// for it: waits for the ready bit use BootWaitReady (ready_wait.h).
int BootReadStatus(LinkState& link);

// Purges and sends the clear-status command. 0, or ERR_FAILED when the purge
// fails.
int BootClearStatus(PortSlot& slot);

// Purges, then writes `bytes`; the result of the purge.
bool PurgeAndSend(PortSlot& slot, const std::uint8_t* bytes, std::size_t n);

// Ends the boot connection as a failed synchronisation does: the line's
// speeds are not in step (a wrong echo of the speed command came late).
void EndOutOfStep(LinkState& link);

}  // namespace quillon
