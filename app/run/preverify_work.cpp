// Preverify, once the image is loaded: every page of every block the image
// touches is compared with what a pass leaves there (the image's bytes, 0xFF
// in every other byte of those blocks, pages without data included). When
// all are equal nothing is erased or written; otherwise only the blocks that
// differ are erased and written, and every page of the image is verified.
#include <array>
#include <cstring>

#include "device_works.h"
#include "firmware_image.h"
#include "flash_layout.h"
#include "flash_words.h"
#include "processor_table.h"

namespace vintrax {

namespace {

// The blocks of `mask` from the lowest address up, as the flash is read.
std::vector<unsigned> InAddressOrder(std::uint16_t mask) {
  std::vector<unsigned> blocks = BlocksOf(mask);
  return {blocks.rbegin(), blocks.rend()};
}

// The touched blocks whose pages differ from what a pass leaves; nothing
// after a page read that failed (the step failed with it). A block found to
// differ is read no further: it is erased and written whatever its other
// pages hold.
std::optional<std::uint16_t> DifferingBlocks(RunSteps& steps, SessionCalls& session, const quillon::FirmwareImage& image,
                                             const quillon::ProcessorDefinition& processor) {
  std::uint32_t total = 0;
  for (const unsigned i : BlocksOf(image.blockMask)) total += PageCount(BlockSpan(processor, i));
  steps.Begin(RunStep::CompareFlash, std::to_string(total) + " pages");
  std::uint16_t differing = 0;
  std::uint32_t done = 0;
  std::array<std::uint8_t, kFlashPageSize> held{};
  std::array<std::uint8_t, kFlashPageSize> left{};
  for (const unsigned i : InAddressOrder(image.blockMask)) {
    const FlashSpan block = BlockSpan(processor, i);
    for (std::uint32_t n = FirstPage(block); n <= LastPage(block); ++n) {
      if (const int status = session.ReadPage(n, held.data()); status != 0) {
        steps.End(RunStep::CompareFlash, LibraryCall::ReadPage, status);
        steps.Log("[ERROR] Could not read flash memory!\r\n");
        return std::nullopt;
      }
      PageAfterPass(image, n, left.data());
      const bool differs = held != left;
      done += differs ? LastPage(block) - n + 1 : 1;
      steps.Progress(static_cast<int>(done * 100ull / total));
      if (differs) {
        differing = static_cast<std::uint16_t>(differing | (1u << i));
        break;
      }
    }
  }
  steps.End(RunStep::CompareFlash, LibraryCall::ReadPage, 0);
  return differing;
}

}  // namespace

Ending PreverifyImage(RunSteps& steps, SessionCalls& session, const RunRequest& request,
                      const quillon::ProcessorDefinition& processor) {
  const quillon::FirmwareImage& image = *request.image;
  RunOutcome& facts = steps.Outcome();
  const std::optional<std::uint16_t> differing = DifferingBlocks(steps, session, image, processor);
  if (!differing) return Ending::ResetAndError;
  if (*differing == 0) {
    facts.preverified = PreverifyVerdict::Identical;
    facts.pagesWritten = 0;
    facts.pagesSkipped = 0;
    steps.Log("The device already holds the file: nothing to erase or write.\r\n");
    return Ending::Success;
  }
  facts.preverified = PreverifyVerdict::Differed;

  // The pages the write goes over: those with data in the blocks that
  // differ; answer-paced, it leaves out the ones that hold only 0xFF.
  const std::vector<std::uint32_t> withData = PagesWithData(image);
  std::uint32_t toWrite = 0;
  std::uint32_t blank = 0;
  std::array<std::uint8_t, kFlashPageSize> page{};
  for (const std::uint32_t n : withData) {
    const std::optional<unsigned> block = quillon::BlockOf(processor, n * kFlashPageSize);
    if (!block || (*differing & (1u << *block)) == 0) continue;
    ++toWrite;
    PageAfterPass(image, n, page.data());
    if (quillon::PageMayBeSkipped(page.data(), true)) ++blank;
  }

  const std::size_t blocks = BlocksOf(*differing).size();
  steps.Begin(RunStep::EraseFlash, (blocks > 1 ? "blocks " : "block ") + BlockListText(*differing) + " differ");
  if (steps.End(RunStep::EraseFlash, LibraryCall::EraseBlocks, session.EraseBlocks(*differing)) != 0) {
    steps.Log("[ERROR] Could not erase flash memory!\r\n");
    return Ending::ResetAndError;
  }
  facts.blocksErased = static_cast<std::uint32_t>(blocks);

  steps.Begin(RunStep::WriteFlash, std::to_string(toWrite) + " pages");
  steps.Progress(0);
  if (steps.End(RunStep::WriteFlash, LibraryCall::ProgramBlocks, session.ProgramBlocks(*differing)) != 0) {
    steps.Log("[ERROR] Could not write to flash memory!\r\n");
    return Ending::ResetAndError;
  }
  steps.Progress(100);
  const std::uint32_t skipped = request.pacing == RunPacing::Fast ? blank : 0;
  facts.pagesWritten = toWrite - skipped;
  facts.pagesSkipped = skipped;

  // Every page of the image, those of the blocks left as they were included.
  steps.Begin(RunStep::VerifyFlash, std::to_string(withData.size()) + " pages");
  if (steps.End(RunStep::VerifyFlash, LibraryCall::Verify, session.Verify()) != 0) {
    steps.Log("[ERROR] Verifing failed.\r\n");
    return Ending::ResetAndError;
  }
  steps.Log("Flash memory successfully written.\r\n");
  return Ending::Success;
}

}  // namespace vintrax
