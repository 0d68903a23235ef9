// --range START:END of read and blank-check: two hexadecimal addresses (0x
// optional), END included, inside the flash of the processor; without it,
// the whole flash (every block).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "address_text.h"

namespace vintrax::console {

// The flash's pages: what one page read or program command moves.
inline constexpr std::uint32_t kFlashPage = 256;

struct FlashRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // included
  std::uint32_t Size() const { return end - start + 1; }
  std::uint32_t FirstPage() const { return start / kFlashPage; }
  std::uint32_t LastPage() const { return end / kFlashPage; }
  std::uint32_t Pages() const { return LastPage() - FirstPage() + 1; }
};

// The range `text` names on the flash of `processorCode` (empty text: the
// whole flash), or nothing with the reason in `error`.
std::optional<FlashRange> FlashRangeOf(const std::string& text, int processorCode, std::string& error);

}  // namespace vintrax::console
