// Reading firmware files line by line, and the hexadecimal fields of one
// record line. The file is streamed through a fixed buffer; nothing grows
// with its size.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Lines of a source; LF and CRLF ends read alike, and white space at the end
// of a line is no part of it. A line longer than kMaxLine without that white
// space is returned cut, with `Truncated()` set; the rest of it is skipped. A
// returned line stays valid until the next call.
class LineReader {
 public:
  explicit LineReader(ByteSource& source) : source_(source) {}
  // The next line without its end and trailing white space, or false at the
  // end of the source.
  bool Next(std::string_view& line);
  bool Truncated() const { return truncated_; }

  // Longest line kept whole: more than any record (a count of 255 needs 521
  // characters).
  static constexpr std::size_t kMaxLine = 1024;

 private:
  bool Fill();
  ByteSource& source_;
  char buffer_[16 * 1024];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool truncated_ = false;
  char line_[kMaxLine];  // the head of an overlong line
};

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
  bool Good() const { return good_; }
  std::size_t CharactersLeft() const { return text_.size() - position_; }
  // True when the line holds `characters` more hexadecimal digits.
  bool HexAhead(std::size_t characters) const;

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  std::uint32_t sum_ = 0;
  bool good_ = true;
};

}  // namespace quillon
