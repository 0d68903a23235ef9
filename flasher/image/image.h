// A session's firmware image: the copy of the image a reader built
// (firmware_image.h) that the flash operations work from, with the buffer
// they read the flash back into. It is part of a session's record; whoever
// holds the record hands the image in.
#pragma once

#include <array>
#include <cstdint>

#include "firmware_image.h"
#include "load_report.h"
#include "processor_table.h"

namespace quillon {

// Every field starts zero, wherever an image is made: nothing loaded.
struct LibraryImage {
  std::array<std::uint8_t, kImageSize> imageBuffer{};
  std::array<std::uint8_t, kImageSize> readBuffer{};
  std::array<std::uint8_t, kPageCount> pageFlags{};
  std::array<std::uint32_t, kMaxRanges> rangeStart{};
  std::array<std::uint32_t, kMaxRanges> rangeEnd{};
  std::uint32_t rangeCount = 0;
  std::uint32_t programLength = 0;
  std::uint16_t blockMask = 0;
  // The definition the image was placed for: the flash operations use the
  // image only while that definition is in force.
  ProcessorDefinition imageProcessor;
};

// Empties `image` for `inForce`, the definition in force: no ranges, no
// length, no blocks, no page with data, and every byte of the window erased.
void ResetImage(LibraryImage& image, const ProcessorDefinition& inForce);
// Clears `flag` in every page flag, or only in those of the loaded ranges
// (their pages as `inForce` places them).
void ResetPageFlags(LibraryImage& image, const ProcessorDefinition& inForce, std::uint8_t flag,
                    bool onlyLoadedRanges);
// Makes `read` the library's image; page flags other than kPageHasData stay.
void PlaceImage(LibraryImage& image, const FirmwareImage& read);

// Reads the file at `path` (format 0: S-records, any other: Intel HEX) for
// `inForce` and places what it holds; after a refusal `image` holds what was
// read before it (its ranges and blocks, no page flagged), or nothing when
// the file could not be read at all. The report tells why and where.
LoadReport ReadImageFile(LibraryImage& image, const ProcessorDefinition& inForce, const char* path, int format);

// The range listing of the image (firmware_image.h): its size with the
// terminator, and the listing written into `text`.
int RangeListingSize(const LibraryImage& image);
void WriteRangeListing(const LibraryImage& image, char* text);

}  // namespace quillon
