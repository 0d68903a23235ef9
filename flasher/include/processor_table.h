// The six processor definitions and the image window they are placed in: the
// one place where a target address becomes an index in the image buffers or
// in the page flags. Plain data and pure functions of a definition; the
// library's selection of the definition in force is processor_definitions.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quillon {

inline constexpr std::size_t kImageSize = 512 * 1024;  // the image window
inline constexpr std::size_t kPageSize = 256;
inline constexpr std::size_t kPageCount = kImageSize / kPageSize;
inline constexpr std::size_t kMaxRanges = 256;

// Bits of a page's flag byte.
inline constexpr std::uint8_t kPageHasData = 0x01;
inline constexpr std::uint8_t kPageRead = 0x02;

// The flash of one processor type and where it lies in the image window.
struct ProcessorDefinition {
  std::uint16_t blockCount = 0;               // highest block index
  const std::uint32_t* blockTable = nullptr;  // block 0 (top of flash) first
  std::uint32_t flashBase = 0;
  std::uint32_t flashBasePage = 0;
  std::uint32_t windowOffset = 0;
  std::uint32_t windowPageOffset = 0;
  const std::uint32_t* idAddress = nullptr;

  friend bool operator==(const ProcessorDefinition&, const ProcessorDefinition&) = default;
};

// The definition of `processorCode`, or nullptr for a code outside 1 to 6.
const ProcessorDefinition* FindProcessor(int processorCode);

// The name of the part of `processorCode` ("M16C/62P" for code 3), or nullptr
// for a code outside 1 to 6. Codes 2 and 4 name the two M32C/83 parts that
// share one definition.
const char* ProcessorName(int processorCode);

// The code whose definition stands in for a code outside 1 to 6 (M16C/62P).
inline constexpr int kDefaultProcessorCode = 3;

// Index of the block of `p` holding `address`: the first block whose start
// is at or below it. None below the flash (or for no definition); an address
// above the top of the flash falls into block 0.
std::optional<unsigned> BlockOf(const ProcessorDefinition& p, std::uint32_t address);
// Index of `address` in an image window placed for `p`, when it lies in it.
std::optional<std::size_t> ImageIndex(const ProcessorDefinition& p, std::uint32_t address);
// Index in the page flags of the page holding `address`, when it lies in the window.
std::optional<std::size_t> PageFlagIndex(const ProcessorDefinition& p, std::uint32_t address);
// Lowest address of the window (may wrap below 0 on none of the six types).
std::uint32_t WindowBase(const ProcessorDefinition& p);
// Highest flash address of `p` (0x0FFFFF or 0xFFFFFF).
std::uint32_t FlashTop(const ProcessorDefinition& p);

}  // namespace quillon
