/*
 * Walks a firmware file line by line, leaving the parsing of each record to a derived class, and
 * returns one report with the image. Until the end record, Read hands non-blank lines to Line,
 * which tells the formats apart and calls the virtual Record; that in turn uses WholeRecord,
 * StoreData and Checksum. A refusal fills the shared report and travels up as false, which stops
 * the walk. The image is finished only once an end record was seen and nothing but marks and
 * blanks followed.
 */
#include "record_reader.h"

#include "Quillon.h"

namespace quillon {

namespace {

constexpr char kEndOfFileMark = 0x1A;

// A line of DOS end-of-file marks, blanks between them allowed.
bool OnlyEndOfFileMarks(std::string_view line) {
  for (const char c : line) {
    if (c != kEndOfFileMark && c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

// The line without the end-of-file marks (and the blanks among them) at its end.
std::string_view WithoutEndOfFileMarks(std::string_view line) {
  const std::size_t mark = line.find(kEndOfFileMark);
  if (mark == std::string_view::npos || !OnlyEndOfFileMarks(line.substr(mark))) return line;
  // For "S9030000FC", a blank and a mark, the mark is at 11 and length drops to 10, leaving the
  // bare record.
  std::size_t length = mark;
  while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\t' || line[length - 1] == '\r')) --length;
  return line.substr(0, length);
}

}  // namespace

bool RecordReader::WholeRecord(const RecordFields& fields, std::size_t characters) {
  if (const FieldFault fault = fields.CheckAhead(characters); fault != FieldFault::kNone) {
    return Refuse(ERR_CHECKSUM, FieldCause(fault));
  }
  if (fields.CharactersLeft() != characters) return Refuse(ERR_CHECKSUM, LoadCause::kTrailingCharacters);
  return true;
}

bool RecordReader::StoreData(std::uint32_t address, std::size_t n, RecordFields& fields) {
  const LoadCause stored = image_.Store(address, n, fields);
  if (stored == LoadCause::kLoaded) return true;
  // When data runs past the flash, the report names the first address outside, not the record's
  // start.
  report_.address = stored == LoadCause::kOutsideFlash ? FirstAddressOutside(image_.Processor(), address, n) : address;
  return Refuse(ERR_FILE, stored);
}

bool RecordReader::Checksum(RecordFields& fields, std::uint8_t expected) {
  const std::uint8_t stored = fields.Byte(false);
  if (stored == expected) return true;
  report_.storedChecksum = stored;
  report_.expectedChecksum = expected;
  return Refuse(ERR_CHECKSUM, LoadCause::kChecksum);
}

bool RecordReader::Line(std::string_view line) {
  if (!StartsRecord(line)) {
    if (!StartsOtherRecord(line)) return Refuse(ERR_FILE, LoadCause::kNotARecord);
    report_.otherFormatLine = report_.line;
    return Refuse(ERR_FILE, LoadCause::kOtherFormat);
  }
  ++report_.records;
  if (lines_.Truncated()) return Refuse(ERR_CHECKSUM, LoadCause::kLineTooLong);
  // The end-of-file mark may close the end record's line, and no other.
  const std::string_view record = WithoutEndOfFileMarks(line);
  switch (Record(record)) {
    case Step::kRefused: return false;
    case Step::kEnd: report_.endLine = report_.line; return true;
    case Step::kNext:
      // A shorter record means a mark was cut off, which only the end record may carry; its data
      // is already stored by then.
      return record.size() == line.size() || Refuse(ERR_CHECKSUM, LoadCause::kTrailingCharacters);
  }
  return false;
}

ImageRead RecordReader::Read() {
  std::string_view line;
  while (lines_.Next(line)) {
    if (line.empty()) continue;  // a blank line
    report_.line = lines_.Number();
    // A zero endLine means that no end record has been read yet.
    if (report_.endLine == 0) {
      if (!Line(line)) return Result();
    } else if (lines_.Truncated() || !OnlyEndOfFileMarks(line)) {
      Refuse(ERR_FILE, LoadCause::kDataAfterEnd);
      return Result();
    }
  }
  if (report_.endLine == 0) {
    report_.line = lines_.Number();
    Refuse(ERR_FILE, LoadCause::kNoEndRecord);
    return Result();
  }
  // Trailing mark lines moved the line on, so a kNoData refusal is set back to the end record.
  report_.line = report_.endLine;
  image_.Finish();
  if (!image_.HoldsData()) Refuse(ERR_FILE, LoadCause::kNoData);
  return Result();
}

}  // namespace quillon
