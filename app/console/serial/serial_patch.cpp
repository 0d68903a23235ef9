#include "serial_patch.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "firmware_image.h"
#include "flash_range.h"
#include "image_info.h"
#include "processor_table.h"

namespace vintrax::console {

namespace {

bool InSomeRange(const quillon::FirmwareImage& image, std::uint32_t address) {
  for (std::uint32_t r = 0; r < image.rangeCount; ++r) {
    if (address >= image.rangeStart[r] && address <= image.rangeEnd[r]) return true;
  }
  return false;
}

// The runs of the `width` bytes from `address` on that no range of `image`
// holds, in address order, each as its first and last address.
std::vector<std::pair<std::uint32_t, std::uint32_t>> UncoveredRuns(const quillon::FirmwareImage& image,
                                                                   std::uint32_t address, std::size_t width) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  for (std::size_t i = 0; i < width; ++i) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    if (InSomeRange(image, at)) continue;
    if (!runs.empty() && std::uint64_t{runs.back().second} + 1 == at) {
      runs.back().second = at;
    } else {
      runs.emplace_back(at, at);
    }
  }
  return runs;
}

// Whether a run from `first` on continues the range the image ends with, as
// a reader continues the open range with a record that starts where it ends.
bool ContinuesLastRange(const quillon::FirmwareImage& image, std::uint32_t first) {
  return image.rangeCount > 0 && std::uint64_t{image.rangeEnd[image.rangeCount - 1]} + 1 == first;
}

// The ranges the number's runs would open beside the image's.
std::size_t NewRanges(const quillon::FirmwareImage& image, std::uint32_t address, std::size_t width) {
  std::size_t added = 0;
  for (const auto& [first, last] : UncoveredRuns(image, address, width)) {
    if (!ContinuesLastRange(image, first)) ++added;
  }
  return added;
}

// A copy of every field and stored byte of `image`.
std::unique_ptr<quillon::FirmwareImage> CopyOf(const quillon::FirmwareImage& image) {
  auto copy = std::make_unique<quillon::FirmwareImage>(image.processor);
  copy->pageFlags = image.pageFlags;
  copy->rangeStart = image.rangeStart;
  copy->rangeEnd = image.rangeEnd;
  copy->rangeCount = image.rangeCount;
  copy->programLength = image.programLength;
  copy->blockMask = image.blockMask;
  std::vector<std::uint8_t> window(quillon::kImageSize);
  image.CopyWindow(window.data());
  for (std::size_t page = 0; page < quillon::kPageCount; ++page) {
    const std::uint8_t* from = window.data() + page * quillon::kPageSize;
    const bool flagged = (image.pageFlags[page] & quillon::kPageHasData) != 0;
    if (flagged || !quillon::PageMayBeSkipped(from, true)) {
      std::memcpy(copy->PageForStoring(page), from, quillon::kPageSize);
    }
  }
  return copy;
}

}  // namespace

std::string SerialPlaceProblem(const quillon::FirmwareImage& image, int processorCode, std::uint32_t address,
                               std::size_t width) {
  if (width == 0) return "the serial number has no bytes";
  if (address < image.processor.flashBase ||
      std::uint64_t{address} + width - 1 > quillon::FlashTop(image.processor)) {
    return "--serial-at " + AddressText(address) + ": the serial number's " + std::to_string(width) +
           " bytes reach outside the flash of the " + ProcessorName(processorCode) + " (" +
           AddressText(image.processor.flashBase) + " to " +
           AddressText(quillon::FlashTop(image.processor)) + ")";
  }
  for (std::size_t i = 0; i < width; ++i) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    const std::uint8_t byte = image.ByteAt(at);
    if (byte != quillon::kErasedByte) {
      char value[8];
      std::snprintf(value, sizeof value, "0x%02X", byte);
      return "--serial-at " + AddressText(address) + ": the firmware holds " + value + " at " +
             AddressText(at) + " where the serial number goes; the place must be left free (0xFF)";
    }
  }
  if (image.rangeCount + NewRanges(image, address, width) > quillon::kMaxRanges) {
    return "--serial-at " + AddressText(address) + ": the firmware holds " + std::to_string(image.rangeCount) +
           " address ranges, and the serial number's bytes would need more than the " +
           std::to_string(quillon::kMaxRanges) + " the loader holds";
  }
  return "";
}

ImagePages SerialPatchedPages(const quillon::FirmwareImage& image, std::uint32_t address, std::size_t width) {
  std::vector<bool> serialPage(quillon::kPageCount, false);
  for (std::size_t i = 0; i < width; ++i) {
    const auto page = quillon::PageFlagIndex(image.processor, address + static_cast<std::uint32_t>(i));
    if (page) serialPage[*page] = true;
  }
  ImagePages pages;
  pages.blank = image.PagesBlankOnceErased();
  for (std::size_t page = 0; page < quillon::kPageCount; ++page) {
    const bool withData = (image.pageFlags[page] & quillon::kPageHasData) != 0;
    if (withData || serialPage[page]) ++pages.withData;
    if (!withData || !serialPage[page]) continue;
    // A blank page of the file that now holds the number is blank no more.
    bool blank = true;
    const std::uint32_t first = static_cast<std::uint32_t>(
        quillon::WindowBase(image.processor) + page * quillon::kPageSize);
    for (std::uint32_t at = first; at < first + quillon::kPageSize && blank; ++at) blank = image.ByteAt(at) == 0xFF;
    if (blank) --pages.blank;
  }
  return pages;
}

std::unique_ptr<quillon::FirmwareImage> ImageWithSerial(const quillon::FirmwareImage& image, int processorCode,
                                                        std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                                                        std::string& error) {
  error = SerialPlaceProblem(image, processorCode, address, bytes.size());
  if (!error.empty()) return nullptr;
  std::unique_ptr<quillon::FirmwareImage> patched = CopyOf(image);
  const quillon::ProcessorDefinition& p = patched->processor;
  // The bytes outside every range: as a reader stores records of its own
  // after the file's, one range each, unless it continues the last one.
  for (const auto& [first, last] : UncoveredRuns(image, address, bytes.size())) {
    if (ContinuesLastRange(*patched, first)) {
      patched->rangeEnd[patched->rangeCount - 1] = last;
    } else {
      patched->rangeStart[patched->rangeCount] = first;
      patched->rangeEnd[patched->rangeCount] = last;
      ++patched->rangeCount;
    }
    patched->programLength += last - first + 1;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    // Inside the flash, which lies inside the window: SerialPlaceProblem.
    const std::size_t index = *quillon::ImageIndex(p, at);
    patched->PageForStoring(index / quillon::kPageSize)[index % quillon::kPageSize] = bytes[i];
    patched->pageFlags[*quillon::PageFlagIndex(p, at)] |= quillon::kPageHasData;
    patched->blockMask = static_cast<std::uint16_t>(patched->blockMask | (1u << *quillon::BlockOf(p, at)));
  }
  return patched;
}

}  // namespace vintrax::console
