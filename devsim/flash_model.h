// The device's flash: NOR cells that erase to 0xFF block by block and that a
// program can only turn from 1 to 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image_file.h"
#include "processors.h"

namespace devsim {

inline constexpr std::uint32_t kPageSize = 256;

class FlashModel {
 public:
  // A blank flash (every byte 0xFF) of the given part.
  explicit FlashModel(const Processor& part);

  const Processor& Part() const { return *part_; }
  std::uint32_t Base() const { return part_->flashBase; }
  std::uint32_t Size() const { return part_->FlashSize(); }
  bool Contains(std::uint32_t address) const { return part_->InFlash(address); }

  // The whole flash, the byte at Base() first.
  const std::vector<std::uint8_t>& Bytes() const { return cells_; }
  // One cell; 0xFF outside the flash.
  std::uint8_t At(std::uint32_t address) const;
  std::vector<std::uint8_t> Read(std::uint32_t address, std::size_t n) const;
  // Every cell erased (0xFF).
  bool TotallyBlank() const;

  // --- setting up (tests, start-up image) ---------------------------------
  // Stores bytes as they are, without NOR rules. False when any byte falls
  // outside the flash; the bytes inside are stored all the same.
  bool Store(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
  void Fill(std::uint8_t value);
  void Blank() { Fill(0xFF); }
  // Puts an image on a blank flash. A raw file is the flash from Base() on
  // and may not be longer than the flash; records must lie inside the flash.
  bool LoadImageFile(const std::string& path, ImageFormat format, std::string& error);
  // Writes the whole flash as raw binary.
  bool Dump(const std::string& path, std::string& error) const;

  // The ID code: the seven bytes at the part's ID positions.
  std::array<std::uint8_t, 7> IdCode() const;
  void SetIdCode(const std::array<std::uint8_t, 7>& code);

  // --- what the boot loader does ------------------------------------------
  // Sets every byte of block `index` to 0xFF.
  void EraseBlock(int index);
  // ANDs 256 bytes into the page that starts at `pageAddress` (a multiple of
  // 256 inside the flash). Returns false when some byte asked for a 1 where
  // the cell holds a 0; the AND is done all the same.
  bool ProgramPage(std::uint32_t pageAddress, const std::uint8_t* data);

 private:
  const Processor* part_;
  std::vector<std::uint8_t> cells_;
};

}  // namespace devsim
