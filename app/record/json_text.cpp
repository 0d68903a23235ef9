#include "json_text.h"

#include <cstdio>

#include "utf8_text.h"

namespace vintrax {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    char escaped[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20) {
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      out += escaped;
    } else if (byte >= 0x80) {
      const std::size_t length = Utf8Length(text, i, 0x80);
      if (length == 0) {
        std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
        out += escaped;
      } else {
        out.append(text, i, length);
        i += length;
        continue;
      }
    } else {
      out += c;
    }
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace vintrax
