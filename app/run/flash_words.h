// The works' addresses and findings in words, as the log and a front end's
// messages show them.
#pragma once

#include <cstdint>
#include <string>

#include "address_text.h"
#include "programming_run.h"

namespace vintrax {

// "0x0F0000-0x0FFFFF".
std::string SpanText(const FlashSpan& span);
// The blocks of `mask` from 0 up: "0, 4".
std::string BlockListText(std::uint16_t mask);
// "block 4 (0x0F8000-0x0F9FFF) could not be erased", "block 4
// (0x0F8000-0x0F9FFF) holds data after the device said it erased it (first
// at 0x0F8123)", "not blank: 2 of 256 pages of 0x0F0000-0x0FFFFF hold data;
// the first byte that is not 0xFF is at 0x0F0010".
std::string FindingText(const RunFinding& finding);

}  // namespace vintrax
