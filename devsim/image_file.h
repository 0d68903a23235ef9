// Reading flash images from files: raw binary, or Motorola S-records and
// Intel HEX through the library's own readers, by the same rules as vintrax:
// every line of the file accounted for, every data byte inside the flash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

enum class ImageFormat {
  Auto,      // by the contents, as vintrax goes: the first line that is not
             // blank starts with S (or s) and a digit: S-records; with ':':
             // Intel HEX; anything else: raw
  Raw,       // the bytes of the file, placed from the flash's lowest address on
  SRecord,   // S1/S2/S3 data records
  IntelHex,  // data records at the base that 02 and 04 records set
};

// A run of bytes at consecutive addresses.
struct ImageChunk {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

// The format `Auto` stands for with the file at `path` (raw when it cannot
// be read).
ImageFormat FormatOfContents(const std::string& path);

// Reads `path` for the flash whose lowest address is `flashBase` (one of the
// six processor types'). A raw file becomes one chunk at `flashBase`;
// records become one chunk per run of consecutive addresses, in file order.
// Returns false and says why in `error` when the file cannot be read or the
// loader refuses it (naming the line).
bool ReadImageFile(const std::string& path, ImageFormat format, std::uint32_t flashBase,
                   std::vector<ImageChunk>& chunks, std::string& error);

// The same for text already in memory (S-record or Intel HEX only).
bool ParseImageText(const std::string& text, ImageFormat format, std::uint32_t flashBase,
                    std::vector<ImageChunk>& chunks, std::string& error);

}  // namespace devsim
