/*
 * Builds the contents of an output file from bytes read from flash: S-records, Intel HEX or raw
 * binary. OutputFormatFor settles the format from the option or, without one, from the path's
 * extension; ImageFileText then makes the whole text in memory. Both record formats take their
 * data from Stretches, which leaves out blank pages unless `keepBlank` is set. Raw binary carries
 * no addresses, so a gap would shift what follows, and it holds every byte whatever `keepBlank`
 * says.
 */
#include "image_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "srecord_text.h"

namespace vintrax::console {

namespace {

constexpr std::uint32_t kPage = 256;
constexpr std::size_t kRecordBytes = 32;

std::string Lower(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for a negative char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Extension(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "out.d/image" has no extension,
  // "out.d/image.MOT" gives ".mot".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Lower(path.substr(dot));
}

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  char text[12];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  out += text;
}

// One Intel HEX record; the checksum makes the sum of its bytes 0.
void HexLine(std::string& out, std::uint8_t type, std::uint16_t offset, const std::uint8_t* data, std::size_t n) {
  std::uint32_t sum = static_cast<std::uint32_t>(n) + (offset >> 8) + (offset & 0xFF) + type;
  out += ':';
  AppendHex(out, static_cast<std::uint32_t>(n), 2);
  AppendHex(out, offset, 4);
  AppendHex(out, type, 2);
  for (std::size_t i = 0; i < n; ++i) {
    sum += data[i];
    AppendHex(out, data[i], 2);
  }
  // The end record shows it: its bytes sum to 1, so the checksum is 0xFF and the line :00000001FF.
  // The outer mask turns 0x100 into 00 when the sum's low byte is 0.
  AppendHex(out, (0x100 - (sum & 0xFF)) & 0xFF, 2);
  out += "\r\n";
}

// The stretches of `bytes` (from `start` on) that go into a record file:
// the whole range with `keepBlank`, else every page-sized piece that holds a
// byte other than 0xFF, neighbours joined.
struct Stretch {
  // Offsets into the bytes, not flash addresses; the record writers add `start` to them.
  std::size_t from;
  std::size_t to;  // one past the end
};
std::vector<Stretch> Stretches(std::uint32_t start, const std::vector<std::uint8_t>& bytes, bool keepBlank) {
  std::vector<Stretch> stretches;
  if (bytes.empty()) return stretches;
  if (keepBlank) return {{0, bytes.size()}};
  std::size_t from = 0;
  while (from < bytes.size()) {
    const std::uint32_t address = start + static_cast<std::uint32_t>(from);
    // Pieces follow the flash's page boundaries, not the start of the bytes: a range from 0x0F0080
    // begins with a piece of 128 bytes, then goes on in pieces of 256. The last one may be
    // shorter.
    const std::size_t to = std::min(bytes.size(), from + (kPage - address % kPage));
    const bool blank = std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(to),
                                   [](std::uint8_t b) { return b == 0xFF; });
    if (!blank) {
      // The last stretch ends where this piece begins, so it grows. After a skipped blank piece
      // the offsets differ and a new stretch starts.
      if (!stretches.empty() && stretches.back().to == from) {
        stretches.back().to = to;
      } else {
        stretches.push_back({from, to});
      }
    }
    from = to;
  }
  return stretches;
}

std::string SRecordFileText(std::uint32_t start, const std::vector<std::uint8_t>& bytes, bool keepBlank) {
  SRecordText records(SRecordAddress::Bits24, "\r\n");
  records.Header("vintrax read");
  for (const Stretch& s : Stretches(start, bytes, keepBlank)) {
    records.Data(start + static_cast<std::uint32_t>(s.from), bytes.data() + s.from, s.to - s.from);
  }
  // Written even when no stretch was left, as the loader takes a file only up to its end record.
  records.End();
  return records.Text();
}

std::string IntelHexText(std::uint32_t start, const std::vector<std::uint8_t>& bytes, bool keepBlank) {
  std::string out;
  // Empty at first and so unequal to any address, which puts an address record before the first
  // data, even for an upper half of 0.
  std::optional<std::uint32_t> upper;  // the extended linear address in force
  for (const Stretch& s : Stretches(start, bytes, keepBlank)) {
    for (std::size_t at = s.from; at < s.to;) {
      const std::uint32_t address = start + static_cast<std::uint32_t>(at);
      // A record never crosses a 64 KiB boundary: its offset is 16 bits.
      const std::size_t toBoundary = 0x10000 - (address & 0xFFFF);
      // At 0x0EFFF0 only 16 bytes remain before the boundary, so the record holds 16 instead of
      // 32. The next one starts at 0x0F0000, where the upper half changes from 0x0E to 0x0F and a
      // new address record comes first.
      const std::size_t n = std::min({kRecordBytes, s.to - at, toBoundary});
      if (upper != address >> 16) {
        upper = address >> 16;
        const std::uint8_t high[2] = {static_cast<std::uint8_t>(*upper >> 8), static_cast<std::uint8_t>(*upper)};
        HexLine(out, 0x04, 0, high, 2);
      }
      HexLine(out, 0x00, static_cast<std::uint16_t>(address & 0xFFFF), bytes.data() + at, n);
      at += n;
    }
  }
  HexLine(out, 0x01, 0, nullptr, 0);
  return out;
}

}  // namespace

std::optional<OutputFormat> OutputFormatFor(const std::string& option, const std::string& path) {
  const std::string chosen = Lower(option);
  if (chosen == "srec") return OutputFormat::SRecord;
  if (chosen == "ihex") return OutputFormat::IntelHex;
  if (chosen == "bin") return OutputFormat::Binary;
  // An unknown option is refused here instead of falling back to the extension, so a mistyped
  // format does not go unnoticed.
  if (!chosen.empty()) return std::nullopt;
  const std::string extension = Extension(path);
  if (extension == ".mot" || extension == ".srec" || extension == ".s28") return OutputFormat::SRecord;
  if (extension == ".hex" || extension == ".ihex") return OutputFormat::IntelHex;
  if (extension == ".bin") return OutputFormat::Binary;
  return std::nullopt;
}

const char* OutputFormatName(OutputFormat format) {
  switch (format) {
    case OutputFormat::SRecord: return "Motorola S-records";
    case OutputFormat::IntelHex: return "Intel HEX";
    case OutputFormat::Binary: return "raw binary";
  }
  return "raw binary";
}

std::string ImageFileText(OutputFormat format, std::uint32_t start, const std::vector<std::uint8_t>& bytes,
                          bool keepBlank) {
  switch (format) {
    case OutputFormat::SRecord: return SRecordFileText(start, bytes, keepBlank);
    case OutputFormat::IntelHex: return IntelHexText(start, bytes, keepBlank);
    case OutputFormat::Binary: break;
  }
  // Built from the iterator pair, so zero bytes are kept and do not end the text.
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace vintrax::console
