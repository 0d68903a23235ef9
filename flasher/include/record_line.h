// Reading firmware files line by line, and the hexadecimal fields of one
// record line. The file is streamed through a fixed buffer; nothing grows
// with its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

// Where the bytes of a firmware file come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes into `buffer`; 0 at the end of the source (or on an error,
  // which also ends it).
  virtual std::size_t Read(char* buffer, std::size_t n) = 0;
};

// A firmware file's text held in memory (a copy of it).
class TextSource final : public ByteSource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  std::size_t Read(char* buffer, std::size_t n) override;

 private:
  std::string text_;
  std::size_t position_ = 0;
};

// A firmware file's bytes held in memory by the caller, read where they lie
// (no copy): the bytes must outlive the source.
class TextView final : public ByteSource {
 public:
  explicit TextView(std::string_view text) : text_(text) {}
  std::size_t Read(char* buffer, std::size_t n) override;

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

// Lines of a source; LF and CRLF ends read alike. Spaces and tabs at the
// start of a line and spaces, tabs and carriage returns at its end are no
// part of it, and neither is a UTF-8 byte order mark before the first line;
// a blank line comes out empty. Any other character (a form feed, a NUL, a
// lone letter) stays in the line. A line longer than kMaxLine without those
// blanks is returned cut, with `Truncated()` set; the rest of it is skipped.
// A returned line stays valid until the next call.
class LineReader {
 public:
  explicit LineReader(ByteSource& source) : source_(source) {}
  // The next line without its end and the white space around it, or false at
  // the end of the source.
  bool Next(std::string_view& line);
  bool Truncated() const { return truncated_; }
  // Number of the line Next returned last, counting from 1; blank lines count.
  long Number() const { return number_; }

  // Longest line kept whole: more than any record (a count of 255 needs 521
  // characters).
  static constexpr std::size_t kMaxLine = 1024;

 private:
  bool Fill();
  void SkipByteOrderMark();
  void SkipLeadingBlanks();
  ByteSource& source_;
  char buffer_[16 * 1024];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool truncated_ = false;
  bool started_ = false;
  long number_ = 0;
  char line_[kMaxLine];  // the head of an overlong line
};

// What is wrong with the fields of a record line, if anything.
enum class FieldFault { kNone, kShort, kNotHexadecimal };

// The fields of one record, read in order from a line; it never reads past
// the line. A field that is missing or not hexadecimal marks the record bad.
class RecordFields {
 public:
  explicit RecordFields(std::string_view text) : text_(text) {}
  // Two hexadecimal digits as a byte; added to the running sum when asked.
  std::uint8_t Byte(bool addToSum = true);
  std::uint32_t Sum() const { return sum_; }
  void ResetSum() { sum_ = 0; }
  // True while every field so far was present and hexadecimal.
  bool Good() const { return fault_ == FieldFault::kNone; }
  // The first fault met by Byte, or kNone.
  FieldFault Fault() const { return fault_; }
  std::size_t CharactersLeft() const { return text_.size() - position_; }
  // kNone when the line holds `characters` more hexadecimal digits;
  // kNotHexadecimal when one of the characters there is no digit, kShort when
  // they are all digits but too few.
  FieldFault CheckAhead(std::size_t characters) const;
  bool HexAhead(std::size_t characters) const { return CheckAhead(characters) == FieldFault::kNone; }

 private:
  void Mark(FieldFault fault) {
    if (fault_ == FieldFault::kNone) fault_ = fault;
  }
  std::string_view text_;
  std::size_t position_ = 0;
  std::uint32_t sum_ = 0;
  FieldFault fault_ = FieldFault::kNone;
};

// The record marks of the two formats at the start of a line as LineReader
// returns it: 'S' or 's' followed by a digit (the record type), or ':'.
bool StartsSRecord(std::string_view line);
bool StartsIntelHexRecord(std::string_view line);

enum class RecordMark { kNone, kSRecord, kIntelHex };

// The format the first line of `source` that is not blank starts like:
// kNone when that line is no record of either format, or when every line is
// blank. Reads only up to that line.
RecordMark FirstRecordMark(ByteSource& source);

}  // namespace quillon
