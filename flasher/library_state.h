// The library's single state record. One static instance, never allocated,
// copied or freed; it holds its initial values when the library is loaded.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "pacing.h"
#include "platform.h"
#include "processor_table.h"

namespace quillon {

inline constexpr std::uint16_t kStateIdOk = 0x08;
inline constexpr std::uint16_t kStateSyncFailed = 0x10;
inline constexpr std::uint16_t kStateBootOpen = 0x20;
inline constexpr std::uint16_t kStateImageLoaded = 0x40;

inline constexpr std::size_t kIdFieldSize = 8;

// Page numbers (address / 256) of a 24-bit address space.
inline constexpr std::size_t kFlashPageNumbers = 0x10000;

struct LibraryState {
  // The small fields take their initial values from the constructor at load;
  // the buffers are zero in static storage, so they cost no file space. The
  // constructor relies on that zeroing: a record is only ever made in static
  // storage (the one of State(), or a static copy of its load-time values).
  LibraryState() noexcept;

  // Gates of the exports.
  std::uint16_t stateFlags;
  // Serial link.
  PortHandle port;
  std::int32_t portOpen;
  // The rate the last successful probe opened the port at: the device
  // application's rate (0 before any).
  std::int32_t applicationBaud;
  // Processor and speeds.
  std::uint16_t processorCode;
  std::int32_t fixedBaud;
  std::int32_t targetBaud;
  ProcessorDefinition processor;  // none until a boot connection selects one
  // Image.
  std::array<std::uint8_t, kImageSize> imageBuffer;
  std::array<std::uint8_t, kImageSize> readBuffer;
  std::array<std::uint8_t, kPageCount> pageFlags;
  std::array<std::uint32_t, kMaxRanges> rangeStart;
  std::array<std::uint32_t, kMaxRanges> rangeEnd;
  std::uint32_t rangeCount;
  std::uint32_t programLength;
  std::uint16_t blockMask;
  // The definition the image was placed for: the flash operations use the
  // image only while that definition is in force.
  ProcessorDefinition imageProcessor;
  // Boot status and ID.
  std::uint8_t statusByte1;
  std::uint8_t statusByte2;
  // The speed command whose echo at the target speed did not come within
  // its window (an adapter may still hold it): the first status answer may
  // find it in front of itself once; 0 when none is owed.
  std::uint8_t owedEcho;
  // The owed echo that did not come in front of the first status answer:
  // should it still come, the line's answers are out of step (status_answer.h);
  // 0 when none is overdue.
  std::uint8_t overdueEcho;
  // The device left a whole ready wait of this connection unanswered: a
  // later wait does not wait out the limit again (ready_wait.h).
  bool deviceSilent;
  // How the flash operations of this boot connection pace their pages
  // (pacing.h); set by KVBOOT_Init.
  Pacing pacing;
  // Flash pages (by page number) that hold nothing but erased bytes as far
  // as this boot connection knows: their block was erased by KVBOOT_Erase
  // and no program command has gone to them since.
  std::bitset<kFlashPageNumbers> erasedPages;
  std::array<std::uint8_t, kIdFieldSize> idField;
};

// The one record.
LibraryState& State();

inline bool HasFlag(std::uint16_t flag) { return (State().stateFlags & flag) != 0; }

}  // namespace quillon
