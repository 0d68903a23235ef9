/*
 * Turns the text of a range option into an address range checked against the processor's flash.
 * FlashRangeOf looks up the processor first, because its flash bounds are both the answer to an
 * empty text and the limits for a given one. The halves around the colon then go through
 * HexAddress.
 */
#include "flash_range.h"

#include "processor_table.h"

namespace vintrax::console {

namespace {

std::optional<std::uint32_t> HexAddress(std::string text) {
  // A bare "0x" is too short to be stripped and is refused below at its 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
  // Six digits keep the value at or below 0xFFFFFF, so the sum cannot overflow. Leading zeros
  // count: 0F0000 passes, 00F0000 does not.
  if (text.empty() || text.size() > 6) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

}  // namespace

std::optional<FlashRange> FlashRangeOf(const std::string& text, int processorCode, std::string& error) {
  const quillon::ProcessorDefinition* p = quillon::FindProcessor(processorCode);
  if (p == nullptr) {
    error = "no such processor";
    return std::nullopt;
  }
  const FlashRange flash{p->flashBase, quillon::FlashTop(*p)};
  if (text.empty()) return flash;
  const std::size_t colon = text.find(':');
  // Without a colon both halves stay empty and get the same message as bad digits. A second colon
  // falls into the END half and is refused there as no digit.
  const std::optional<std::uint32_t> start = colon == std::string::npos ? std::nullopt : HexAddress(text.substr(0, colon));
  const std::optional<std::uint32_t> end = colon == std::string::npos ? std::nullopt : HexAddress(text.substr(colon + 1));
  if (!start || !end) {
    error = "give START:END as two hexadecimal addresses (0x0F0000:0x0FFFFF), END included";
    return std::nullopt;
  }
  // Equal addresses pass and name a single byte, as END is included.
  if (*start > *end || *start < flash.start || *end > flash.end) {
    error = AddressText(*start) + ":" + AddressText(*end) + " is not a range inside the flash (" + AddressText(flash.start) + ":" +
            AddressText(flash.end) + ")";
    return std::nullopt;
  }
  return FlashRange{*start, *end};
}

}  // namespace vintrax::console
