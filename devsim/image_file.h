// Reading flash images from files: raw binary, Motorola S-record, Intel HEX.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

enum class ImageFormat {
  Auto,      // by the file name: .mot .s19 .s28 .s37 .srec .sx are S-records,
             // .hex .ihex .ihx Intel HEX, anything else raw
  Raw,       // the bytes of the file, placed from a given address on
  SRecord,   // S1/S2/S3 data records
  IntelHex,  // records 00, 01, 02, 04 (03 and 05 are skipped)
};

// A run of bytes at consecutive addresses.
struct ImageChunk {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

// The format `Auto` stands for with this file name.
ImageFormat FormatForName(const std::string& path);

// Reads `path`. A raw file becomes one chunk at `rawBase`. Returns false and
// says why in `error` on a file that cannot be read or a malformed record
// (bad hex digit, length, or checksum).
bool ReadImageFile(const std::string& path, ImageFormat format, std::uint32_t rawBase,
                   std::vector<ImageChunk>& chunks, std::string& error);

// The same for text already in memory (S-record or Intel HEX only).
bool ParseImageText(const std::string& text, ImageFormat format, std::vector<ImageChunk>& chunks,
                    std::string& error);

}  // namespace devsim
