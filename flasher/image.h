// The firmware image: the bytes placed in the image window, the flagged
// pages, the address ranges in file order, the program length and the mask of
// the blocks to erase. Filled by the file readers, read by the flash
// operations.
#pragma once

#include <cstdint>
#include <cstdio>

namespace quillon {

// Load results of the readers (status codes of the exports).
int ReadSRecordFile(std::FILE* file);
int ReadIntelHexFile(std::FILE* file);

// Empties the image: no ranges, no length, no blocks, no page with data. The
// bytes of earlier loads stay in the buffer.
void ResetImage();
// Clears `flag` in every page flag, or only in those of the loaded ranges.
void ResetPageFlags(std::uint8_t flag, bool onlyLoadedRanges);

// Why a data record cannot be stored.
enum class StoreResult { Stored, OutsideFlash, TooManyRanges };

// Builds one load: data records in file order, then Finish at the end record.
class ImageBuilder {
 public:
  ImageBuilder() { ResetImage(); }
  // Checks that the n bytes at `address` can be stored. Call before Store.
  StoreResult Check(std::uint32_t address, std::size_t n) const;
  // Starts or continues a range at `address` and marks the blocks the record
  // touches. Returns where its n bytes go in the image buffer.
  std::uint8_t* Begin(std::uint32_t address, std::size_t n);
  // Closes the open range and flags the pages of every range.
  void Finish();

 private:
  void CloseRange();
  std::uint32_t nextAddress_ = 0;
};

}  // namespace quillon
