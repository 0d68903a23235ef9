// The six processor definitions, their selection, the block of an address and
// the image window: the one place where a target address becomes an index in
// the image buffers or in the page flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "library_state.h"

namespace quillon {

// The definition of `processorCode`, or nullptr for a code outside 1 to 6.
const ProcessorDefinition* FindProcessor(int processorCode);

// Loads the definition of State().processorCode into the state. A code
// outside 1 to 6 loads the M16C/62P definition and returns ERR_PROCESSOR;
// the code itself is kept.
int SelectProcessor();

// Index of the block holding `address` in the definition in force: the first
// block whose start is at or below it. None below the flash; an address above
// the top of the flash falls into block 0.
std::optional<unsigned> BlockOf(std::uint32_t address);

// Index of `address` in imageBuffer / readBuffer, when it lies in the window.
std::optional<std::size_t> ImageIndex(std::uint32_t address);
// Index in pageFlags of the page holding `address`, when it lies in the window.
std::optional<std::size_t> PageFlagIndex(std::uint32_t address);
// Lowest address of the window (may wrap below 0 on none of the six types).
std::uint32_t WindowBase();
// Highest flash address of the definition in force (0x0FFFFF or 0xFFFFFF).
std::uint32_t FlashTop();

}  // namespace quillon
