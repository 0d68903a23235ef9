// The library's processor definition in force: its selection from the state's
// processor code, and the table's look-ups (processor_table.h) for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "library_state.h"
#include "processor_table.h"

namespace quillon {

// Loads the definition of State().processorCode into the state. A code
// outside 1 to 6 loads the M16C/62P definition and returns ERR_PROCESSOR;
// the code itself is kept.
int SelectProcessor();

// The look-ups of processor_table.h for the definition in force.
inline std::optional<unsigned> BlockOf(std::uint32_t address) { return BlockOf(State().processor, address); }
inline std::optional<std::size_t> ImageIndex(std::uint32_t address) { return ImageIndex(State().processor, address); }
inline std::optional<std::size_t> PageFlagIndex(std::uint32_t address) {
  return PageFlagIndex(State().processor, address);
}
inline std::uint32_t WindowBase() { return WindowBase(State().processor); }
inline std::uint32_t FlashTop() { return FlashTop(State().processor); }

}  // namespace quillon
