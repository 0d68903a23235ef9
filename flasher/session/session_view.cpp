// What a session tells of the definition in force and of its loaded image,
// in the public types: the flash layout, the image's ranges, blocks and
// pages, and its bytes a page at a time.
#include "library_state.h"
#include "quillon_session.h"

namespace quillon {

namespace {

FlashLayout LayoutOfDefinition(const ProcessorDefinition& p) {
  FlashLayout layout;
  // Without a block table the layout stays empty, and lookups in it find no block.
  if (p.blockTable == nullptr) return layout;
  layout.first = p.flashBase;
  layout.last = FlashTop(p);
  for (unsigned i = 0; i <= p.blockCount; ++i) {
    // Blocks are numbered from the top of the flash down, so each ends just below the start of the
    // one before: with starts 0xFF000 and 0xFE000, block 1 ends at 0xFEFFF.
    const std::uint32_t last = i == 0 ? FlashTop(p) : p.blockTable[i - 1] - 1;
    layout.blocks.push_back({i, p.blockTable[i], last});
  }
  return layout;
}

}  // namespace

std::optional<unsigned> FlashLayout::BlockHolding(std::uint32_t address) const {
  for (const FlashBlock& block : blocks) {
    if (address >= block.first && address <= block.last) return block.index;
  }
  return std::nullopt;
}

BlockSet FlashLayout::BlocksHolding(std::uint32_t address, std::uint32_t count) const {
  BlockSet set;
  for (const FlashBlock& block : blocks) {
    // Summed in 64 bits because 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and miss the
    // blocks at the top.
    const std::uint64_t end = std::uint64_t{address} + count;  // one past the last byte
    if (count != 0 && block.first < end && address <= block.last) set.set(block.index);
  }
  return set;
}

FlashLayout LayoutOf(int processorCode) {
  const ProcessorDefinition* p = FindProcessor(processorCode);
  return p != nullptr ? LayoutOfDefinition(*p) : FlashLayout{};
}

FlashLayout Session::Layout() const { return LayoutOfDefinition(Record().processor); }

ImageSummary Session::Image() const {
  const LibraryState& s = Record();
  ImageSummary summary;
  summary.loaded = HasFlag(s, kStateImageLoaded);
  // Kept apart from `loaded`, since FlashGate refuses a loaded image that was placed for another
  // definition.
  summary.forDefinitionInForce = s.imageProcessor == s.processor;
  for (std::uint32_t r = 0; r < s.rangeCount; ++r) summary.ranges.push_back({s.rangeStart[r], s.rangeEnd[r]});
  summary.programLength = s.programLength;
  summary.blocks = BlockSet(s.blockMask);
  const ProcessorDefinition& p = s.imageProcessor;
  for (std::size_t i = p.windowPageOffset; i < kPageCount; ++i) {
    if ((s.pageFlags[i] & kPageHasData) != 0) {
      // Index windowPageOffset stands for page flashBasePage: with 0x100 and 0xF00, index 0x103 is
      // page 0xF03. The image's own definition applies here, not the one in force.
      summary.dataPages.push_back(static_cast<std::uint32_t>(p.flashBasePage + (i - p.windowPageOffset)));
    }
  }
  return summary;
}

std::span<const std::uint8_t> Session::ImagePage(std::uint32_t page) const {
  const LibraryState& s = Record();
  // The page limit also keeps the multiplication below from overflowing 32 bits.
  if (s.imageProcessor.blockTable == nullptr || page >= kFlashPageNumbers) return {};
  const std::optional<std::size_t> index = ImageIndex(s.imageProcessor, page * static_cast<std::uint32_t>(kPageSize));
  if (!index) return {};
  // A view into the session's buffer, not a copy: it must not outlive the session, and its bytes
  // change when the buffer does.
  return {s.imageBuffer.data() + *index, kPageSize};
}

}  // namespace quillon
