// Texts as the console shows them. Whatever a device or a child process
// sends may hold control characters; on a terminal those could clear the
// screen or move the cursor, so every text shown goes through here first.
// One escaping serves the terminal and the JSON records: a byte below 0x20,
// 0x7F, and a byte that is not part of a printable UTF-8 character (raw or
// encoded C1 controls, bytes of broken UTF-8) become \xHH, two upper-case
// hexadecimal digits. Everything else, a backslash too, stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace vintrax::console {

// Length of the well-formed UTF-8 sequence at `at` when it encodes a code
// point of at least `lowest` (0x80 to 0xBF; 0x80: any, 0xA0: no C1
// control); 0 when the
// bytes there are not one. No overlong forms, surrogates or code points
// above U+10FFFF.
std::size_t Utf8Length(std::string_view text, std::size_t at, char32_t lowest);

// `text` with every control character escaped, line ends too.
std::string EscapeControls(std::string_view text);

// A log text as the console shows it: line ends "\r\n" (and a lone "\n")
// become "\n"; every other control character is escaped.
std::string ConsoleText(std::string_view text);

}  // namespace vintrax::console
