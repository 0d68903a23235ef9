// How a serial number is written into a board: the formats --serial-format
// names, a number put into one of them, and list values (hexadecimal bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial_number.h"

namespace vintrax::console {

struct SerialFormat {
  enum class Kind { Le32, Be32, Le16, Be16, Decimal, Hexadecimal, Bytes };
  Kind kind = Kind::Le32;
  int digits = 0;  // Decimal and Hexadecimal: the number of ASCII digits
  // Whether it writes numbers (all but Bytes, which writes list values).
  bool Numeric() const { return kind != Kind::Bytes; }
  // The bytes a number takes; 0 for Bytes (as long as each value).
  std::size_t Width() const;
};

// "le32", "be32", "le16", "be16", "dec:N", "hex:N" (N from 1 to 18) or
// "bytes"; nothing for anything else.
std::optional<SerialFormat> ParseSerialFormat(const std::string& text);
std::string SerialFormatName(const SerialFormat& format);

// `number` in `format` (a numeric one); nothing, with why in `why`, when it
// does not fit: below 0, above what the width holds or the digits show.
std::optional<SerialNumber> FormatSerialNumber(const SerialFormat& format, long long number, std::string& why);

// Hexadecimal bytes as a list line holds them: "00:1A:2B:3C:4D:5E",
// "00-1A-2B-3C-4D-5E" or "001A2B3C4D5E" (either case, blanks around);
// nothing when that is not what `text` holds. Its text is the bytes in
// upper case, separated as given (':' or '-') or not at all.
std::optional<SerialNumber> ParseSerialBytes(const std::string& text);

// A value as --serial-value gives it for `format`: a decimal number for the
// numeric formats, hexadecimal bytes for `bytes`; nothing, with why in
// `why`, when it is not one or does not fit.
std::optional<SerialNumber> ParseSerialValue(const SerialFormat& format, const std::string& text, std::string& why);

}  // namespace vintrax::console
