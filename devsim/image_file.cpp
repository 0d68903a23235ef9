#include "image_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

namespace devsim {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes pairs of hex digits; false on an odd count or a non-hex character.
bool HexBytes(const std::string& text, std::size_t from, std::vector<std::uint8_t>& out) {
  out.clear();
  if ((text.size() - from) % 2 != 0) return false;
  for (std::size_t i = from; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

// Appends bytes, merging with the previous chunk when they follow on.
void Append(std::vector<ImageChunk>& chunks, std::uint32_t address, const std::uint8_t* data, std::size_t n) {
  if (n == 0) return;
  if (!chunks.empty()) {
    ImageChunk& last = chunks.back();
    if (last.address + last.bytes.size() == address) {
      last.bytes.insert(last.bytes.end(), data, data + n);
      return;
    }
  }
  chunks.push_back({address, {data, data + n}});
}

std::string Trimmed(const std::string& line) {
  std::size_t end = line.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(line[end - 1])) != 0) --end;
  std::size_t begin = 0;
  while (begin < end && std::isspace(static_cast<unsigned char>(line[begin])) != 0) ++begin;
  return line.substr(begin, end - begin);
}

// How reading goes on after one record.
enum class Record { Next, End, Bad };

// Hands each non-empty line, trimmed, to `record` until it returns End or
// Bad. The error it sets for a Bad line is prefixed with the line number.
template <typename RecordReader>
bool ReadRecords(std::istream& in, std::string& error, RecordReader record) {
  std::string raw;
  int lineNumber = 0;
  while (std::getline(in, raw)) {
    ++lineNumber;
    const std::string line = Trimmed(raw);
    if (line.empty()) continue;
    switch (record(line)) {
      case Record::Next:
        break;
      case Record::End:
        return true;
      case Record::Bad:
        error = "line " + std::to_string(lineNumber) + ": " + error;
        return false;
    }
  }
  return true;
}

// The low byte of the sum of all bytes of a record, its checksum included.
std::uint8_t ByteSum(const std::vector<std::uint8_t>& bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(sum & 0xFF);
}

bool ParseSRecords(std::istream& in, std::vector<ImageChunk>& chunks, std::string& error) {
  std::vector<std::uint8_t> bytes;
  return ReadRecords(in, error, [&](const std::string& line) {
    if (line.size() < 4 || line[0] != 'S' || std::isdigit(static_cast<unsigned char>(line[1])) == 0) {
      error = "not an S-record";
      return Record::Bad;
    }
    if (!HexBytes(line, 2, bytes) || bytes.empty() || bytes[0] + 1u != bytes.size()) {
      error = "bad hex digits or record length";
      return Record::Bad;
    }
    if (ByteSum(bytes) != 0xFF) {
      error = "checksum mismatch";
      return Record::Bad;
    }
    const char type = line[1];
    std::size_t addressBytes = 0;
    if (type == '1') addressBytes = 2;
    if (type == '2') addressBytes = 3;
    if (type == '3') addressBytes = 4;
    if (addressBytes == 0) return Record::Next;  // header, count and end records carry no data
    if (bytes.size() < 2 + addressBytes) {
      error = "record too short";
      return Record::Bad;
    }
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < addressBytes; ++i) address = (address << 8) | bytes[1 + i];
    const std::size_t dataFrom = 1 + addressBytes;
    Append(chunks, address, bytes.data() + dataFrom, bytes.size() - dataFrom - 1);
    return Record::Next;
  });
}

bool ParseIntelHex(std::istream& in, std::vector<ImageChunk>& chunks, std::string& error) {
  std::uint32_t upper = 0;  // from record 02 (segment * 16) or 04 (bits 16..31)
  std::vector<std::uint8_t> bytes;
  return ReadRecords(in, error, [&](const std::string& line) {
    if (line[0] != ':' || !HexBytes(line, 1, bytes) || bytes.size() < 5 || bytes[0] + 5u != bytes.size()) {
      error = "not an Intel HEX record";
      return Record::Bad;
    }
    if (ByteSum(bytes) != 0) {
      error = "checksum mismatch";
      return Record::Bad;
    }
    const std::uint32_t offset = (std::uint32_t{bytes[1]} << 8) | bytes[2];
    const std::uint8_t type = bytes[3];
    const std::uint8_t* data = bytes.data() + 4;
    const std::size_t length = bytes[0];
    switch (type) {
      case 0x00:
        Append(chunks, upper + offset, data, length);
        break;
      case 0x01:
        return Record::End;
      case 0x02:
        if (length != 2) {
          error = "bad segment record";
          return Record::Bad;
        }
        upper = ((std::uint32_t{data[0]} << 8) | data[1]) << 4;
        break;
      case 0x04:
        if (length != 2) {
          error = "bad linear address record";
          return Record::Bad;
        }
        upper = ((std::uint32_t{data[0]} << 8) | data[1]) << 16;
        break;
      default:
        break;  // start addresses
    }
    return Record::Next;
  });
}

}  // namespace

ImageFormat FormatForName(const std::string& path) {
  const std::string name = Lower(path);
  for (const char* suffix : {".mot", ".s19", ".s28", ".s37", ".srec", ".sx"}) {
    if (EndsWith(name, suffix)) return ImageFormat::SRecord;
  }
  for (const char* suffix : {".hex", ".ihex", ".ihx"}) {
    if (EndsWith(name, suffix)) return ImageFormat::IntelHex;
  }
  return ImageFormat::Raw;
}

bool ParseImageText(const std::string& text, ImageFormat format, std::vector<ImageChunk>& chunks,
                    std::string& error) {
  std::istringstream in(text);
  if (format == ImageFormat::SRecord) return ParseSRecords(in, chunks, error);
  if (format == ImageFormat::IntelHex) return ParseIntelHex(in, chunks, error);
  error = "not a text format";
  return false;
}

bool ReadImageFile(const std::string& path, ImageFormat format, std::uint32_t rawBase,
                   std::vector<ImageChunk>& chunks, std::string& error) {
  if (format == ImageFormat::Auto) format = FormatForName(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  if (format == ImageFormat::Raw) {
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    chunks.push_back({rawBase, std::move(bytes)});
    return true;
  }
  const bool ok = format == ImageFormat::SRecord ? ParseSRecords(in, chunks, error) : ParseIntelHex(in, chunks, error);
  if (!ok) error = path + ": " + error;
  return ok;
}

}  // namespace devsim
