// Erase: each block of the request erased, from block 0 up, then every page
// of each read back. The device's refusal of a block's erase, and a byte
// that is not 0xFF after it said it erased, fail the work with a finding.
#include <algorithm>
#include <array>

#include "Quillon.h"
#include "device_works.h"
#include "flash_layout.h"
#include "flash_words.h"
#include "processor_table.h"

namespace vintrax {

namespace {

RunFinding NotErased(unsigned block, const FlashSpan& span, std::optional<std::uint32_t> firstData) {
  RunFinding finding;
  finding.kind = FindingKind::NotErased;
  finding.block = block;
  finding.first = span.first;
  finding.last = span.last;
  finding.firstData = firstData;
  return finding;
}

}  // namespace

Ending EraseAndCheckBlocks(RunSteps& steps, SessionCalls& session, const RunRequest& request,
                           const quillon::ProcessorDefinition& processor) {
  const std::vector<unsigned> blocks = BlocksOf(request.eraseBlocks);
  const auto count = static_cast<int>(blocks.size());
  steps.Begin(RunStep::EraseFlash, (count > 1 ? "blocks " : "block ") + BlockListText(request.eraseBlocks));
  int done = 0;
  for (const unsigned i : blocks) {
    const FlashSpan block = BlockSpan(processor, i);
    if (const int status = session.EraseBlockHolding(block.first); status != 0) {
      if (status == ERR_ERASE) {
        steps.Found(RunStep::EraseFlash, LibraryCall::Erase, ERR_ERASE, NotErased(i, block, std::nullopt));
      } else {
        steps.End(RunStep::EraseFlash, LibraryCall::EraseBlock, status);
      }
      steps.LogFailed(RunStep::EraseFlash);
      return Ending::ResetAndError;
    }
    ++steps.Outcome().blocksErased;
    steps.Log("Block " + std::to_string(i) + " (" + SpanText(block) + ") erased.\r\n");
    steps.Progress(++done * 50 / count);
  }
  steps.End(RunStep::EraseFlash, LibraryCall::EraseBlock, 0);

  // What the device said it erased must read blank.
  steps.Begin(RunStep::CheckErased);
  std::uint32_t total = 0;
  for (const unsigned i : blocks) total += PageCount(BlockSpan(processor, i));
  std::uint32_t checked = 0;
  std::array<std::uint8_t, kFlashPageSize> page{};
  for (const unsigned i : blocks) {
    const FlashSpan block = BlockSpan(processor, i);
    for (std::uint32_t n = FirstPage(block); n <= LastPage(block); ++n) {
      if (const int status = session.ReadPage(n, page.data()); status != 0) {
        steps.End(RunStep::CheckErased, LibraryCall::ReadPage, status);
        steps.LogFailed(RunStep::CheckErased);
        return Ending::ResetAndError;
      }
      const auto data = std::find_if(page.begin(), page.end(), [](std::uint8_t b) { return b != 0xFF; });
      if (data != page.end()) {
        const auto address = n * kFlashPageSize + static_cast<std::uint32_t>(data - page.begin());
        steps.Found(RunStep::CheckErased, LibraryCall::Erase, ERR_ERASE, NotErased(i, block, address));
        steps.LogFailed(RunStep::CheckErased);
        return Ending::ResetAndError;
      }
      steps.Progress(50 + static_cast<int>(++checked * 50ull / total));
    }
  }
  steps.End(RunStep::CheckErased, LibraryCall::ReadPage, 0);
  steps.Log("Every erased block reads blank.\r\n");
  return Ending::Success;
}

}  // namespace vintrax
