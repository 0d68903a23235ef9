/*
 * Copies printable characters as they are and writes other bytes as \xHH; ConsoleText splits at
 * '\n' and escapes each piece on its own, so the line ends themselves survive.
 */
#include "console_text.h"

namespace vintrax::console {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char32_t kFirstPrintable = 0xA0;  // U+0080 to U+009F are the C1 controls

void AppendEscaped(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += text[i++];
      continue;
    }
    // A length of 0 means no printable character starts here: this one byte is escaped and the
    // next is judged on its own.
    const std::size_t length = byte >= 0x80 ? Utf8Length(text, i, kFirstPrintable) : 0;
    if (length == 0) {
      AppendEscaped(out, byte);
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string ConsoleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += EscapeControls(line);
    out += '\n';
  }
  // What follows the last '\n' keeps a '\r' at its end as an escape: "ok\r" becomes "ok\x0D".
  out += EscapeControls(text.substr(start));
  return out;
}

}  // namespace vintrax::console
