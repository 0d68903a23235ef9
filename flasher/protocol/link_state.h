// What a session knows of its link to the device: the port it holds, the
// gates of its operations, the rates, the processor definition in force and
// the boot connection's bookkeeping. It is part of a session's record
// (library_state.h); the session hands it to the operations that run on it,
// and nothing here reaches for a record itself.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

#include "pacing.h"
#include "processor_table.h"
#include "serial_port.h"

namespace quillon {

// Bits of the gates word.
inline constexpr std::uint16_t kStateIdOk = 0x08;
inline constexpr std::uint16_t kStateSyncFailed = 0x10;
inline constexpr std::uint16_t kStateBootOpen = 0x20;
inline constexpr std::uint16_t kStateImageLoaded = 0x40;

inline constexpr std::size_t kIdFieldSize = 8;

// Page numbers (address / 256) of a 24-bit address space.
inline constexpr std::size_t kFlashPageNumbers = 0x10000;

// Every field starts as the type says, wherever a link is made (static, on
// the stack, on the heap); the port slot starts empty.
struct LinkState : PortSlot {
  // Gates of the operations (the state word).
  std::uint16_t stateFlags = 0;
  // The rate the last successful probe opened the port at: the device
  // application's rate (0 before any).
  std::int32_t applicationBaud = 0;
  // Processor and speeds.
  std::uint16_t processorCode = kDefaultProcessorCode;
  std::int32_t fixedBaud = 0;
  std::int32_t targetBaud = 0;
  ProcessorDefinition processor;  // none until a boot connection selects one
  // Boot status and ID.
  std::uint8_t statusByte1 = 0;
  std::uint8_t statusByte2 = 0;
  // The speed command whose echo at the target speed did not come within
  // its window (an adapter may still hold it): the first status answer may
  // find it in front of itself once; 0 when none is owed.
  std::uint8_t owedEcho = 0;
  // The owed echo that did not come in front of the first status answer:
  // should it still come, the line's answers are out of step (status_answer.h);
  // 0 when none is overdue.
  std::uint8_t overdueEcho = 0;
  // The device left a whole ready wait of this connection unanswered: a
  // later wait does not wait out the limit again (ready_wait.h).
  bool deviceSilent = false;
  // How the flash operations of this boot connection pace their pages
  // (pacing.h); set when the connection opens.
  Pacing pacing = Pacing::Prescribed;
  // Flash pages (by page number) that hold nothing but erased bytes as far
  // as this boot connection knows: their block was erased by KVBOOT_Erase
  // and no program command has gone to them since.
  std::bitset<kFlashPageNumbers> erasedPages{};
  std::array<std::uint8_t, kIdFieldSize> idField{};
};

inline bool HasFlag(const LinkState& link, std::uint16_t flag) { return (link.stateFlags & flag) != 0; }

inline void SetFlag(LinkState& link, std::uint16_t flag, bool on) {
  link.stateFlags = on ? static_cast<std::uint16_t>(link.stateFlags | flag)
                       : static_cast<std::uint16_t>(link.stateFlags & ~flag);
}

// Closes the port, if one is open; `discard` drops both queues first. No
// boot connection outlives its port: it ends with it, and so does what the
// connection knew of the line (the owed echo, a silent device).
void ClosePort(LinkState& link, bool discard);

// Opens port `portNumber` at `baud` with one set of settings, after closing
// (with discard) any port still open. On failure no port is open.
bool OpenPort(LinkState& link, int portNumber, int baud, PortSettings settings);

}  // namespace quillon
