/*
 * Holds the flash layouts as constant tables and computes with them where a target address lies:
 * in which block, at which image index, in which page flag. FindProcessor hands out pointers to
 * the static definitions, and the look-ups take whichever definition the caller passes, so no
 * state is kept here. Page flags build on ImageIndex, so both accept exactly the same addresses.
 */
#include "processor_table.h"

#include <iterator>

namespace quillon {

namespace {

// Block start addresses, block 0 (top of the flash) first.
constexpr std::uint32_t kM16C62ABlocks[] = {0x0FC000, 0x0FA000, 0x0F8000, 0x0F0000, 0x0E0000, 0x0D0000, 0x0C0000};
constexpr std::uint32_t kM32C83Blocks[] = {0xFFC000, 0xFFA000, 0xFF8000, 0xFF0000, 0xFE0000, 0xFD0000,
                                           0xFC0000, 0xFB0000, 0xFA0000, 0xF90000, 0xF80000};
constexpr std::uint32_t kM16C62PBlocks[] = {0x0FF000, 0x0FE000, 0x0FC000, 0x0FA000, 0x0F8000, 0x0F0000, 0x0E0000,
                                            0x0D0000, 0x0C0000, 0x0B0000, 0x0A0000, 0x090000, 0x080000};
constexpr std::uint32_t kM16C26Blocks[] = {0x0FE000, 0x0FC000, 0x0F8000, 0x0F0000};
constexpr std::uint32_t kM32C87Blocks[] = {0xFFF000, 0xFFE000, 0xFFC000, 0xFFA000, 0xFF8000, 0xFF0000, 0xFE0000,
                                           0xFD0000, 0xFC0000, 0xFB0000, 0xFA0000, 0xF90000, 0xF80000};

// Address of the ID code check field.
constexpr std::uint32_t kM16CIdAddress = 0x0FFFDF;
constexpr std::uint32_t kM32CIdAddress = 0xFFFFDF;

// Takes the table and the ID address by reference because the definition keeps pointers to them;
// both must have static storage.
template <std::size_t N>
constexpr ProcessorDefinition Define(const std::uint32_t (&blocks)[N], std::uint32_t windowOffset,
                                     const std::uint32_t& idAddress) {
  // The last entry is the lowest block and so the flash base. For the M16C/62A, 7 entries give a
  // highest index of 6, base 0x0C0000 and base page 0xC00.
  return ProcessorDefinition{static_cast<std::uint16_t>(N - 1), blocks, blocks[N - 1], blocks[N - 1] / 256,
                             windowOffset, windowOffset / 256, &idAddress};
}

// The offset of 0x40000 puts this 256 KiB flash in the upper half of the window: 0x0C0000 gets
// index 0x40000 and 0x0FFFFF gets 0x7FFFF, the last one.
constexpr ProcessorDefinition kM16C62A = Define(kM16C62ABlocks, 0x40000, kM16CIdAddress);
constexpr ProcessorDefinition kM32C83 = Define(kM32C83Blocks, 0, kM32CIdAddress);
constexpr ProcessorDefinition kM16C62P = Define(kM16C62PBlocks, 0, kM16CIdAddress);
constexpr ProcessorDefinition kM16C26 = Define(kM16C26Blocks, 0x40000, kM16CIdAddress);
constexpr ProcessorDefinition kM32C87 = Define(kM32C87Blocks, 0, kM32CIdAddress);

// The parts by processor code, 1 to 6.
struct Part {
  const char* name;
  const ProcessorDefinition* definition;
};
// An entry's position is its processor code minus 1, so the order must not change.
constexpr Part kParts[] = {
    {"M16C/62A", &kM16C62A},
    {"M32C/83_5", &kM32C83},
    {"M16C/62P", &kM16C62P},
    {"M32C/83_3", &kM32C83},  // the same flash as the /83_5
    {"M16C/26", &kM16C26},
    {"M32C/87", &kM32C87},
};

const Part* PartOf(int processorCode) {
  if (processorCode < 1 || processorCode > static_cast<int>(std::size(kParts))) return nullptr;
  return &kParts[processorCode - 1];
}

}  // namespace

const ProcessorDefinition* FindProcessor(int processorCode) {
  const Part* part = PartOf(processorCode);
  return part != nullptr ? part->definition : nullptr;
}

const char* ProcessorName(int processorCode) {
  const Part* part = PartOf(processorCode);
  return part != nullptr ? part->name : nullptr;
}

std::optional<unsigned> BlockOf(const ProcessorDefinition& p, std::uint32_t address) {
  if (p.blockTable == nullptr) return std::nullopt;
  // The bound is inclusive because blockCount is the highest index. The first match is the right
  // block only while the starts descend: on the M16C/62A, 0x0F9000 is below 0x0FC000 and 0x0FA000
  // but not below 0x0F8000, which gives block 2.
  for (unsigned i = 0; i <= p.blockCount; ++i) {
    if (address >= p.blockTable[i]) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> ImageIndex(const ProcessorDefinition& p, std::uint32_t address) {
  if (p.blockTable == nullptr) return std::nullopt;
  // One comparison then tests both ends: for the M16C/62A, 0x07FFFF becomes 0xFFFFFFFF and is
  // refused. An index does not prove that the address is flash: 0x0A0000 gets 0x20000 there,
  // although the flash starts at 0x0C0000.
  const std::uint32_t index = address - p.flashBase + p.windowOffset;  // wraps below the window
  if (index >= kImageSize) return std::nullopt;
  return index;
}

std::optional<std::size_t> PageFlagIndex(const ProcessorDefinition& p, std::uint32_t address) {
  const std::optional<std::size_t> index = ImageIndex(p, address);
  if (!index) return std::nullopt;
  return *index / kPageSize;
}

std::uint32_t WindowBase(const ProcessorDefinition& p) { return p.flashBase - p.windowOffset; }

// The M16C types address 1 MiB, the M32C types 16 MiB; both flashes end at the top.
std::uint32_t FlashTop(const ProcessorDefinition& p) { return p.flashBase > 0x0FFFFF ? 0xFFFFFF : 0x0FFFFF; }

}  // namespace quillon
