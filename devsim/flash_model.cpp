/*
 * Holds the flash as one byte array indexed by address minus Base(), with 0xFF as the erased
 * state. Image loading, Store, Fill and SetIdCode put values in directly, while ProgramPage can
 * only clear bits, so a page needs EraseBlock first to take arbitrary data. At, Read and Store
 * accept addresses outside the flash; SetIdCode, EraseBlock and ProgramPage make no such check and
 * rely on valid addresses or block indices.
 */
#include "flash_model.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace devsim {

FlashModel::FlashModel(const Processor& part) : part_(&part), cells_(part.FlashSize(), 0xFF) {}

std::uint8_t FlashModel::At(std::uint32_t address) const {
  return Contains(address) ? cells_[address - Base()] : std::uint8_t{0xFF};
}

std::vector<std::uint8_t> FlashModel::Read(std::uint32_t address, std::size_t n) const {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = At(address + static_cast<std::uint32_t>(i));
  return bytes;
}

bool FlashModel::TotallyBlank() const {
  return std::all_of(cells_.begin(), cells_.end(), [](std::uint8_t cell) { return cell == 0xFF; });
}

bool FlashModel::Store(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  bool inside = true;
  // Bytes outside the flash are skipped and the rest still written, so a false result can mean a
  // partial store.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    if (Contains(a)) {
      cells_[a - Base()] = bytes[i];
    } else {
      inside = false;
    }
  }
  return inside;
}

void FlashModel::Fill(std::uint8_t value) { std::fill(cells_.begin(), cells_.end(), value); }

bool FlashModel::LoadImageFile(const std::string& path, ImageFormat format, std::string& error) {
  std::vector<ImageChunk> chunks;
  if (!ReadImageFile(path, format, Base(), chunks, error)) return false;
  Blank();
  for (const ImageChunk& chunk : chunks) {
    if (chunk.bytes.empty()) continue;
    // Address of the last byte, hence the - 1: a chunk that ends exactly at flashTop fits. The
    // 64-bit sum keeps a chunk near the end of the 32-bit range from wrapping round to a small
    // address.
    const std::uint64_t last = std::uint64_t{chunk.address} + chunk.bytes.size() - 1;
    if (!Contains(chunk.address) || last > part_->flashTop) {
      char text[160];
      std::snprintf(text, sizeof text, "%s: bytes at %06X..%06llX lie outside the flash %06X..%06X of the %.*s",
                    path.c_str(), chunk.address, static_cast<unsigned long long>(last), Base(), part_->flashTop,
                    static_cast<int>(part_->name.size()), part_->name.data());
      error = text;
      return false;
    }
    Store(chunk.address, chunk.bytes);
  }
  return true;
}

bool FlashModel::Dump(const std::string& path, std::string& error) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(cells_.data()), static_cast<std::streamsize>(cells_.size()));
  // Closing flushes the buffer, so a write error that shows only then is still caught by the test
  // below.
  out.close();
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

std::array<std::uint8_t, 7> FlashModel::IdCode() const {
  std::array<std::uint8_t, 7> code{};
  const std::vector<std::uint32_t> addresses = part_->IdCodeAddresses();
  for (std::size_t i = 0; i < code.size(); ++i) code[i] = At(addresses[i]);
  return code;
}

void FlashModel::SetIdCode(const std::array<std::uint8_t, 7>& code) {
  const std::vector<std::uint32_t> addresses = part_->IdCodeAddresses();
  for (std::size_t i = 0; i < code.size(); ++i) cells_[addresses[i] - Base()] = code[i];
}

void FlashModel::EraseBlock(int index) {
  const std::uint32_t start = part_->blocks[static_cast<std::size_t>(index)] - Base();
  std::fill_n(cells_.begin() + start, part_->BlockSize(index), std::uint8_t{0xFF});
}

bool FlashModel::ProgramPage(std::uint32_t pageAddress, const std::uint8_t* data) {
  bool clean = true;
  std::uint8_t* cells = cells_.data() + (pageAddress - Base());
  for (std::uint32_t i = 0; i < kPageSize; ++i) {
    // With cell 0xF0 and data 0x3C this test gives 0x0C, so the result turns false, and the cell
    // ends as 0x30; the loop still programs the remaining bytes.
    if ((data[i] & ~cells[i]) != 0) clean = false;  // a 0 cannot become 1 without an erase
    cells[i] = static_cast<std::uint8_t>(cells[i] & data[i]);
  }
  return clean;
}

}  // namespace devsim
