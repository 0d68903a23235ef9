/*
 * Moves a firmware file into the library's long-lived image. The file is opened, a reader builds a
 * separate image from it, and that image is then copied over the old one. If the open or an
 * allocation fails, the library's image is emptied instead, so no earlier file's data remains
 * loaded.
 */
#include "image.h"

#include <cerrno>
#include <new>

#include "Quillon.h"
#include "firmware_file.h"

namespace quillon {

void ResetPageFlags(LibraryImage& image, const ProcessorDefinition& inForce, std::uint8_t flag,
                    bool onlyLoadedRanges) {
  const auto keep = static_cast<std::uint8_t>(~flag);
  if (!onlyLoadedRanges) {
    for (std::uint8_t& flags : image.pageFlags) flags &= keep;
    return;
  }
  for (std::uint32_t r = 0; r < image.rangeCount; ++r) {
    for (std::uint32_t page = image.rangeStart[r] / kPageSize; page <= image.rangeEnd[r] / kPageSize; ++page) {
      // Pages are looked up under the definition in force, which can differ from the one the image
      // was placed for; a page without an index there is skipped.
      if (auto index = PageFlagIndex(inForce, page * kPageSize)) image.pageFlags[*index] &= keep;
    }
  }
}

void ResetImage(LibraryImage& image, const ProcessorDefinition& inForce) {
  // Clears the data flag on every page, while other flags in the same bytes survive.
  ResetPageFlags(image, inForce, kPageHasData, false);
  // Bytes of a programmed page that the file leaves out go out as the erase
  // left them, never as zeros or as an earlier file's bytes.
  image.imageBuffer.fill(kErasedByte);
  image.imageProcessor = inForce;
  image.programLength = 0;
  image.rangeCount = 0;
  image.blockMask = 0;
}

void PlaceImage(LibraryImage& image, const FirmwareImage& read) {
  read.CopyWindow(image.imageBuffer.data());
  for (std::size_t i = 0; i < kPageCount; ++i) {
    // Replaces only the data flag and keeps the page's other flags, which the reader's image knows
    // nothing about.
    image.pageFlags[i] = static_cast<std::uint8_t>((image.pageFlags[i] & ~kPageHasData) | read.pageFlags[i]);
  }
  image.imageProcessor = read.processor;
  image.rangeStart = read.rangeStart;
  image.rangeEnd = read.rangeEnd;
  image.rangeCount = read.rangeCount;
  image.programLength = read.programLength;
  image.blockMask = read.blockMask;
}

LoadReport ReadImageFile(LibraryImage& image, const ProcessorDefinition& inForce, const char* path, int format) {
  FirmwareFile file(path);
  if (!file.IsOpen()) {
    ResetImage(image, inForce);
    return file.Refusal();
  }
  try {
    // Format 0 selects S-records; every other value is read as Intel HEX.
    const ImageRead read = format == 0 ? ReadSRecordFile(file, inForce) : ReadIntelHexFile(file, inForce);
    // Placed even when the report is a refusal, so the library then holds what was stored before
    // the refused record.
    PlaceImage(image, *read.image);
    return read.report;
  } catch (const std::bad_alloc&) {
    // No room for the reader's image: the file is refused as unreadable.
    ResetImage(image, inForce);
    LoadReport report;
    report.status = ERR_FILE;
    report.cause = LoadCause::kCannotOpen;
    report.systemError = ENOMEM;
    return report;
  }
}

int RangeListingSize(const LibraryImage& image) {
  return static_cast<int>(
      RangeListingSize(image.rangeStart.data(), image.rangeEnd.data(), image.rangeCount, image.programLength));
}

void WriteRangeListing(const LibraryImage& image, char* text) {
  WriteRangeListing(text, image.rangeStart.data(), image.rangeEnd.data(), image.rangeCount, image.programLength);
}

}  // namespace quillon
