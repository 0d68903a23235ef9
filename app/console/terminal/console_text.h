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

#include "utf8_text.h"

namespace vintrax::console {

// `text` with every control character escaped, line ends too.
std::string EscapeControls(std::string_view text);

// A log text as the console shows it: line ends "\r\n" (and a lone "\n")
// become "\n"; every other control character is escaped.
std::string ConsoleText(std::string_view text);

}  // namespace vintrax::console
