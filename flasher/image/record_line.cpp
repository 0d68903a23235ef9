#include "record_line.h"

#include <algorithm>
#include <cstring>

namespace quillon {

std::size_t TextSource::Read(char* buffer, std::size_t n) {
  const std::size_t count = std::min(n, text_.size() - position_);
  std::memcpy(buffer, text_.data() + position_, count);
  position_ += count;
  return count;
}

std::size_t TextView::Read(char* buffer, std::size_t n) {
  const std::size_t count = std::min(n, text_.size() - position_);
  if (count == 0) return 0;  // an empty view may hold no address at all
  std::memcpy(buffer, text_.data() + position_, count);
  position_ += count;
  return count;
}

namespace {

// Value of each character as a hexadecimal digit, or -1.
constexpr struct DigitTable {
  signed char value[256];
  constexpr DigitTable() : value() {
    for (int c = 0; c < 256; ++c) {
      value[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                 : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                 : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                                        : -1;
    }
  }
} kDigits;

// The cast keeps bytes above 0x7F from becoming negative indexes where char is signed.
int HexDigitValue(char c) { return kDigits.value[static_cast<unsigned char>(c)]; }

// What may follow a line's last character: the blanks of a padded line and
// the carriage return of a CRLF line end, nothing else.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// What may stand before a record on its line.
bool IsIndent(char c) { return c == ' ' || c == '\t'; }

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// `text` without the white space at its end.
std::string_view TrimEnd(std::string_view text) {
  std::size_t length = text.size();
  while (length > 0 && IsBlank(text[length - 1])) --length;
  return text.substr(0, length);
}

}  // namespace

// Moves the unread bytes to the front and appends what the source gives, so pointers into buffer_
// are stale afterwards. Callers must leave room: a read of 0 bytes into a full buffer would be
// taken for the end of the source.
bool LineReader::Fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t got = source_.Read(buffer_ + end_, sizeof buffer_ - end_);
  if (got == 0) eof_ = true;
  end_ += got;
  return got > 0;
}

void LineReader::SkipByteOrderMark() {
  started_ = true;
  // A source may give fewer bytes than asked for, so this goes on until three are there or the
  // source ends.
  while (end_ - begin_ < 3 && Fill()) {
  }
  if (end_ - begin_ >= 3 && std::memcmp(buffer_ + begin_, kByteOrderMark, 3) == 0) begin_ += 3;
}

void LineReader::SkipLeadingBlanks() {
  for (;;) {
    while (begin_ < end_ && IsIndent(buffer_[begin_])) ++begin_;
    if (begin_ < end_) return;
    // All that was buffered was blank; dropping it lets an indent of any length pass through the
    // fixed buffer.
    begin_ = end_ = 0;
    if (!Fill()) return;
  }
}

bool LineReader::Next(std::string_view& line) {
  truncated_ = false;
  if (!started_) SkipByteOrderMark();
  SkipLeadingBlanks();
  // Blanks after the last line end are thus no line of their own and are not counted.
  if (begin_ == end_ && eof_) return false;
  ++number_;
  for (;;) {
    const char* start = buffer_ + begin_;
    const std::size_t available = end_ - begin_;
    if (const void* found = std::memchr(start, '\n', available)) {
      const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(found) - start);
      begin_ += length + 1;
      line = TrimEnd(std::string_view(start, length));
      if (line.size() > kMaxLine) {
        truncated_ = true;
        line = line.substr(0, kMaxLine);
      }
      return true;
    }
    // Below this limit the buffer still has room for Fill. A line of exactly 1024 characters whose
    // line end is not buffered yet also comes here; its rest is empty, so it is not marked as cut.
    if (available >= kMaxLine) {
      // A long line: keep its head, and pass over the rest of it, which
      // counts only when it holds more than white space.
      std::memcpy(line_, start, kMaxLine);
      // The head is now in line_, because the Fill calls below overwrite buffer_.
      begin_ += kMaxLine;
      bool restBlank = true;
      for (;;) {
        const char* rest = buffer_ + begin_;
        const std::size_t restLength = end_ - begin_;
        const void* end = std::memchr(rest, '\n', restLength);
        const std::size_t scanned =
            end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - rest) : restLength;
        for (std::size_t i = 0; i < scanned && restBlank; ++i) restBlank = IsBlank(rest[i]);
        if (end != nullptr) {
          begin_ += scanned + 1;
          break;
        }
        begin_ = end_;
        if (!Fill()) break;
      }
      const std::string_view head(line_, kMaxLine);
      // Blanks at the end of the head are the line's own end only if nothing but blanks follows.
      line = restBlank ? TrimEnd(head) : head;
      truncated_ = !restBlank;
      return true;
    }
    if (!Fill()) {
      // The last line has no line end (Fill may have moved it to the front).
      const std::size_t length = end_ - begin_;
      if (length == 0) return false;
      line = TrimEnd(std::string_view(buffer_ + begin_, length));
      begin_ = end_;
      return true;
    }
  }
}

// Tests the characters that are there before their number, so a wrong character outweighs a short
// line: with four asked for, "1G" gives kNotHexadecimal and "12" gives kShort.
FieldFault RecordFields::CheckAhead(std::size_t characters) const {
  const std::size_t present = CharactersLeft() < characters ? CharactersLeft() : characters;
  for (std::size_t i = 0; i < present; ++i) {
    if (HexDigitValue(text_[position_ + i]) < 0) return FieldFault::kNotHexadecimal;
  }
  return present < characters ? FieldFault::kShort : FieldFault::kNone;
}

// Returns 0 for a bad field as well as for "00", so callers have to ask Good() or Fault() to tell
// them apart.
std::uint8_t RecordFields::Byte(bool addToSum) {
  if (CharactersLeft() < 2) {
    Mark(CheckAhead(CharactersLeft()) == FieldFault::kNone ? FieldFault::kShort : FieldFault::kNotHexadecimal);
    // Skips a lone last character, so that every later read fails too.
    position_ = text_.size();
    return 0;
  }
  const int high = HexDigitValue(text_[position_]);
  const int low = HexDigitValue(text_[position_ + 1]);
  // Steps on even over a bad pair, which keeps the following fields aligned.
  position_ += 2;
  if (high < 0 || low < 0) {
    Mark(FieldFault::kNotHexadecimal);
    return 0;
  }
  const auto value = static_cast<std::uint8_t>(high * 16 + low);
  if (addToSum) sum_ += value;
  return value;
}

bool StartsSRecord(std::string_view line) {
  return line.size() >= 2 && (line[0] == 'S' || line[0] == 's') && line[1] >= '0' && line[1] <= '9';
}

bool StartsIntelHexRecord(std::string_view line) { return !line.empty() && line[0] == ':'; }

// The LineReader reads ahead in large pieces, so `source` is usually well past the judged line
// afterwards and cannot be read on from there.
RecordMark FirstRecordMark(ByteSource& source) {
  LineReader lines(source);
  std::string_view line;
  while (lines.Next(line)) {
    if (line.empty()) continue;
    if (StartsSRecord(line)) return RecordMark::kSRecord;
    if (StartsIntelHexRecord(line)) return RecordMark::kIntelHex;
    return RecordMark::kNone;
  }
  return RecordMark::kNone;
}

}  // namespace quillon
