// UTF-8 as the texts of a pass are checked for it: the console's escapes,
// the JSON record and the pass history take a byte as text only when it is
// part of a well-formed character.
#pragma once

#include <cstddef>
#include <string_view>

namespace vintrax {

// Length of the well-formed UTF-8 sequence of two to four bytes at `at`
// when it encodes a code point of at least `lowest` (0x80 to 0xBF; 0x80:
// any, 0xA0: no C1 control); 0 when the bytes there are not one (an ASCII
// byte included). No overlong forms, surrogates or code points above
// U+10FFFF.
std::size_t Utf8Length(std::string_view text, std::size_t at, char32_t lowest);

}  // namespace vintrax
