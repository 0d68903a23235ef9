// Motorola S-records: S1, S2 and S3 data records (16-, 24- and 32-bit
// addresses) are loaded; S7, S8 and S9 end the file; an S0 header, which is
// optional, and an S5 or S6 count (16- or 24-bit), which must count the data
// records before it, carry no data; S4 is reserved and refuses the file. A
// line is a record when it starts with 'S' or 's' and a digit (blanks before
// it are no part of the line). A record's count covers its address, data
// and checksum bytes, and the line holds exactly those bytes after it; the
// checksum is the one's complement of the low byte of the sum of the count,
// address and data bytes. Every record's checksum is tested, the header's
// and the end record's included.
#include <string_view>

#include "Quillon.h"
#include "record_reader.h"

namespace quillon {

namespace {

// What a record type is for, and how long its address field is.
enum class Kind { kHeader, kData, kCount, kEnd, kUndefined };
struct Layout {
  Kind kind;
  unsigned addressBytes;
};

Layout LayoutOf(char type) {
  switch (type) {
    case '0': return {Kind::kHeader, 2};
    case '1': return {Kind::kData, 2};
    case '2': return {Kind::kData, 3};
    case '3': return {Kind::kData, 4};
    case '5': return {Kind::kCount, 2};  // the count stands in the address field
    case '6': return {Kind::kCount, 3};
    case '7': return {Kind::kEnd, 4};
    case '8': return {Kind::kEnd, 3};
    case '9': return {Kind::kEnd, 2};
    default: return {Kind::kUndefined, 0};  // S4: reserved
  }
}

// Count and end records hold their address field and checksum, nothing else.
bool HoldsOnlyItsAddress(Kind kind) { return kind == Kind::kCount || kind == Kind::kEnd; }

class SRecordReader final : public RecordReader {
 public:
  using RecordReader::RecordReader;

 private:
  bool StartsRecord(std::string_view line) const override { return StartsSRecord(line); }
  bool StartsOtherRecord(std::string_view line) const override { return StartsIntelHexRecord(line); }
  Step Record(std::string_view line) override;
  // Each returns false after filling the report with its refusal.
  bool CountField(RecordFields& fields, char type, const Layout& layout, unsigned& count);
  bool Fields(char type, RecordFields fields);
  bool Checksum(RecordFields& fields) { return RecordReader::Checksum(fields, static_cast<std::uint8_t>(~fields.Sum())); }

  std::uint32_t dataRecords_ = 0;
  bool ended_ = false;
};

// Reads the count and checks that it fits the type and that the line holds
// exactly what it announces, all of it hexadecimal, before anything of the
// record is used.
bool SRecordReader::CountField(RecordFields& fields, char type, const Layout& layout, unsigned& count) {
  count = fields.Byte();
  if (!fields.Good()) return Refuse(ERR_CHECKSUM, FieldCause(fields.Fault()));
  if (count < layout.addressBytes + 1) return Refuse(ERR_CHECKSUM, LoadCause::kCountTooSmall);
  if (HoldsOnlyItsAddress(layout.kind) && count != layout.addressBytes + 1) {
    Report().recordType = type;
    Report().count = count;
    return Refuse(ERR_CHECKSUM, LoadCause::kCountDoesNotFit);
  }
  return WholeRecord(fields, 2u * count);
}

bool SRecordReader::Fields(char type, RecordFields fields) {
  const Layout layout = LayoutOf(type);
  if (layout.kind == Kind::kUndefined) {
    Report().recordType = type;
    return Refuse(ERR_FILE, LoadCause::kUndefinedType);
  }
  unsigned count = 0;
  if (!CountField(fields, type, layout, count)) return false;
  std::uint32_t address = 0;
  for (unsigned i = 0; i < layout.addressBytes; ++i) address = (address << 8) | fields.Byte();
  const unsigned dataBytes = count - layout.addressBytes - 1;
  switch (layout.kind) {
    case Kind::kData:
      if (!StoreData(address, dataBytes, fields)) return false;
      ++dataRecords_;
      return Checksum(fields);
    case Kind::kCount:
      if (!Checksum(fields)) return false;
      if (address == dataRecords_) return true;
      Report().counted = address;
      Report().found = dataRecords_;
      return Refuse(ERR_FILE, LoadCause::kCountMismatch);
    case Kind::kEnd:
      if (!Checksum(fields)) return false;  // the start address is not used
      ended_ = true;
      return true;
    default:
      for (unsigned i = 0; i < dataBytes; ++i) fields.Byte();  // the header text, not used
      return Checksum(fields);
  }
}

RecordReader::Step SRecordReader::Record(std::string_view line) {
  if (!Fields(line[1], RecordFields(line.substr(2)))) return Step::kRefused;
  return ended_ ? Step::kEnd : Step::kNext;
}

}  // namespace

ImageRead ReadSRecordFile(ByteSource& source, const ProcessorDefinition& processor) {
  return SRecordReader(source, processor).Read();
}

}  // namespace quillon
