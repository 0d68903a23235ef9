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
#include "record_reader.h"

namespace quillon {

namespace {

constexpr std::uint8_t kData = 0x00;
constexpr std::uint8_t kEndOfFile = 0x01;
constexpr std::uint8_t kExtendedSegmentAddress = 0x02;
constexpr std::uint8_t kExtendedLinearAddress = 0x04;

class IntelHexReader final : public RecordReader {
 public:
  using RecordReader::RecordReader;

 private:
  bool StartsRecord(std::string_view line) const override { return StartsIntelHexRecord(line); }
  bool StartsOtherRecord(std::string_view line) const override { return StartsSRecord(line); }
  Step Record(std::string_view line) override;
  // Each returns false after filling the report with its refusal.
  bool Fields(RecordFields fields);
  bool Base(RecordFields& fields, std::uint8_t type, unsigned count);
  bool Checksum(RecordFields& fields) {
    return RecordReader::Checksum(fields, static_cast<std::uint8_t>(0x100 - (fields.Sum() & 0xFF)));
  }

  std::uint32_t base_ = 0;
  bool ended_ = false;
};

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

bool IntelHexReader::Fields(RecordFields fields) {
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
  const auto offset = static_cast<std::uint16_t>(offsetHigh << 8 | offsetLow);
  const bool stored = type == kData ? StoreData(base_ + offset, count, fields) : Base(fields, type, count);
  return stored && Checksum(fields);
}

RecordReader::Step IntelHexReader::Record(std::string_view line) {
  if (!Fields(RecordFields(line.substr(1)))) return Step::kRefused;
  return ended_ ? Step::kEnd : Step::kNext;
}

}  // namespace

ImageRead ReadIntelHexFile(ByteSource& source, const ProcessorDefinition& processor) {
  return IntelHexReader(source, processor).Read();
}

}  // namespace quillon
