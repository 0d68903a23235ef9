// Record lines written by the tests themselves, for cases that no tool makes
// (bad checksums, odd record types, malformed lines).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quillon::testing {

inline std::string Hex2(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

// One S-record of type `type` ('0' to '9') with an address of `addressBytes`
// bytes; `checksumDelta` spoils the checksum.
inline std::string SRecord(char type, std::uint32_t address, const std::vector<std::uint8_t>& data,
                           unsigned addressBytes = 3, int checksumDelta = 0) {
  const unsigned count = addressBytes + static_cast<unsigned>(data.size()) + 1;
  unsigned sum = count;
  std::string line = std::string("S") + type + Hex2(count);
  for (unsigned i = addressBytes; i-- > 0;) {
    const unsigned byte = (address >> (8 * i)) & 0xFF;
    sum += byte;
    line += Hex2(byte);
  }
  for (std::uint8_t byte : data) {
    sum += byte;
    line += Hex2(byte);
  }
  return line + Hex2((~sum + static_cast<unsigned>(checksumDelta)) & 0xFF) + "\n";
}

inline std::string S2(std::uint32_t address, const std::vector<std::uint8_t>& data, int checksumDelta = 0) {
  return SRecord('2', address, data, 3, checksumDelta);
}

inline const std::string kS0 = SRecord('0', 0, {'t', 'e', 's', 't'}, 2);
inline const std::string kS8 = SRecord('8', 0, {}, 3);

// One Intel HEX record; the checksum makes the record's byte sum 0.
inline std::string HexRecord(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data,
                             int checksumDelta = 0) {
  unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
  std::string line = ":" + Hex2(static_cast<unsigned>(data.size())) + Hex2(offset >> 8) + Hex2(offset) + Hex2(type);
  for (std::uint8_t byte : data) {
    sum += byte;
    line += Hex2(byte);
  }
  return line + Hex2((0x100 - (sum & 0xFF) + static_cast<unsigned>(checksumDelta)) & 0xFF) + "\n";
}

inline const std::string kHexEnd = ":00000001FF\n";

// `n` bytes counting up from `first`.
inline std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

}  // namespace quillon::testing
