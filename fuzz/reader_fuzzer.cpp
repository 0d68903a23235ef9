// libFuzzer entry for the firmware readers. The first input byte picks the
// processor type, the rest is the file. Besides the sanitizers' own checks it
// holds the loader to its promises: no more ranges than the lists hold, the
// report's cause agrees with its status and names a line of the file, and
// every line is accounted for. For that a plain model of the file
// (file_model.h), written apart from the readers, judges each line: a file
// the model finds whole, with its data inside the flash in at most 256 runs,
// loads; a file that loads is whole to the model, and its image holds
// exactly the model's data: the program length is the number of data bytes
// in the file's data records, every byte is the last one the file writes to
// its address, the pages and blocks flagged are those the bytes fall in.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "file_model.h"
#include "firmware_image.h"
#include "processor_table.h"

#if !defined(QUILLON_FUZZ_READER) || !defined(QUILLON_FUZZ_FORMAT)
#error "define QUILLON_FUZZ_READER (ReadSRecordFile, ReadIntelHexFile) and QUILLON_FUZZ_FORMAT (kSRecord, kIntelHex)"
#endif

namespace {

using namespace quillon;

// The input as a file's bytes, handed out in pieces of varying size so that
// lines cross the reader's buffer refills.
class InputSource final : public ByteSource {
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

void Check(bool holds) {
  if (!holds) std::abort();
}

// The image holds exactly the model's bytes, pages and blocks.
void CheckImage(const FirmwareImage& image, const fuzz::FileModel& model) {
  const ProcessorDefinition& processor = image.processor;
  Check(image.programLength == model.dataBytes);
  std::uint64_t length = 0;
  for (std::uint32_t r = 0; r < image.rangeCount; ++r) {
    Check(image.rangeStart[r] >= processor.flashBase && image.rangeEnd[r] <= FlashTop(processor));
    Check(image.rangeEnd[r] >= image.rangeStart[r]);
    length += image.rangeEnd[r] - image.rangeStart[r] + 1;
  }
  Check(length == image.programLength);
  // The last write to an address is the one the image holds.
  std::vector<fuzz::FileModel::Write> writes = model.writes;
  std::stable_sort(writes.begin(), writes.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
  std::array<std::uint8_t, kPageCount> pages{};
  std::uint16_t blocks = 0;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const std::uint32_t address = writes[i].address;
    if (i + 1 < writes.size() && writes[i + 1].address == address) continue;
    Check(image.ByteAt(address) == writes[i].byte);
    pages[*PageFlagIndex(processor, address)] = kPageHasData;
    blocks |= static_cast<std::uint16_t>(1u << *BlockOf(processor, address));
  }
  Check(pages == image.pageFlags);
  Check(blocks == image.blockMask);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const ProcessorDefinition& processor = *FindProcessor(data[0] % 6 + 1);
  InputSource source(data + 1, size - 1);
  const ImageRead read = QUILLON_FUZZ_READER(source, processor);
  const LoadReport& report = read.report;
  const fuzz::FileModel model = fuzz::ModelFile(data + 1, size - 1, fuzz::Format::QUILLON_FUZZ_FORMAT, processor);

  Check(read.image != nullptr);
  Check(read.image->rangeCount <= kMaxRanges);
  Check((report.status == 0) == (report.cause == LoadCause::kLoaded));
  Check(report.line >= 0 && report.line <= model.lines);
  if (report.status != 0 && report.cause != LoadCause::kNoEndRecord) Check(report.line > 0);
  const bool loads = model.whole && model.fits && model.runs <= kMaxRanges && model.dataBytes > 0;
  Check(loads == (report.status == 0));
  if (report.status == 0) CheckImage(*read.image, model);
  return 0;
}
