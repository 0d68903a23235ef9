// Motorola S-records: S1, S2 and S3 data records (16-, 24- and 32-bit
// addresses) are loaded; S7, S8 and S9 end the file; an S0 header, if the
// file starts with one, has its checksum tested; an S5 or S6 record (16- or
// 24-bit count) must count the data records before it. A line is a record
// when it starts with 'S' or 's' and a digit (blanks before it are no part of
// the line); every other line is passed over. A record's count covers its
// address, data and checksum bytes; the checksum is the one's complement of
// the low byte of the sum of the count, address and data bytes. A file that
// ends without an end record, or whose records hold no data byte, is refused.
#include <string_view>

#include "Quillon.h"
#include "record_reader.h"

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

// Length of the count field of a count record type, or 0 for other types.
unsigned CountBytes(char type) {
  switch (type) {
    case '5': return 2;
    case '6': return 3;
    default: return 0;
  }
}

bool IsEndRecord(char type) { return type == '7' || type == '8' || type == '9'; }

class SRecordReader final : public RecordReader {
 public:
  using RecordReader::RecordReader;

 private:
  bool StartsRecord(std::string_view line) const override { return StartsSRecord(line); }
  bool StartsOtherRecord(std::string_view line) const override { return StartsIntelHexRecord(line); }
  Step Record(std::string_view line) override;
  // Each returns false after filling the report with its refusal.
  bool Fields(char type, RecordFields fields);
  bool Header(RecordFields fields);
  bool Data(RecordFields fields, unsigned addressBytes);
  bool Count(RecordFields fields, unsigned countBytes);
  bool CountField(RecordFields& fields, unsigned addressBytes, unsigned& count);
  bool Checksum(RecordFields& fields) { return RecordReader::Checksum(fields, static_cast<std::uint8_t>(~fields.Sum())); }

  std::uint32_t dataRecords_ = 0;
  bool first_ = true;
};

// Reads the count and checks that the line holds what it announces, all of
// it hexadecimal, before anything of the record is used.
bool SRecordReader::CountField(RecordFields& fields, unsigned addressBytes, unsigned& count) {
  count = fields.Byte();
  if (!fields.Good()) return Refuse(ERR_CHECKSUM, FieldCause(fields.Fault()));
  if (count < addressBytes + 1) return Refuse(ERR_CHECKSUM, LoadCause::kCountTooSmall);
  if (const FieldFault fault = fields.CheckAhead(2u * count); fault != FieldFault::kNone) {
    return Refuse(ERR_CHECKSUM, FieldCause(fault));
  }
  return true;
}

bool SRecordReader::Header(RecordFields fields) {
  unsigned count = 0;
  if (!CountField(fields, 2, count)) return false;
  for (unsigned i = 0; i < count - 1; ++i) fields.Byte();  // address and header text, unused
  return Checksum(fields);
}

bool SRecordReader::Data(RecordFields fields, unsigned addressBytes) {
  unsigned count = 0;
  if (!CountField(fields, addressBytes, count)) return false;
  std::uint32_t address = 0;
  for (unsigned i = 0; i < addressBytes; ++i) address = (address << 8) | fields.Byte();
  if (!StoreData(address, count - addressBytes - 1, fields)) return false;
  ++dataRecords_;
  return Checksum(fields);
}

bool SRecordReader::Count(RecordFields fields, unsigned countBytes) {
  unsigned count = 0;
  if (!CountField(fields, countBytes, count)) return false;
  std::uint32_t counted = 0;
  for (unsigned i = 0; i < countBytes; ++i) counted = (counted << 8) | fields.Byte();
  for (unsigned i = countBytes + 1; i < count; ++i) fields.Byte();  // nothing else belongs here
  if (!Checksum(fields)) return false;
  if (counted == dataRecords_) return true;
  Report().counted = counted;
  Report().found = dataRecords_;
  return Refuse(ERR_FILE, LoadCause::kCountMismatch);
}

bool SRecordReader::Fields(char type, RecordFields fields) {
  const bool first = first_;
  first_ = false;
  if (type == '0') return !first || Header(fields);  // a later header is passed over
  if (const unsigned addressBytes = AddressBytes(type)) return Data(fields, addressBytes);
  if (const unsigned countBytes = CountBytes(type)) return Count(fields, countBytes);
  return true;  // S4: no use defined
}

RecordReader::Step SRecordReader::Record(std::string_view line) {
  const char type = line[1];
  if (IsEndRecord(type)) return Step::kEnd;
  return Fields(type, RecordFields(line.substr(2))) ? Step::kNext : Step::kRefused;
}

}  // namespace

ImageRead ReadSRecordFile(ByteSource& source, const ProcessorDefinition& processor) {
  return SRecordReader(source, processor).Read();
}

}  // namespace quillon
