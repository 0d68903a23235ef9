/*
 * Computes, checks and writes the checksum that closes a parameter block, and builds the default
 * block sealed with it.
 */
#include "device_settings.h"

#include <cstring>

namespace devsim {

std::uint16_t ParameterChecksum(const ParameterBlock& block) {
  std::uint16_t sum = 0;
  // Stops short of the two checksum bytes, so sealing a sealed block again changes nothing.
  for (std::size_t i = 0; i < kParameterBlockSize - 2; ++i) sum = static_cast<std::uint16_t>(sum + block[i]);
  return sum;
}

bool ParameterBlockValid(const ParameterBlock& block) {
  const std::uint16_t stored =
      static_cast<std::uint16_t>(block[kParameterBlockSize - 2] | (block[kParameterBlockSize - 1] << 8));
  return stored == ParameterChecksum(block);
}

void SealParameterBlock(ParameterBlock& block) {
  const std::uint16_t sum = ParameterChecksum(block);
  block[kParameterBlockSize - 2] = static_cast<std::uint8_t>(sum & 0xFF);
  block[kParameterBlockSize - 1] = static_cast<std::uint8_t>(sum >> 8);
}

ParameterBlock DefaultParameterBlock() {
  ParameterBlock block{};
  static constexpr char kText[] = "DEVSIM PARAMETER BLOCK";
  const std::size_t textLength = sizeof kText - 1;
  std::memcpy(block.data(), kText, textLength);
  for (std::size_t i = textLength; i < kParameterBlockSize - 2; ++i) {
    // The text takes 22 bytes, so 1000 filler bytes follow, and the count wraps to 0x00 at index
    // 278.
    block[i] = static_cast<std::uint8_t>(i - textLength);
  }
  SealParameterBlock(block);
  return block;
}

}  // namespace devsim
