// Intel HEX: data records (00) are loaded at the base plus their offset; an
// extended segment address record (02) sets the base to its 16-bit segment
// times 16, an extended linear address record (04) to its 16-bit value times
// 65536, whichever came last; the end record (01) ends the file; the start
// addresses (03 and 05) are tested and passed over; a type above 05 is not
// defined and refuses the file. A line is a record when it starts with ':'
// (blanks before it are no part of the line), and it holds exactly the
// bytes its count announces: count, offset, type, data and checksum. The
// low byte of the sum of all bytes of a record, its checksum included, is 0;
// every record's checksum is tested, the end record's included.
#include <string_view>

#include "Quillon.h"
#include "record_reader.h"

namespace quillon {

namespace {

constexpr std::uint8_t kData = 0x00;
constexpr std::uint8_t kEndOfFile = 0x01;
constexpr std::uint8_t kExtendedSegmentAddress = 0x02;
constexpr std::uint8_t kStartSegmentAddress = 0x03;
constexpr std::uint8_t kExtendedLinearAddress = 0x04;
constexpr std::uint8_t kStartLinearAddress = 0x05;

// The number of data bytes a record type other than data holds.
unsigned DataBytesOf(std::uint8_t type) {
  switch (type) {
    case kEndOfFile: return 0;
    case kExtendedSegmentAddress:
    case kExtendedLinearAddress: return 2;
    case kStartSegmentAddress:
    case kStartLinearAddress: return 4;  // CS:IP, or a 32-bit address
    default: return 0;  // a type the format does not define
  }
}

class IntelHexReader final : public RecordReader {
 public:
  using RecordReader::RecordReader;

 private:
  bool StartsRecord(std::string_view line) const override { return StartsIntelHexRecord(line); }
  bool StartsOtherRecord(std::string_view line) const override { return StartsSRecord(line); }
  Step Record(std::string_view line) override;
  // Each returns false after filling the report with its refusal.
  bool Fields(RecordFields fields);
  bool Other(RecordFields& fields, std::uint8_t type, unsigned count);
  bool Checksum(RecordFields& fields) {
    return RecordReader::Checksum(fields, static_cast<std::uint8_t>(0x100 - (fields.Sum() & 0xFF)));
  }

  std::uint32_t base_ = 0;
  bool ended_ = false;
};

// A record that carries no data: its bytes and checksum are tested first,
// then its type and its count.
bool IntelHexReader::Other(RecordFields& fields, std::uint8_t type, unsigned count) {
  std::uint32_t value = 0;  // the first two data bytes, the high one first
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t byte = fields.Byte();
    if (i < 2) value = value << 8 | byte;
  }
  if (!Checksum(fields)) return false;
  Report().recordType = type;
  if (type > kStartLinearAddress) return Refuse(ERR_FILE, LoadCause::kUndefinedType);
  if (count != DataBytesOf(type)) {
    if (type == kExtendedSegmentAddress || type == kExtendedLinearAddress) {
      return Refuse(ERR_CHECKSUM, LoadCause::kBadAddressRecord);
    }
    Report().count = count;
    return Refuse(ERR_CHECKSUM, LoadCause::kCountDoesNotFit);
  }
  if (type == kExtendedSegmentAddress) base_ = value * 16;
  if (type == kExtendedLinearAddress) base_ = value << 16;
  if (type == kEndOfFile) ended_ = true;
  return true;  // 03 and 05: a start address, not used
}

bool IntelHexReader::Fields(RecordFields fields) {
  const unsigned count = fields.Byte();
  if (!fields.Good()) return Refuse(ERR_CHECKSUM, FieldCause(fields.Fault()));
  // Offset, type, the data and the checksum.
  if (!WholeRecord(fields, 2u * (count + 4u))) return false;
  const std::uint8_t offsetHigh = fields.Byte();
  const std::uint8_t offsetLow = fields.Byte();
  const std::uint8_t type = fields.Byte();
  if (type != kData) return Other(fields, type, count);
  const auto offset = static_cast<std::uint16_t>(offsetHigh << 8 | offsetLow);
  return StoreData(base_ + offset, count, fields) && Checksum(fields);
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
