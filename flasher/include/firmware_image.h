// A firmware file read into an image: the bytes placed in the image window,
// the flagged pages, the address ranges in file order, the program length
// and the mask of the blocks to erase, for one processor definition. The
// readers build it and return it with their report; the library copies it
// into its state, `vintrax info` shows it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "load_report.h"
#include "processor_table.h"
#include "record_line.h"

namespace quillon {

// Value of an erased flash cell.
inline constexpr std::uint8_t kErasedByte = 0xFF;

struct FirmwareImage {
  // An empty image for `p`: no ranges, no length, no blocks, no page with
  // data, and every byte of the window erased (bytes of a programmed page
  // that the file leaves out go out as the erase left them).
  explicit FirmwareImage(const ProcessorDefinition& p) : processor(p) {}

  ProcessorDefinition processor;  // the definition the image was placed for
  std::array<std::uint8_t, kPageCount> pageFlags{};  // kPageHasData or 0
  std::array<std::uint32_t, kMaxRanges> rangeStart{};
  std::array<std::uint32_t, kMaxRanges> rangeEnd{};
  std::uint32_t rangeCount = 0;
  std::uint32_t programLength = 0;
  std::uint16_t blockMask = 0;

  // The byte at `address`: what the file put there, or kErasedByte (also
  // outside the window).
  std::uint8_t ByteAt(std::uint32_t address) const;
  // The whole window, kImageSize bytes, into `window`: the file's bytes and
  // kErasedByte everywhere else.
  void CopyWindow(std::uint8_t* window) const;
  // The kPageSize bytes of window page `page` (below kPageCount), erased on
  // first use, for the reader to store into.
  std::uint8_t* PageForStoring(std::size_t page);
  // Pages with data that PageMayBeSkipped once their blocks are erased: those
  // whose every byte is kErasedByte.
  std::uint32_t PagesBlankOnceErased() const;

 private:
  // Only the pages that received a byte hold storage, so an image costs what
  // its file holds, not the whole window. The pages come in blocks that
  // never move once allocated: slot 0 is no page, slot s the (s - 1)th page
  // handed out.
  static constexpr std::size_t kPagesPerBlock = 16;
  using Block = std::array<std::uint8_t, kPagesPerBlock * kPageSize>;
  std::uint8_t* Page(std::uint16_t slot) const {
    const std::size_t n = slot - 1u;
    return blocks_[n / kPagesPerBlock]->data() + n % kPagesPerBlock * kPageSize;
  }
  std::array<std::uint16_t, kPageCount> slot_{};
  std::uint16_t pages_ = 0;
  std::vector<std::unique_ptr<Block>> blocks_;
};

// What a reader returns: its report, and the image. When the report's status
// is 0 the image holds the file; after a refusal it holds what was stored
// before it (the ranges opened, their bytes and blocks, no page flagged).
struct ImageRead {
  LoadReport report;
  std::unique_ptr<FirmwareImage> image;
};

// The readers, for the flash of `processor`. They allocate the image (a few
// KiB, and the pages the file fills) and may throw std::bad_alloc.
ImageRead ReadSRecordFile(ByteSource& source, const ProcessorDefinition& processor);
ImageRead ReadIntelHexFile(ByteSource& source, const ProcessorDefinition& processor);

// Whether a page of an image may go unprogrammed: every one of its kPageSize
// bytes at `page` is kErasedByte, and `pageErased` says that the flash page
// holds nothing else (its block was erased and the page not programmed
// since), so that programming it would change nothing. Reading the page
// back, as a verify does, still proves it.
bool PageMayBeSkipped(const std::uint8_t* page, bool pageErased);

// The refusal a fault in a record's fields stands for.
inline LoadCause FieldCause(FieldFault fault) {
  return fault == FieldFault::kNotHexadecimal ? LoadCause::kNotHexadecimal : LoadCause::kShortRecord;
}

// The first of the n bytes from `address` on that lies outside the flash of
// `p` (`address` itself when none does).
std::uint32_t FirstAddressOutside(const ProcessorDefinition& p, std::uint32_t address, std::size_t n);

// The range listing ("start  end" per range in hexadecimal, then the program
// length): the size of the buffer it takes with its terminator (never less
// than the room of two six-digit addresses per range and a five-digit
// length), and the listing written into `text`.
std::size_t RangeListingSize(const std::uint32_t* rangeStart, const std::uint32_t* rangeEnd, std::uint32_t rangeCount,
                             std::uint32_t programLength);
void WriteRangeListing(char* text, const std::uint32_t* rangeStart, const std::uint32_t* rangeEnd,
                       std::uint32_t rangeCount, std::uint32_t programLength);

// Builds one load: data records in file order, then Finish at the end record.
class ImageBuilder {
 public:
  explicit ImageBuilder(const ProcessorDefinition& processor)
      : image_(std::make_unique<FirmwareImage>(processor)) {}
  // Stores the n data bytes that `fields` holds next, for `address` on:
  // starts or continues a range and marks every block the bytes touch.
  // kOutsideFlash or kTooManyRanges, with nothing stored, when a byte lies
  // outside the flash or the record would begin a range more than the lists
  // hold; kLoaded otherwise. A record without data bytes stores nothing.
  LoadCause Store(std::uint32_t address, std::size_t n, RecordFields& fields);
  // Closes the open range and flags the pages of every range.
  void Finish();
  // True once a data byte has been stored.
  bool HoldsData() const { return image_->rangeCount > 0; }
  const ProcessorDefinition& Processor() const { return image_->processor; }
  // The image built so far; the builder holds none afterwards.
  std::unique_ptr<FirmwareImage> Take() { return std::move(image_); }

 private:
  LoadCause Fits(std::uint32_t address, std::size_t n) const;
  void CloseRange();
  std::unique_ptr<FirmwareImage> image_;
  std::uint32_t nextAddress_ = 0;
};

}  // namespace quillon
