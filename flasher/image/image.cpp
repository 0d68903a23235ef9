#include "image.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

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

std::uint32_t FirstAddressOutside(std::uint32_t address, std::size_t n) {
  const std::uint32_t top = FlashTop();
  if (address < State().processor.flashBase || address > top) return address;
  const std::uint64_t last = std::uint64_t{address} + n - 1;
  return last > top ? top + 1 : address;  // over the top: the first byte above it
}

LoadCause ImageBuilder::Fits(std::uint32_t address, std::size_t n) const {
  const LibraryState& state = State();
  const std::uint64_t last = std::uint64_t{address} + n - 1;
  if (address < state.processor.flashBase || last > FlashTop()) return LoadCause::kOutsideFlash;
  const bool newRange = state.rangeCount == 0 || address != nextAddress_;
  return !newRange || state.rangeCount < kMaxRanges ? LoadCause::kLoaded : LoadCause::kTooManyRanges;
}

bool ImageBuilder::HoldsData() const { return State().rangeCount > 0; }

LoadCause ImageBuilder::Store(std::uint32_t address, std::size_t n, RecordFields& fields) {
  if (n == 0) return LoadCause::kLoaded;
  if (const LoadCause fits = Fits(address, n); fits != LoadCause::kLoaded) return fits;
  LibraryState& state = State();
  if (state.rangeCount == 0 || address != nextAddress_) {
    if (state.rangeCount > 0) CloseRange();
    state.rangeStart[state.rangeCount] = address;
    ++state.rangeCount;
  }
  // Every block the record's bytes touch is erased before programming.
  const auto first = BlockOf(address);
  const auto last = BlockOf(static_cast<std::uint32_t>(address + n - 1));
  if (first && last) {
    for (unsigned block = *last; block <= *first; ++block) state.blockMask |= static_cast<std::uint16_t>(1u << block);
  }
  nextAddress_ = static_cast<std::uint32_t>(address + n);
  // Every byte lies inside the flash, and the flash inside the window.
  std::uint8_t* bytes = state.imageBuffer.data() + *ImageIndex(address);
  for (std::size_t k = 0; k < n; ++k) bytes[k] = fields.Byte();
  return LoadCause::kLoaded;
}

void ImageBuilder::CloseRange() {
  LibraryState& state = State();
  const std::uint32_t r = state.rangeCount - 1;
  state.rangeEnd[r] = nextAddress_ - 1;
  state.programLength += state.rangeEnd[r] - state.rangeStart[r] + 1;
}

void ImageBuilder::Finish() {
  LibraryState& state = State();
  if (state.rangeCount > 0) CloseRange();
  for (std::uint32_t r = 0; r < state.rangeCount; ++r) {
    for (std::uint32_t page = state.rangeStart[r] / kPageSize; page <= state.rangeEnd[r] / kPageSize; ++page) {
      state.pageFlags[*PageFlagIndex(page * kPageSize)] |= kPageHasData;
    }
  }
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
      report = format == 0 ? ReadSRecordFile(file) : ReadIntelHexFile(file);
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
  // Room for two six-digit addresses per line and a five-digit length.
  const std::size_t nominal = state.rangeCount * 15 + 22;
  // Exactly what the listing takes, for longer addresses and lengths.
  char scratch[48];
  std::size_t exact = 1;  // the terminator
  for (std::uint32_t r = 0; r < state.rangeCount; ++r) {
    exact += static_cast<std::size_t>(
        std::snprintf(scratch, sizeof scratch, "%" PRIx32 "  %" PRIx32 "\n", state.rangeStart[r], state.rangeEnd[r]));
  }
  exact += static_cast<std::size_t>(std::snprintf(scratch, sizeof scratch, "length: %" PRIu32 " bytes\n\n", state.programLength));
  return static_cast<int>(exact > nominal ? exact : nominal);
}

int WriteRangeListing(char* text) {
  const LibraryState& state = State();
  char* out = text;
  for (std::uint32_t r = 0; r < state.rangeCount; ++r) {
    out += std::sprintf(out, "%" PRIx32 "  %" PRIx32 "\n", state.rangeStart[r], state.rangeEnd[r]);
  }
  std::sprintf(out, "length: %" PRIu32 " bytes\n\n", state.programLength);
  return 0;
}

}  // namespace ops
}  // namespace quillon
