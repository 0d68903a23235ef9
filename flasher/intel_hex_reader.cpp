// Intel HEX: data records (00) are loaded at the segment base plus their
// offset; an extended segment address record (02) sets the base to its
// 16-bit segment times 16; the end record (01) ends the file; other record
// types are passed over. The low byte of the sum of all bytes of a record,
// its checksum included, is 0.
#include <string_view>

#include "Quillon.h"
#include "image.h"
#include "record_line.h"

namespace quillon {

namespace {

constexpr std::uint8_t kData = 0x00;
constexpr std::uint8_t kEndOfFile = 0x01;
constexpr std::uint8_t kExtendedSegmentAddress = 0x02;

bool ChecksumHolds(RecordFields& fields) {
  fields.Byte();
  return fields.Good() && (fields.Sum() & 0xFF) == 0;
}

}  // namespace

int ReadIntelHexFile(ByteSource& source) {
  ImageBuilder image;
  LineReader lines(source);
  std::string_view line;
  std::uint32_t segmentBase = 0;
  while (lines.Next(line)) {
    if (line.empty() || line[0] != ':') continue;
    if (lines.Truncated()) return ERR_CHECKSUM;  // longer than any record can be
    RecordFields fields(line.substr(1));
    const std::uint8_t count = fields.Byte();
    const std::uint8_t offsetHigh = fields.Byte();
    const std::uint8_t offsetLow = fields.Byte();
    const std::uint8_t type = fields.Byte();
    if (!fields.Good()) return ERR_CHECKSUM;
    if (type == kEndOfFile) {
      image.Finish();
      return 0;
    }
    if (type != kData && type != kExtendedSegmentAddress) continue;
    if (!fields.HexAhead(2u * (count + 1u))) return ERR_CHECKSUM;  // too short, or not hexadecimal
    if (type == kData) {
      const std::uint32_t address = segmentBase + (std::uint32_t{offsetHigh} << 8 | offsetLow);
      if (const int stored = image.Store(address, count, fields); stored != 0) return stored;
    } else {
      if (count < 2) return ERR_CHECKSUM;  // no segment in it
      const std::uint32_t segmentHigh = fields.Byte();  // the high byte comes first
      const std::uint32_t segmentLow = fields.Byte();
      const std::uint32_t segment = segmentHigh << 8 | segmentLow;
      for (unsigned i = 2; i < count; ++i) fields.Byte();
      segmentBase = segment * 16;
    }
    if (!ChecksumHolds(fields)) return ERR_CHECKSUM;
  }
  return ERR_FILE;  // the file ended before its end record
}

}  // namespace quillon
