/*
 * Holds the flash geometry for six processor codes and answers address questions from it.
 * FindProcessor hands out pointers into one shared table, built at the first valid lookup. Block
 * sizes, block lookup and ID code positions are computed from an entry's descending block starts
 * and its top address.
 */
#include "processors.h"

#include <array>

#include "processor_table.h"

namespace devsim {

namespace {

// The ID code bytes lie this far below the top address of the flash:
// 0x..FFDF, 0x..FFE3, 0x..FFEB, 0x..FFEF, 0x..FFF3, 0x..FFF7, 0x..FFFB.
constexpr std::array<std::uint32_t, 7> kIdOffsetsBelowTop = {0x20, 0x1C, 0x14, 0x10, 0x0C, 0x08, 0x04};

Processor Make(int code, std::vector<std::uint32_t> blocks, std::uint32_t top) {
  Processor p;
  p.code = code;
  p.name = quillon::ProcessorName(code);
  // Must come before the move below empties the list; the list needs at least one start, the
  // lowest last.
  p.flashBase = blocks.back();
  p.blocks = std::move(blocks);
  p.flashTop = top;
  p.idAddress = top - 0x20;
  return p;
}

// Entries stand in code order, since FindProcessor indexes by code - 1; static storage keeps its
// pointers valid.
const std::array<Processor, 6>& Table() {
  static const std::array<Processor, 6> table = {
      Make(1, {0x0FC000, 0x0FA000, 0x0F8000, 0x0F0000, 0x0E0000, 0x0D0000, 0x0C0000}, 0x0FFFFF),
      Make(2,
           {0xFFC000, 0xFFA000, 0xFF8000, 0xFF0000, 0xFE0000, 0xFD0000, 0xFC0000, 0xFB0000, 0xFA0000,
            0xF90000, 0xF80000},
           0xFFFFFF),
      Make(3,
           {0x0FF000, 0x0FE000, 0x0FC000, 0x0FA000, 0x0F8000, 0x0F0000, 0x0E0000, 0x0D0000, 0x0C0000,
            0x0B0000, 0x0A0000, 0x090000, 0x080000},
           0x0FFFFF),
      Make(4,
           {0xFFC000, 0xFFA000, 0xFF8000, 0xFF0000, 0xFE0000, 0xFD0000, 0xFC0000, 0xFB0000, 0xFA0000,
            0xF90000, 0xF80000},
           0xFFFFFF),
      Make(5, {0x0FE000, 0x0FC000, 0x0F8000, 0x0F0000}, 0x0FFFFF),
      Make(6,
           {0xFFF000, 0xFFE000, 0xFFC000, 0xFFA000, 0xFF8000, 0xFF0000, 0xFE0000, 0xFD0000, 0xFC0000,
            0xFB0000, 0xFA0000, 0xF90000, 0xF80000},
           0xFFFFFF),
  };
  return table;
}

}  // namespace

std::optional<int> Processor::BlockContaining(std::uint32_t address) const {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const int index = static_cast<int>(i);
    // The first test keeps the unsigned subtraction from wrapping.
    if (address >= blocks[i] && address - blocks[i] < BlockSize(index)) return index;
  }
  return std::nullopt;
}

std::uint32_t Processor::BlockSize(int index) const {
  const auto i = static_cast<std::size_t>(index);
  // A block ends where the one above it starts: for code 5, block 2 is 0x0FC000 - 0x0F8000 =
  // 0x4000 bytes. The index is not checked.
  const std::uint32_t end = i == 0 ? flashTop + 1 : blocks[i - 1];
  return end - blocks[i];
}

std::vector<std::uint32_t> Processor::IdCodeAddresses() const {
  std::vector<std::uint32_t> addresses;
  // For code 1 the first is 0x0FFFFF - 0x20 = 0x0FFFDF, equal to idAddress.
  for (std::uint32_t offset : kIdOffsetsBelowTop) addresses.push_back(flashTop - offset);
  return addresses;
}

const Processor* FindProcessor(int code) {
  if (code < 1 || code > 6) return nullptr;
  return &Table()[static_cast<std::size_t>(code - 1)];
}

}  // namespace devsim
