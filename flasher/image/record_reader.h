// What the two firmware readers share: the walk over the file's lines (lines
// that start like a record of the format are records, every other line is
// passed over, noting the first that starts like one of the other format),
// the report and its refusals, storing a record's data in the image, and the
// end: an end record closes the image, which must then hold data; a file
// that ends without one is refused.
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

  // Reads the whole source, up to the end record or the first refusal.
  ImageRead Read();

 protected:
  ~RecordReader() = default;

  enum class Step { kNext, kEnd, kRefused };
  // The marks of a record of this format and of the other one.
  virtual bool StartsRecord(std::string_view line) const = 0;
  virtual bool StartsOtherRecord(std::string_view line) const = 0;
  // One record line, whole and with its mark: kEnd for the end record,
  // kRefused after filling the report with its refusal.
  virtual Step Record(std::string_view line) = 0;

  // Each returns false after filling the report with its refusal.
  bool Refuse(int status, LoadCause cause) {
    report_.status = status;
    report_.cause = cause;
    return false;
  }
  // Stores the n data bytes that `fields` holds next from `address` on.
  bool StoreData(std::uint32_t address, std::size_t n, RecordFields& fields);
  // Reads the record's checksum and compares it with `expected`.
  bool Checksum(RecordFields& fields, std::uint8_t expected);

  LoadReport& Report() { return report_; }

 private:
  ImageRead Result() { return ImageRead{report_, image_.Take()}; }

  ImageBuilder image_;
  LineReader lines_;
  LoadReport report_;
};

}  // namespace quillon
