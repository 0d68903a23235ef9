// The serial boot loader's basic exchanges: status read, the wait for the
// ready bit, clearing the status, and the constants of the protocol.
#pragma once

#include <cstddef>
#include <cstdint>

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

// How long the device may keep answering "busy" before a wait gives up: far
// longer than the slowest block erase of these parts.
inline constexpr std::uint32_t kReadyWaitLimitMs = 30'000;

// Result of a status read that brought no answer, or a short one.
inline constexpr int kNoStatus = -1;

// Most bytes a status read takes beyond its answer, to tell stale ones.
inline constexpr std::size_t kMaxStaleBytes = 16;

// Reads the two status bytes. Returns the first (0 to 255) after a successful
// read, kNoStatus after a failed one; a failed read leaves the stored bytes
// alone.
int BootReadStatus();

// Reads the status until the ready bit is set. True when it is: the status
// bytes in the state are then those of that very read, and only then may a
// caller judge them. False at once when a read brings no answer, and after
// the device has answered "busy" for longer than kReadyWaitLimitMs.
bool BootWaitReady();

// Purges and sends the clear-status command. 0, or ERR_FAILED when the purge
// fails.
int BootClearStatus();

// Purges, then writes `bytes`; the result of the purge.
bool PurgeAndSend(const std::uint8_t* bytes, std::size_t n);

}  // namespace quillon
