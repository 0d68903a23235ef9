#include "flash_layout.h"

#include <algorithm>

#include "firmware_image.h"
#include "processor_table.h"

namespace vintrax {

FlashSpan WholeFlash(const quillon::ProcessorDefinition& p) { return {p.flashBase, quillon::FlashTop(p)}; }

FlashSpan BlockSpan(const quillon::ProcessorDefinition& p, unsigned block) {
  const std::uint32_t last = block == 0 ? quillon::FlashTop(p) : p.blockTable[block - 1] - 1;
  return {p.blockTable[block], last};
}

bool InFlash(const quillon::ProcessorDefinition& p, const FlashSpan& span) {
  return span.first <= span.last && span.first >= p.flashBase && span.last <= quillon::FlashTop(p);
}

std::uint16_t EveryBlock(const quillon::ProcessorDefinition& p) {
  return static_cast<std::uint16_t>((1u << (p.blockCount + 1u)) - 1u);
}

std::vector<unsigned> BlocksOf(std::uint16_t mask) {
  std::vector<unsigned> blocks;
  for (unsigned i = 0; i < 16; ++i) {
    if ((mask & (1u << i)) != 0) blocks.push_back(i);
  }
  return blocks;
}

PagePart PartInSpan(const FlashSpan& span, std::uint32_t page) {
  const std::uint32_t first = page * kFlashPageSize;
  const std::uint32_t last = first + kFlashPageSize - 1;
  return {std::max(first, span.first) - first, std::min(last, span.last) - first};
}

void PageAfterPass(const quillon::FirmwareImage& image, std::uint32_t page, std::uint8_t* pageBytes) {
  const std::uint32_t address = page * kFlashPageSize;
  for (std::uint32_t i = 0; i < kFlashPageSize; ++i) pageBytes[i] = image.ByteAt(address + i);
}

std::vector<std::uint32_t> PagesWithData(const quillon::FirmwareImage& image) {
  const std::uint32_t windowPage = quillon::WindowBase(image.processor) / kFlashPageSize;
  std::vector<std::uint32_t> pages;
  for (std::size_t i = 0; i < quillon::kPageCount; ++i) {
    if ((image.pageFlags[i] & quillon::kPageHasData) != 0) pages.push_back(windowPage + static_cast<std::uint32_t>(i));
  }
  return pages;
}

ImagePages PagesOf(const quillon::FirmwareImage& image) {
  return {static_cast<std::uint32_t>(PagesWithData(image).size()), image.PagesBlankOnceErased()};
}

}  // namespace vintrax
