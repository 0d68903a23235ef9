#include "flash_words.h"

#include "flash_layout.h"

namespace vintrax {

std::string SpanText(const FlashSpan& span) { return AddressText(span.first) + "-" + AddressText(span.last); }

std::string BlockListText(std::uint16_t mask) {
  std::string names;
  for (const unsigned block : BlocksOf(mask)) names += (names.empty() ? "" : ", ") + std::to_string(block);
  return names;
}

std::string FindingText(const RunFinding& finding) {
  const std::string span = SpanText({finding.first, finding.last});
  if (finding.kind == FindingKind::NotBlank) {
    return "not blank: " + std::to_string(finding.pagesWithData) + " of " + std::to_string(finding.pages) +
           " pages of " + span + " hold data; the first byte that is not 0xFF is at " +
           AddressText(finding.firstData.value_or(finding.first));
  }
  const std::string block = "block " + std::to_string(finding.block) + " (" + span + ")";
  if (!finding.firstData) return block + " could not be erased";
  return block + " holds data after the device said it erased it (first at " + AddressText(*finding.firstData) + ")";
}

}  // namespace vintrax
