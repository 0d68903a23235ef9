// Where the works find their pages: the span and the blocks of a processor's
// flash, the pages a span or a block holds, and a page of an image as a pass
// leaves it in the flash.
#pragma once

#include <cstdint>
#include <vector>

#include "programming_run.h"

namespace quillon {
struct ProcessorDefinition;
}  // namespace quillon

namespace vintrax {

// The bytes of one flash page: what one page read or program command moves.
inline constexpr std::uint32_t kFlashPageSize = 256;

// The whole flash of `p`, and block `block` of it (block 0 at the top).
FlashSpan WholeFlash(const quillon::ProcessorDefinition& p);
FlashSpan BlockSpan(const quillon::ProcessorDefinition& p, unsigned block);
// Whether `span` is a span of addresses (first up to last) inside the flash of `p`.
bool InFlash(const quillon::ProcessorDefinition& p, const FlashSpan& span);
// The mask of every block of `p`.
std::uint16_t EveryBlock(const quillon::ProcessorDefinition& p);
// The blocks of `mask`, by their index from 0 up.
std::vector<unsigned> BlocksOf(std::uint16_t mask);

// The flash pages that hold a byte of `span`.
inline std::uint32_t FirstPage(const FlashSpan& span) { return span.first / kFlashPageSize; }
inline std::uint32_t LastPage(const FlashSpan& span) { return span.last / kFlashPageSize; }
inline std::uint32_t PageCount(const FlashSpan& span) { return LastPage(span) - FirstPage(span) + 1; }
inline std::uint32_t ByteCount(const FlashSpan& span) { return span.last - span.first + 1; }
// The bytes of flash page `page` inside `span`, by their offsets in the
// page: from `from` up to `to`, both included.
struct PagePart {
  std::uint32_t from = 0;
  std::uint32_t to = kFlashPageSize - 1;
};
PagePart PartInSpan(const FlashSpan& span, std::uint32_t page);

// Flash page `page` as a pass of `image` leaves it once its block was
// erased: the image's bytes, 0xFF in every other byte; written to the 256
// bytes at `pageBytes`.
void PageAfterPass(const quillon::FirmwareImage& image, std::uint32_t page, std::uint8_t* pageBytes);
// The flash pages of `image` that hold data, from the lowest up.
std::vector<std::uint32_t> PagesWithData(const quillon::FirmwareImage& image);
// The image's pages with data, and those of them that hold only 0xFF.
ImagePages PagesOf(const quillon::FirmwareImage& image);

}  // namespace vintrax
