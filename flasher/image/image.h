// The firmware image: the bytes placed in the image window, the flagged
// pages, the address ranges in file order, the program length and the mask of
// the blocks to erase. Filled by the file readers, read by the flash
// operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "load_report.h"
#include "record_line.h"

namespace quillon {

// The readers: the image holds the file when the report's status is 0.
LoadReport ReadSRecordFile(ByteSource& source);
LoadReport ReadIntelHexFile(ByteSource& source);

// The refusal a fault in a record's fields stands for.
inline LoadCause FieldCause(FieldFault fault) {
  return fault == FieldFault::kNotHexadecimal ? LoadCause::kNotHexadecimal : LoadCause::kShortRecord;
}

// The first of the n bytes from `address` on that lies outside the flash of
// the definition in force (`address` itself when none does).
std::uint32_t FirstAddressOutside(std::uint32_t address, std::size_t n);

// Value of an erased flash cell.
inline constexpr std::uint8_t kErasedByte = 0xFF;

// Empties the image for the definition in force: no ranges, no length, no
// blocks, no page with data, and every byte of the window erased.
void ResetImage();
// Clears `flag` in every page flag, or only in those of the loaded ranges.
void ResetPageFlags(std::uint8_t flag, bool onlyLoadedRanges);

// Builds one load: data records in file order, then Finish at the end record.
class ImageBuilder {
 public:
  ImageBuilder() { ResetImage(); }
  // Stores the n data bytes that `fields` holds next, for `address` on:
  // starts or continues a range and marks every block the bytes touch.
  // kOutsideFlash or kTooManyRanges, with nothing stored, when a byte lies
  // outside the flash or the record would begin a range more than the lists
  // hold; kLoaded otherwise. A record without data bytes stores nothing.
  LoadCause Store(std::uint32_t address, std::size_t n, RecordFields& fields);
  // Closes the open range and flags the pages of every range.
  void Finish();
  // True once a data byte has been stored.
  bool HoldsData() const;

 private:
  LoadCause Fits(std::uint32_t address, std::size_t n) const;
  void CloseRange();
  std::uint32_t nextAddress_ = 0;
};

}  // namespace quillon
