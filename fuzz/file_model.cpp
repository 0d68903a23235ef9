/*
 * Cuts the input at its line feeds and replays it as S-records or Intel HEX into a list of byte
 * writes plus counts. ModelFile trims each line and passes it to Walk, which decodes the
 * hexadecimal digits, checks length and sum, and sends data records through Data. Walk carries the
 * address base, the record count and the end flag from line to line, so lines must arrive in file
 * order. After the first bad line nothing more is decoded, but lines are still counted.
 */
#include "file_model.h"

#include <string_view>
#include <vector>

namespace quillon::fuzz {

namespace {

constexpr std::size_t kLongestLine = 1024;
constexpr char kEndOfFileMark = 0x1A;

// Counting the carriage return as blank lets Trimmed drop it from CR LF endings; one at the front
// of a record stays and makes the record fail.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The line without the spaces and tabs before it and the blanks after it.
std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  return line;
}

bool OnlyMarks(std::string_view text) {
  for (const char c : text) {
    if (c != kEndOfFileMark && !IsBlank(c)) return false;
  }
  return true;
}

// `text` as pairs of hexadecimal digits, or false.
bool HexBytes(std::string_view text, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = DigitValue(text[i]);
    const int low = DigitValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

unsigned ByteSum(const std::vector<std::uint8_t>& bytes) {
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  return sum & 0xFF;
}

class Walk {
 public:
  Walk(Format format, const ProcessorDefinition& processor, FileModel& model)
      : format_(format), processor_(processor), model_(model) {}
  bool Ended() const { return ended_; }
  // One line that is not blank, before the end record; false when it is not
  // a whole record.
  bool Record(std::string_view line) { return format_ == Format::kSRecord ? SRecord(line) : IntelHex(line); }

 private:
  bool SRecord(std::string_view line);
  bool IntelHex(std::string_view line);
  void Data(std::uint64_t address, const std::uint8_t* data, std::size_t n);

  Format format_;
  const ProcessorDefinition& processor_;
  FileModel& model_;
  std::vector<std::uint8_t> bytes_;
  bool ended_ = false;
  std::uint32_t dataRecords_ = 0;
  std::uint32_t base_ = 0;
  bool inRun_ = false;
  std::uint64_t next_ = 0;
};

void Walk::Data(std::uint64_t address, const std::uint8_t* data, std::size_t n) {
  if (n == 0) return;
  model_.dataBytes += n;
  // A record of 16 bytes at 0x100 leaves next_ at 0x110, so one at 0x110 continues the run and any
  // other address opens a new one, even when it goes back.
  if (!inRun_ || address != next_) ++model_.runs;
  inRun_ = true;
  next_ = address + n;
  // The sum is taken in 64 bits so that it cannot wrap back into the flash. A record partly
  // outside adds none of its bytes to writes, though dataBytes and runs already include it.
  if (address < processor_.flashBase || address + n - 1 > FlashTop(processor_)) {
    model_.fits = false;
    return;
  }
  for (std::size_t k = 0; k < n; ++k) model_.writes.push_back({static_cast<std::uint32_t>(address + k), data[k]});
}

bool Walk::SRecord(std::string_view line) {
  if (line.size() < 2 || (line[0] != 'S' && line[0] != 's')) return false;
  // Indexed by the type digit; -1 rejects S4.
  static constexpr int kAddressBytes[10] = {2, 2, 3, 4, -1, 2, 3, 4, 3, 2};
  const int type = line[1] - '0';
  if (type < 0 || type > 9 || kAddressBytes[type] < 0) return false;
  const auto addressBytes = static_cast<unsigned>(kAddressBytes[type]);
  if (!HexBytes(line.substr(2), bytes_) || bytes_.empty()) return false;
  const unsigned count = bytes_[0];
  // The count covers address, data and checksum but not itself. In S9030000FC it is 3, four bytes
  // are decoded, and 03+00+00+FC gives 0xFF.
  if (bytes_.size() != count + 1u || ByteSum(bytes_) != 0xFF || count < addressBytes + 1) return false;
  const bool onlyAddress = type >= 5;
  if (onlyAddress && count != addressBytes + 1) return false;
  std::uint64_t address = 0;
  for (unsigned i = 0; i < addressBytes; ++i) address = address << 8 | bytes_[1 + i];
  if (type >= 1 && type <= 3) {
    Data(address, bytes_.data() + 1 + addressBytes, count - addressBytes - 1);
    ++dataRecords_;
  } else if (type == 5 || type == 6) {
    // The address field holds the number of S1 to S3 records so far, including those without data.
    if (address != dataRecords_) return false;
  } else if (type >= 7) {
    ended_ = true;
  }
  return true;
}

bool Walk::IntelHex(std::string_view line) {
  if (line.empty() || line[0] != ':') return false;
  if (!HexBytes(line.substr(1), bytes_) || bytes_.size() < 5) return false;
  const unsigned count = bytes_[0];
  // Five bytes surround the data: count, two of offset, type and checksum. For :00000001FF the sum
  // is 0x100, whose low byte is 0.
  if (bytes_.size() != count + 5u || ByteSum(bytes_) != 0) return false;
  const unsigned offset = bytes_[1] << 8 | bytes_[2];
  const std::uint8_t* data = bytes_.data() + 4;
  const unsigned value = count >= 2 ? (data[0] << 8 | data[1]) : 0;
  switch (bytes_[3]) {
    case 0x00: Data(std::uint64_t{base_} + offset, data, count); return true;
    case 0x01: ended_ = true; return count == 0;
    // A value of 0x1000 gives base 0x10000 here, while type 0x04 would make it 0x10000000. The
    // base holds until the next such record.
    case 0x02: base_ = value * 16; return count == 2;
    case 0x04: base_ = value << 16; return count == 2;
    case 0x03:
    case 0x05: return count == 4;
    default: return false;
  }
}

}  // namespace

FileModel ModelFile(const std::uint8_t* data, std::size_t size, Format format, const ProcessorDefinition& processor) {
  FileModel model;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Walk walk(format, processor, model);
  bool whole = true;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    const std::string_view raw = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    const std::string_view line = Trimmed(raw);
    // A last piece without a line feed counts unless it is empty or only spaces and tabs; a lone
    // carriage return is enough.
    if (feed != std::string_view::npos || !line.empty() || raw.find_first_not_of(" \t") != std::string_view::npos) {
      ++model.lines;
    }
    if (!whole || line.empty()) continue;
    if (line.size() > kLongestLine) {
      whole = false;
    } else if (walk.Ended()) {
      whole = OnlyMarks(line);
    } else {
      // Marks may close the end record's line, and no other.
      const std::size_t mark = line.find(kEndOfFileMark);
      // A mark followed by other text goes to Record with the line and fails there as a non-digit.
      if (mark != std::string_view::npos && OnlyMarks(line.substr(mark))) {
        whole = walk.Record(Trimmed(line.substr(0, mark))) && walk.Ended();
      } else {
        whole = walk.Record(line);
      }
    }
  }
  model.whole = whole && walk.Ended();
  return model;
}

}  // namespace quillon::fuzz
