#include "image.h"

#include <cerrno>
#include <new>

#include "Quillon.h"
#include "firmware_file.h"
#include "library_state.h"
#include "operations.h"
#include "processor_definitions.h"

namespace quillon {

void ResetPageFlags(std::uint8_t flag, bool onlyLoadedRanges) {
  LibraryState& state = State();
  const auto keep = static_cast<std::uint8_t>(~flag);
  if (!onlyLoadedRanges) {
    for (std::uint8_t& flags : state.pageFlags) flags &= keep;
    return;
  }
  for (std::uint32_t r = 0; r < state.rangeCount; ++r) {
    for (std::uint32_t page = state.rangeStart[r] / kPageSize; page <= state.rangeEnd[r] / kPageSize; ++page) {
      if (auto index = PageFlagIndex(page * kPageSize)) state.pageFlags[*index] &= keep;
    }
  }
}

void ResetImage() {
  LibraryState& state = State();
  ResetPageFlags(kPageHasData, false);
  // Bytes of a programmed page that the file leaves out go out as the erase
  // left them, never as zeros or as an earlier file's bytes.
  state.imageBuffer.fill(kErasedByte);
  state.imageProcessor = state.processor;
  state.programLength = 0;
  state.rangeCount = 0;
  state.blockMask = 0;
}

void PlaceImage(const FirmwareImage& image) {
  LibraryState& state = State();
  image.CopyWindow(state.imageBuffer.data());
  for (std::size_t i = 0; i < kPageCount; ++i) {
    state.pageFlags[i] = static_cast<std::uint8_t>((state.pageFlags[i] & ~kPageHasData) | image.pageFlags[i]);
  }
  state.imageProcessor = image.processor;
  state.rangeStart = image.rangeStart;
  state.rangeEnd = image.rangeEnd;
  state.rangeCount = image.rangeCount;
  state.programLength = image.programLength;
  state.blockMask = image.blockMask;
}

namespace ops {

LoadReport LoadImageFile(const char* path, int format) {
  LibraryState& state = State();
  LoadReport report;
  {
    FirmwareFile file(path);
    if (!file.IsOpen()) {
      ResetImage();
      report = file.Refusal();
    } else {
      try {
        const ImageRead read =
            format == 0 ? ReadSRecordFile(file, state.processor) : ReadIntelHexFile(file, state.processor);
        PlaceImage(*read.image);
        report = read.report;
      } catch (const std::bad_alloc&) {
        // No room for the reader's image: the file is refused as unreadable.
        ResetImage();
        report.status = ERR_FILE;
        report.cause = LoadCause::kCannotOpen;
        report.systemError = ENOMEM;
      }
    }
  }
  if (report.status == 0) {
    state.stateFlags |= kStateImageLoaded;
  } else {
    state.stateFlags &= static_cast<std::uint16_t>(~kStateImageLoaded);
  }
  return report;
}

int RangeListingSize() {
  const LibraryState& state = State();
  return static_cast<int>(
      quillon::RangeListingSize(state.rangeStart.data(), state.rangeEnd.data(), state.rangeCount, state.programLength));
}

int WriteRangeListing(char* text) {
  const LibraryState& state = State();
  quillon::WriteRangeListing(text, state.rangeStart.data(), state.rangeEnd.data(), state.rangeCount,
                             state.programLength);
  return 0;
}

}  // namespace ops
}  // namespace quillon
