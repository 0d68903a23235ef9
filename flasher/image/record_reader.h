// What the two firmware readers share: the walk over the file's lines, the
// report and its refusals, storing a record's data in the image, and the
// end. Every line is accounted for: up to the end record each line is blank
// or a record of the format (a record of the other format, or anything else,
// refuses the file); after it only blank lines and the DOS end-of-file mark
// (0x1A) may follow, and the mark may also close the end record's own line.
// A file that ends without an end record, or whose records hold no data
// byte, is refused.
#pragma once

#include <cstdint>
#include <string_view>

#include "firmware_image.h"
#include "load_report.h"
#include "record_line.h"

namespace quillon {

class RecordReader {
 public:
  RecordReader(ByteSource& source, const ProcessorDefinition& processor) : image_(processor), lines_(source) {}
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Reads the whole source, up to its end or the first refusal.
  ImageRead Read();

 protected:
  ~RecordReader() = default;

  enum class Step { kNext, kEnd, kRefused };
  // The marks of a record of this format and of the other one.
  virtual bool StartsRecord(std::string_view line) const = 0;
  virtual bool StartsOtherRecord(std::string_view line) const = 0;
  // One record line, with its mark, nothing after its last character: kEnd
  // for the end record, kRefused after filling the report with its refusal.
  virtual Step Record(std::string_view line) = 0;

  // Each returns false after filling the report with its refusal.
  bool Refuse(int status, LoadCause cause) {
    report_.status = status;
    report_.cause = cause;
    return false;
  }
  // True when the rest of the line is exactly `characters` hexadecimal
  // digits: no fewer (kShortRecord), none that is no digit (kNotHexadecimal),
  // and nothing after them (kTrailingCharacters).
  bool WholeRecord(const RecordFields& fields, std::size_t characters);
  // Stores the n data bytes that `fields` holds next from `address` on.
  bool StoreData(std::uint32_t address, std::size_t n, RecordFields& fields);
  // Reads the record's checksum and compares it with `expected`.
  bool Checksum(RecordFields& fields, std::uint8_t expected);

  LoadReport& Report() { return report_; }

 private:
  // One line that is not blank, up to the end record; false once the walk
  // must stop (a refusal).
  bool Line(std::string_view line);
  ImageRead Result() { return ImageRead{report_, image_.Take()}; }

  ImageBuilder image_;
  LineReader lines_;
  LoadReport report_;
};

}  // namespace quillon
