/*
 * Cuts a file into lines inside one fixed buffer and turns a line's digit pairs into bytes. Next
 * searches the unread part, from begin_ to end_, and calls Fill only when it holds no line end. A
 * line that fits is handed out as a view into the buffer, which Fill may move. RecordFields then
 * walks such a view, and its bad mark, once set, stays set.
 */
#include "record_line.h"

#include <cstring>

namespace quillon {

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

// The cast keeps bytes from 0x80 up from indexing below the table where char is signed.
int HexDigitValue(char c) { return kDigits.value[static_cast<unsigned char>(c)]; }

}  // namespace

bool LineReader::Fill() {
  if (eof_) return false;
  // Moving the unread tail to the front makes room behind it, but it also invalidates pointers
  // taken into the buffer before.
  if (begin_ > 0) {
    std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t got = std::fread(buffer_ + end_, 1, sizeof buffer_ - end_, file_);
  if (got == 0) eof_ = true;
  end_ += got;
  return got > 0;
}

bool LineReader::Next(std::string_view& line) {
  truncated_ = false;
  for (;;) {
    const char* start = buffer_ + begin_;
    const std::size_t available = end_ - begin_;
    if (const void* found = std::memchr(start, '\n', available)) {
      std::size_t length = static_cast<const char*>(found) - start;
      begin_ += length + 1;
      if (length > kMaxLine) {
        truncated_ = true;
        length = kMaxLine;
      } else if (length > 0 && start[length - 1] == '\r') {
        --length;
      }
      line = std::string_view(start, length);
      return true;
    }
    // The head goes to line_ because the Fill calls that skip the rest overwrite the buffer.
    if (available >= kMaxLine) {
      // A line longer than any record: keep its head, skip the rest of it.
      std::memcpy(line_, start, kMaxLine);
      truncated_ = true;
      line = std::string_view(line_, kMaxLine);
      begin_ = end_;
      while (Fill()) {
        if (const void* found = std::memchr(buffer_ + begin_, '\n', end_ - begin_)) {
          begin_ = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_) + 1;
          return true;
        }
        begin_ = end_;
      }
      return true;
    }
    if (!Fill()) {
      // The last line has no line end (Fill may have moved it to the front).
      const char* last = buffer_ + begin_;
      std::size_t length = end_ - begin_;
      // A file that ends in a line end yields no extra empty line here.
      if (length == 0) return false;
      if (last[length - 1] == '\r') --length;
      begin_ = end_;
      line = std::string_view(last, length);
      return true;
    }
  }
}

bool RecordFields::HexAhead(std::size_t characters) const {
  if (CharactersLeft() < characters) return false;
  for (std::size_t i = 0; i < characters; ++i) {
    if (HexDigitValue(text_[position_ + i]) < 0) return false;
  }
  return true;
}

std::uint8_t RecordFields::Byte(bool addToSum) {
  if (CharactersLeft() < 2) {
    good_ = false;
    // Using up the line makes later reads fail too, even if one lone digit was left.
    position_ = text_.size();
    return 0;
  }
  const int high = HexDigitValue(text_[position_]);
  const int low = HexDigitValue(text_[position_ + 1]);
  position_ += 2;
  if (high < 0 || low < 0) {
    good_ = false;
    return 0;
  }
  // "1F" gives 1 * 16 + 15 = 31.
  const auto value = static_cast<std::uint8_t>(high * 16 + low);
  if (addToSum) sum_ += value;
  return value;
}

}  // namespace quillon
