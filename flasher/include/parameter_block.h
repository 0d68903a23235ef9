// The device application's parameter block: its size, its checksum and the
// check of a block against it. The last two bytes hold the 16-bit sum of all
// the others, low byte first.
//
// Header-only: the console builds and checks blocks itself (vintrax param)
// but links the shipped library through its C exports alone; a header gives
// it these lines without a second, internal copy of the library in the
// program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quillon.h"

namespace quillon {

inline constexpr std::size_t kParameterBlockSize = QUILLON_PARAMETER_BLOCK_SIZE;

// The 16-bit sum of the `length` - 2 bytes before the stored checksum.
constexpr std::uint16_t ParameterChecksum(const std::uint8_t* block, std::size_t length) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i + 2 < length; ++i) sum = static_cast<std::uint16_t>(sum + block[i]);
  return sum;
}

// The checksum stored in the last two bytes of a block of `length` bytes.
constexpr std::uint16_t StoredParameterChecksum(const std::uint8_t* block, std::size_t length) {
  return static_cast<std::uint16_t>(block[length - 2] | (block[length - 1] << 8));
}

// True when the last two bytes of `block` hold the 16-bit sum of the others,
// low byte first.
constexpr bool ParameterChecksumOk(const std::uint8_t* block, std::size_t length) {
  return length >= 2 && ParameterChecksum(block, length) == StoredParameterChecksum(block, length);
}

}  // namespace quillon
