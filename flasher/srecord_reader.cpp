// Motorola S-records: S1, S2 and S3 data records (16-, 24- and 32-bit
// addresses) are loaded; S7, S8 and S9 end the file; an S0 header, if the
// file starts with one, has its checksum tested; every other line is passed
// over. A record's count covers its address, data and checksum bytes; the
// checksum is the one's complement of the low byte of the sum of the count,
// address and data bytes.
#include <string_view>

#include "Quillon.h"
#include "image.h"
#include "record_line.h"

namespace quillon {

namespace {

// Address length of a data record type, or 0 when the type carries no data.
unsigned AddressBytes(char type) {
  switch (type) {
    case '1': return 2;
    case '2': return 3;
    case '3': return 4;
    default: return 0;
  }
}

bool IsEndRecord(char type) { return type == '7' || type == '8' || type == '9'; }

// Reads the count and checks that the line holds what it announces, all of
// it hexadecimal, before anything of the record is used.
bool ReadCount(RecordFields& fields, unsigned addressBytes, unsigned& count) {
  count = fields.Byte();
  return fields.Good() && count >= addressBytes + 1 && fields.HexAhead(2u * count);
}

bool ChecksumHolds(RecordFields& fields) {
  const std::uint8_t expected = static_cast<std::uint8_t>(~fields.Sum());
  const std::uint8_t stored = fields.Byte(false);
  return fields.Good() && stored == expected;
}

int ReadHeader(RecordFields fields) {
  unsigned count = 0;
  if (!ReadCount(fields, 2, count)) return ERR_CHECKSUM;
  for (unsigned i = 0; i < count - 1; ++i) fields.Byte();  // address and header text, unused
  return ChecksumHolds(fields) ? 0 : ERR_CHECKSUM;
}

int ReadDataRecord(RecordFields fields, unsigned addressBytes, ImageBuilder& image) {
  unsigned count = 0;
  if (!ReadCount(fields, addressBytes, count)) return ERR_CHECKSUM;
  std::uint32_t address = 0;
  for (unsigned i = 0; i < addressBytes; ++i) address = (address << 8) | fields.Byte();
  if (!fields.Good()) return ERR_CHECKSUM;
  if (const int stored = image.Store(address, count - addressBytes - 1, fields); stored != 0) return stored;
  return ChecksumHolds(fields) ? 0 : ERR_CHECKSUM;
}

}  // namespace

int ReadSRecordFile(ByteSource& source) {
  ImageBuilder image;
  LineReader lines(source);
  std::string_view line;
  bool first = true;
  while (lines.Next(line)) {
    if (line.empty() || line[0] != 'S') continue;
    if (lines.Truncated()) return ERR_CHECKSUM;  // longer than any record can be
    const char type = line.size() > 1 ? line[1] : '\0';
    RecordFields fields(line.substr(2 < line.size() ? 2 : line.size()));
    int result = 0;
    if (type == '0') {
      if (first) result = ReadHeader(fields);  // a later header is passed over
    } else if (const unsigned addressBytes = AddressBytes(type)) {
      result = ReadDataRecord(fields, addressBytes, image);
    } else if (IsEndRecord(type)) {
      image.Finish();
      return 0;
    }
    if (result != 0) return result;
    first = false;
  }
  return ERR_FILE;  // the file ended before its end record
}

}  // namespace quillon
