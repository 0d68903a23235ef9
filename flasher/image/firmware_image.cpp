/*
 * Builds a sparse flash image from data records and answers questions about it. Store checks that
 * a record fits, opens or continues a range, marks the blocks to erase and copies the bytes into
 * pages allocated on first use. Finish closes the last range and flags the pages, so ranges,
 * length and flags are complete only after it. Take then hands the image over, and the builder
 * must not be used again.
 */
#include "firmware_image.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace quillon {

std::uint32_t FirstAddressOutside(const ProcessorDefinition& p, std::uint32_t address, std::size_t n) {
  const std::uint32_t top = FlashTop(p);
  if (address < p.flashBase || address > top) return address;
  // Summed in 64 bits, since a 32-bit sum near the top of the address range would wrap and seem to
  // fit.
  const std::uint64_t last = std::uint64_t{address} + n - 1;
  return last > top ? top + 1 : address;  // over the top: the first byte above it
}

std::size_t RangeListingSize(const std::uint32_t* rangeStart, const std::uint32_t* rangeEnd, std::uint32_t rangeCount,
                             std::uint32_t programLength) {
  // Room for two six-digit addresses per line and a five-digit length.
  const std::size_t nominal = rangeCount * 15 + 22;
  // Exactly what the listing takes, for longer addresses and lengths.
  char scratch[48];
  std::size_t exact = 1;  // the terminator
  for (std::uint32_t r = 0; r < rangeCount; ++r) {
    // The return value is the line's length without its terminator: 1000 to 10ff takes 4 + 2 + 4 +
    // 1 = 11 characters, below the nominal 15.
    exact += static_cast<std::size_t>(
        std::snprintf(scratch, sizeof scratch, "%" PRIx32 "  %" PRIx32 "\n", rangeStart[r], rangeEnd[r]));
  }
  exact += static_cast<std::size_t>(std::snprintf(scratch, sizeof scratch, "length: %" PRIu32 " bytes\n\n", programLength));
  return exact > nominal ? exact : nominal;
}

void WriteRangeListing(char* text, const std::uint32_t* rangeStart, const std::uint32_t* rangeEnd,
                       std::uint32_t rangeCount, std::uint32_t programLength) {
  // Nothing bounds these writes, so the buffer must have the size RangeListingSize gives for the
  // same ranges and length.
  char* out = text;
  for (std::uint32_t r = 0; r < rangeCount; ++r) {
    out += std::sprintf(out, "%" PRIx32 "  %" PRIx32 "\n", rangeStart[r], rangeEnd[r]);
  }
  std::sprintf(out, "length: %" PRIu32 " bytes\n\n", programLength);
}

std::uint8_t FirmwareImage::ByteAt(std::uint32_t address) const {
  const std::optional<std::size_t> index = ImageIndex(processor, address);
  if (!index) return kErasedByte;
  // Two-step lookup: the window page selects a slot, and the remainder selects the byte in that
  // page.
  const std::uint16_t slot = slot_[*index / kPageSize];
  return slot == 0 ? kErasedByte : Page(slot)[*index % kPageSize];
}

std::uint32_t FirmwareImage::PagesBlankOnceErased() const {
  std::uint32_t blank = 0;
  for (std::size_t page = 0; page < kPageCount; ++page) {
    if ((pageFlags[page] & kPageHasData) == 0) continue;
    // A page without storage holds no byte of the file: erased throughout.
    if (slot_[page] == 0 || PageMayBeSkipped(Page(slot_[page]), true)) ++blank;
  }
  return blank;
}

bool PageMayBeSkipped(const std::uint8_t* page, bool pageErased) {
  return pageErased && std::all_of(page, page + kPageSize, [](std::uint8_t byte) { return byte == kErasedByte; });
}

void FirmwareImage::CopyWindow(std::uint8_t* window) const {
  for (std::size_t page = 0; page < kPageCount; ++page) {
    std::uint8_t* to = window + page * kPageSize;
    if (slot_[page] == 0) {
      std::memset(to, kErasedByte, kPageSize);
    } else {
      std::memcpy(to, Page(slot_[page]), kPageSize);
    }
  }
}

std::uint8_t* FirmwareImage::PageForStoring(std::size_t page) {
  if (slot_[page] == 0) {
    // A new block is due whenever the earlier ones are full: with 16 pages handed out, the next
    // gets slot 17, the first page of the second block. Allocating before the slot is set leaves
    // the page unassigned if it throws.
    if (pages_ % kPagesPerBlock == 0) blocks_.push_back(std::make_unique_for_overwrite<Block>());
    slot_[page] = ++pages_;
    std::memset(Page(slot_[page]), kErasedByte, kPageSize);
  }
  return Page(slot_[page]);
}

LoadCause ImageBuilder::Fits(std::uint32_t address, std::size_t n) const {
  const FirmwareImage& image = *image_;
  const std::uint64_t last = std::uint64_t{address} + n - 1;
  if (address < image.processor.flashBase || last > FlashTop(image.processor)) return LoadCause::kOutsideFlash;
  // A full range list still accepts a record that continues the open range; only one starting
  // elsewhere is refused.
  const bool newRange = image.rangeCount == 0 || address != nextAddress_;
  return !newRange || image.rangeCount < kMaxRanges ? LoadCause::kLoaded : LoadCause::kTooManyRanges;
}

LoadCause ImageBuilder::Store(std::uint32_t address, std::size_t n, RecordFields& fields) {
  if (n == 0) return LoadCause::kLoaded;
  if (const LoadCause fits = Fits(address, n); fits != LoadCause::kLoaded) return fits;
  FirmwareImage& image = *image_;
  if (image.rangeCount == 0 || address != nextAddress_) {
    // Must run before nextAddress_ moves on, because the old range's end is taken from it.
    if (image.rangeCount > 0) CloseRange();
    image.rangeStart[image.rangeCount] = address;
    ++image.rangeCount;
  }
  // Every block the record's bytes touch is erased before programming.
  const auto first = BlockOf(image.processor, address);
  const auto last = BlockOf(image.processor, static_cast<std::uint32_t>(address + n - 1));
  if (first && last) {
    // Block numbers fall as addresses rise, so the loop counts up from the last byte's block. A
    // record running from block 3 into block 2 sets bits 2 and 3, adding 0x0C.
    for (unsigned block = *last; block <= *first; ++block) image.blockMask |= static_cast<std::uint16_t>(1u << block);
  }
  nextAddress_ = static_cast<std::uint32_t>(address + n);
  // Every byte lies inside the flash, and the flash inside the window.
  std::size_t index = *ImageIndex(image.processor, address);
  for (std::size_t k = 0; k < n;) {
    std::uint8_t* page = image.PageForStoring(index / kPageSize);
    const std::size_t from = index % kPageSize;
    // Each pass stays within one page: with 10 bytes left and 4 to the page's end, 4 go here and 6
    // into the next page.
    const std::size_t run = std::min(n - k, kPageSize - from);
    for (std::size_t i = 0; i < run; ++i) page[from + i] = fields.Byte();
    k += run;
    index += run;
  }
  return LoadCause::kLoaded;
}

void ImageBuilder::CloseRange() {
  FirmwareImage& image = *image_;
  const std::uint32_t r = image.rangeCount - 1;
  // Ends are inclusive: a range from 0x1000 with nextAddress_ at 0x1100 ends at 0x10FF and adds
  // 0x100 to the length.
  image.rangeEnd[r] = nextAddress_ - 1;
  image.programLength += image.rangeEnd[r] - image.rangeStart[r] + 1;
}

void ImageBuilder::Finish() {
  FirmwareImage& image = *image_;
  if (image.rangeCount > 0) CloseRange();
  for (std::uint32_t r = 0; r < image.rangeCount; ++r) {
    for (std::uint32_t page = image.rangeStart[r] / kPageSize; page <= image.rangeEnd[r] / kPageSize; ++page) {
      // The index is used without a test, which relies on Store having admitted only flash
      // addresses. A page shared by two ranges is simply flagged twice.
      image.pageFlags[*PageFlagIndex(image.processor, page * kPageSize)] |= kPageHasData;
    }
  }
}

}  // namespace quillon
