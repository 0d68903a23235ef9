// A serial number as it goes into a board, and its bytes as the records and
// the history write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vintrax {

// Its text (the log, the record, the history) and its bytes (what is
// patched into the image).
struct SerialNumber {
  std::string text;
  std::vector<std::uint8_t> bytes;
  std::optional<long long> number;  // a counted number: its value; a list value has none
};

// Bytes as upper-case hexadecimal digits, two a byte, nothing between:
// "303031303030".
std::string HexDigits(const std::vector<std::uint8_t>& bytes);

}  // namespace vintrax
