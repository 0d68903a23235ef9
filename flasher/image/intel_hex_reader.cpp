// Intel HEX: data records (00) are loaded at the base plus their offset; an
// extended segment address record (02) sets the base to its 16-bit segment
// times 16, an extended linear address record (04) to its 16-bit value times
// 65536, whichever came last; the end record (01) ends the file; other
// record types (03 and 05, start addresses, among them) are passed over. A
// line is a record when it starts with ':' (blanks before it are no part of
// the line). The low byte of the sum of all bytes of a record, its checksum
// included, is 0. A file that ends without an end record, or whose records
// hold no data byte, is refused.
#include <string_view>

#include "Quillon.h"
#include "image.h"
#include "record_line.h"

namespace quillon {

namespace {

constexpr std::uint8_t kData = 0x00;
constexpr std::uint8_t kEndOfFile = 0x01;
constexpr std::uint8_t kExtendedSegmentAddress = 0x02;
constexpr std::uint8_t kExtendedLinearAddress = 0x04;

class IntelHexReader {
 public:
  explicit IntelHexReader(ByteSource& source) : lines_(source) {}
  LoadReport Read();

 private:
  // Each returns false after filling the report with its refusal.
  bool Record(RecordFields fields);
  bool Data(RecordFields& fields, std::uint16_t offset, unsigned count);
  bool Base(RecordFields& fields, std::uint8_t type, unsigned count);
  bool Checksum(RecordFields& fields);
  bool Refuse(int status, LoadCause cause) {
    report_.status = status;
    report_.cause = cause;
    return false;
  }

  ImageBuilder image_;
  LineReader lines_;
  LoadReport report_;
  std::uint32_t base_ = 0;
  bool ended_ = false;
};

bool IntelHexReader::Checksum(RecordFields& fields) {
  const auto expected = static_cast<std::uint8_t>(0x100 - (fields.Sum() & 0xFF));
  const std::uint8_t stored = fields.Byte(false);
  if (stored == expected) return true;
  report_.storedChecksum = stored;
  report_.expectedChecksum = expected;
  return Refuse(ERR_CHECKSUM, LoadCause::kChecksum);
}

bool IntelHexReader::Data(RecordFields& fields, std::uint16_t offset, unsigned count) {
  const std::uint32_t address = base_ + offset;
  if (const LoadCause stored = image_.Store(address, count, fields); stored != LoadCause::kLoaded) {
    report_.address = stored == LoadCause::kOutsideFlash ? FirstAddressOutside(address, count) : address;
    return Refuse(ERR_FILE, stored);
  }
  return true;
}

bool IntelHexReader::Base(RecordFields& fields, std::uint8_t type, unsigned count) {
  // Two bytes, the high one first; a segment record may carry more, unused.
  const bool fits = type == kExtendedSegmentAddress ? count >= 2 : count == 2;
  if (!fits) return Refuse(ERR_CHECKSUM, LoadCause::kBadAddressRecord);
  const std::uint32_t high = fields.Byte();
  const std::uint32_t low = fields.Byte();
  for (unsigned i = 2; i < count; ++i) fields.Byte();
  const std::uint32_t value = high << 8 | low;
  base_ = type == kExtendedSegmentAddress ? value * 16 : value << 16;
  return true;
}

bool IntelHexReader::Record(RecordFields fields) {
  const std::uint8_t count = fields.Byte();
  const std::uint8_t offsetHigh = fields.Byte();
  const std::uint8_t offsetLow = fields.Byte();
  const std::uint8_t type = fields.Byte();
  if (!fields.Good()) return Refuse(ERR_CHECKSUM, FieldCause(fields.Fault()));
  if (type == kEndOfFile) {
    ended_ = true;
    return true;
  }
  if (type != kData && type != kExtendedSegmentAddress && type != kExtendedLinearAddress) return true;
  if (const FieldFault fault = fields.CheckAhead(2u * (count + 1u)); fault != FieldFault::kNone) {
    return Refuse(ERR_CHECKSUM, FieldCause(fault));
  }
  const bool stored = type == kData ? Data(fields, static_cast<std::uint16_t>(offsetHigh << 8 | offsetLow), count)
                                    : Base(fields, type, count);
  return stored && Checksum(fields);
}

LoadReport IntelHexReader::Read() {
  std::string_view line;
  while (lines_.Next(line)) {
    if (!StartsIntelHexRecord(line)) {
      if (report_.otherFormatLine == 0 && StartsSRecord(line)) report_.otherFormatLine = lines_.Number();
      continue;
    }
    ++report_.records;
    report_.line = lines_.Number();
    if (lines_.Truncated()) {  // longer than any record can be
      Refuse(ERR_CHECKSUM, LoadCause::kLineTooLong);
      return report_;
    }
    if (!Record(RecordFields(line.substr(1)))) return report_;
    if (ended_) {
      image_.Finish();
      if (!image_.HoldsData()) Refuse(ERR_FILE, LoadCause::kNoData);
      return report_;
    }
  }
  report_.line = lines_.Number();
  Refuse(ERR_FILE, LoadCause::kNoEndRecord);
  return report_;
}

}  // namespace

LoadReport ReadIntelHexFile(ByteSource& source) { return IntelHexReader(source).Read(); }

}  // namespace quillon
