/*
 * Builds a complete PNG in memory and then writes it to disk in one call. WritePng puts a filter
 * byte before each pixel row, ZlibStored wraps those bytes in stored deflate blocks, and
 * AppendChunk frames header, data and end mark with length, type and checksum. Chunk fields and
 * the closing Adler-32 sum go out high byte first through PutBigEndian, while the stored-block
 * lengths are written low byte first.
 */
#include "png_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace uitest {

namespace {

// The table is built once, on the first call. Because the value is inverted on entry and again on
// exit, passing an earlier result as `crc` continues that sum over further bytes.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
    return entries;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length counts only the data, but the checksum covers type and data together, hence the
// joined buffer. `type + 4` leaves out the string's terminator.
void AppendChunk(std::vector<std::uint8_t>& file, const char type[5], const std::vector<std::uint8_t>& data) {
  PutBigEndian(file, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  file.insert(file.end(), typed.begin(), typed.end());
  PutBigEndian(file, Crc32(typed.data(), typed.size()));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::vector<std::uint8_t> ZlibStored(const std::vector<std::uint8_t>& raw) {
  std::vector<std::uint8_t> out = {0x78, 0x01};
  std::size_t at = 0;
  // 65535 is the most a 16-bit block length can hold: 70000 bytes become blocks of 65535 and 4465.
  // Testing at the end gives even empty input its one final block.
  do {
    const std::size_t length = std::min<std::size_t>(raw.size() - at, 65535);
    const bool last = at + length == raw.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(~length));
    out.push_back(static_cast<std::uint8_t>(~length >> 8));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
               raw.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  } while (at < raw.size());
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  // Adler-32 of the uncompressed bytes, which ends a zlib stream.
  PutBigEndian(out, (b << 16) | a);
  return out;
}

}  // namespace

bool WritePng(const std::string& path, std::uint32_t width, std::uint32_t height,
              const std::vector<std::uint8_t>& rgb) {
  // The product is formed in size_t, so that 32-bit arithmetic does not wrap before the
  // comparison.
  if (width == 0 || height == 0 || rgb.size() != static_cast<std::size_t>(width) * height * 3) return false;
  std::vector<std::uint8_t> raw;
  raw.reserve((static_cast<std::size_t>(width) * 3 + 1) * height);
  for (std::uint32_t row = 0; row < height; ++row) {
    raw.push_back(0);  // filter type: none
    const auto begin = rgb.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * width * 3);
    raw.insert(raw.end(), begin, begin + static_cast<std::ptrdiff_t>(width * 3));
  }
  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutBigEndian(header, width);
  PutBigEndian(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
  AppendChunk(file, "IHDR", header);
  AppendChunk(file, "IDAT", ZlibStored(raw));
  AppendChunk(file, "IEND", {});

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!out) return false;
  return std::fwrite(file.data(), 1, file.size(), out.get()) == file.size();
}

}  // namespace uitest
