/*
 * Turns 14 hexadecimal digits, from the environment or else the built-in default, into seven
 * bytes; one bad digit yields none, not a partial code.
 */
#include "id_code.h"

#include <cstdlib>

#ifndef QUILLON_ID_CODE_DEFAULT
#define QUILLON_ID_CODE_DEFAULT "FFFFFFFFFFFFFF"
#endif

namespace quillon {

namespace {
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::optional<IdCode> ParseIdCode(std::string_view text) {
  if (text.size() != 2 * kIdCodeLength) return std::nullopt;
  IdCode code{};
  for (std::size_t i = 0; i < kIdCodeLength; ++i) {
    const int high = DigitValue(text[2 * i]);
    const int low = DigitValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit is the high half: "3A" gives 3 * 16 + 10 = 58.
    code[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return code;
}

std::optional<IdCode> CurrentIdCode() {
  const char* setting = std::getenv("QUILLON_ID_CODE");
  // A malformed setting yields none; the default does not step in.
  return ParseIdCode(setting != nullptr ? setting : QUILLON_ID_CODE_DEFAULT);
}

}  // namespace quillon
