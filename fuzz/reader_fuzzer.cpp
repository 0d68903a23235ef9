// libFuzzer entry for the firmware readers. The first input byte picks the
// processor type, the rest is the file. Besides the sanitizers' own checks it
// holds the loader to its promises: no more ranges than the lists hold, a
// successful load only ever places bytes inside the selected flash and holds
// at least one byte, and the report's cause agrees with its status.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "firmware_image.h"
#include "processor_table.h"

#ifndef QUILLON_FUZZ_READER
#error "define QUILLON_FUZZ_READER as ReadSRecordFile or ReadIntelHexFile"
#endif

namespace {

// The input as a file's bytes, handed out in pieces of varying size so that
// lines cross the reader's buffer refills.
class InputSource final : public quillon::ByteSource {
 public:
  InputSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t Read(char* buffer, std::size_t n) override {
    std::size_t count = size_ - position_;
    if (count > n) count = n;
    if (count > 4093) count = 4093;
    std::memcpy(buffer, data_ + position_, count);
    position_ += count;
    return count;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  if (size < 2) return 0;
  const ProcessorDefinition& processor = *FindProcessor(data[0] % 6 + 1);
  InputSource source(data + 1, size - 1);
  const ImageRead read = QUILLON_FUZZ_READER(source, processor);
  const LoadReport& report = read.report;
  const int result = report.status;

  if (!read.image) std::abort();
  const FirmwareImage& image = *read.image;
  if (image.rangeCount > kMaxRanges) std::abort();
  if ((result == 0) != (report.cause == LoadCause::kLoaded)) std::abort();
  if (result != 0 && report.cause != LoadCause::kNoEndRecord && report.line <= 0) std::abort();
  if (result == 0) {
    if (image.rangeCount == 0 || image.programLength == 0) std::abort();
    std::uint64_t length = 0;
    for (std::uint32_t r = 0; r < image.rangeCount; ++r) {
      if (image.rangeStart[r] < processor.flashBase || image.rangeEnd[r] > FlashTop(processor)) std::abort();
      if (image.rangeEnd[r] < image.rangeStart[r]) std::abort();
      length += image.rangeEnd[r] - image.rangeStart[r] + 1;
    }
    if (length != image.programLength) std::abort();
  }
  return 0;
}
