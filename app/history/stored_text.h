// Texts as the history stores them. A file name on Linux is any bytes, and a
// boot loader may send anything; PostgreSQL takes neither a NUL byte nor
// broken UTF-8 in a text column, and a history must hold the same text on
// both databases. So a NUL byte and every byte that is not part of a
// well-formed UTF-8 character become \xHH (two upper-case hexadecimal
// digits), as the console shows such bytes; everything else is kept.
#pragma once

#include <string>
#include <string_view>

namespace vintrax::history {

std::string StoredText(std::string_view text);

}  // namespace vintrax::history
