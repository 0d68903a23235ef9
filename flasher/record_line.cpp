#include "record_line.h"

#include <cstring>

namespace quillon {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool LineReader::Fill() {
  if (eof_) return false;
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
  std::size_t length = 0;
  truncated_ = false;
  for (;;) {
    if (begin_ == end_ && !Fill()) {
      if (length == 0 && !truncated_) return false;  // end of file, no partial line
      break;
    }
    const char* start = buffer_ + begin_;
    const void* newline = std::memchr(start, '\n', end_ - begin_);
    const std::size_t chunk = newline ? static_cast<const char*>(newline) - start : end_ - begin_;
    const std::size_t room = kMaxLine - length;
    if (chunk > room) truncated_ = true;
    std::memcpy(line_ + length, start, chunk < room ? chunk : room);
    length += chunk < room ? chunk : room;
    begin_ += chunk;
    if (newline) {
      ++begin_;  // the line feed
      break;
    }
  }
  if (length > 0 && line_[length - 1] == '\r') --length;
  line = std::string_view(line_, length);
  return true;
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
  const auto value = static_cast<std::uint8_t>(high * 16 + low);
  if (addToSum) sum_ += value;
  return value;
}

}  // namespace quillon
