// Erase, program, read back and verify, page by page over the image window.
#include <cstring>
#include <optional>

#include "Quillon.h"
#include "boot_protocol.h"
#include "boot_status.h"
#include "image.h"
#include "link_timing.h"
#include "operations.h"
#include "pacing.h"
#include "status_answer.h"
#include "stop_request.h"

namespace quillon {

namespace {

constexpr std::uint32_t kEraseConfirmPauseMs = 10;
constexpr std::uint32_t kProgramDataPauseMs = 10;
constexpr std::uint32_t kProgramReadyPauseMs = 30;
constexpr std::uint32_t kReadBackPauseMs = 50;
constexpr std::uint32_t kPageReadPauseMs = 20;

// A pause that only waits for what the next status read or page read waits
// for anyway: the answer-paced pacing leaves it out.
void PauseForTheDevice(const LinkState& link, std::uint32_t ms) {
  if (link.pacing != Pacing::Fast) PauseMs(ms);
}

// A page or block command: its code and page, what follows the three
// command bytes after a pause of its own (the erase confirmation, the page's
// data), if anything, and the pause for the device before its status is
// read (PauseForTheDevice), if any.
struct PageCommand {
  std::uint8_t code = 0;
  std::uint32_t page = 0;
  const std::uint8_t* follow = nullptr;
  std::size_t followLength = 0;
  std::uint32_t followPauseMs = 0;
  std::uint32_t statusPauseMs = 0;
};

// Sends `command` once the device reports ready: kOk, kNoAnswer or kNotSent
// (SendWhenReady). A page number goes out as bits 8 to 15, then 16 to 23 of
// its address.
BootVerdict SendPageCommand(LinkState& link, const PageCommand& command) {
  const std::uint8_t bytes[3] = {command.code, static_cast<std::uint8_t>(command.page & 0xFF),
                                 static_cast<std::uint8_t>((command.page >> 8) & 0xFF)};
  if (const BootVerdict sent = SendWhenReady(link, bytes, sizeof bytes); sent != BootVerdict::kOk) return sent;
  if (command.followLength != 0) {
    PauseMs(command.followPauseMs);
    SerialWrite(link, command.follow, command.followLength);
  }
  return BootVerdict::kOk;
}

// Sends an erase or program command and returns the device's verdict on it:
// the status once the device is ready again, judged for `judged`. A command
// that never went out gets the verdict of its sending.
BootVerdict RunPageCommand(LinkState& link, const PageCommand& command, StatusOf judged) {
  if (const BootVerdict sent = SendPageCommand(link, command); sent != BootVerdict::kOk) return sent;
  if (command.statusPauseMs != 0) PauseForTheDevice(link, command.statusPauseMs);
  return AwaitBootVerdict(link, judged);
}

// Reads one page into `destination`: kShortAnswer when fewer than a page's
// bytes came. A page whose first place the speed command's overdue echo
// took (status_answer.h) is read once more on a quiet line; kOutOfStep if
// that happens again.
BootVerdict ReadPage(LinkState& link, std::uint32_t page, std::uint8_t* destination) {
  for (int attempt = 0;; ++attempt) {
    if (const BootVerdict sent = SendPageCommand(link, {kCmdPageRead, page}); sent != BootVerdict::kOk) return sent;
    PauseForTheDevice(link, kPageReadPauseMs);
    if (SerialRead(link, destination, kPageSize) != kPageSize) return BootVerdict::kShortAnswer;
    if (!LateEchoInFront(link, destination, kPageSize)) return BootVerdict::kOk;
    if (attempt > 0 || !SettleLine(link, NowMs(), kReadyWaitLimitMs)) return BootVerdict::kOutOfStep;
  }
}

// Notes the pages of block `index` of `p` as erased, up to the top of the
// flash.
void NoteBlockErased(LinkState& link, const ProcessorDefinition& p, unsigned index) {
  const std::uint32_t last = index == 0 ? FlashTop(p) : p.blockTable[index - 1] - 1;
  for (std::uint32_t page = p.blockTable[index] / kPageSize; page <= last / kPageSize; ++page) {
    link.erasedPages.set(page);
  }
}

// Whether flash page `page` holds only erased bytes, as far as this
// connection knows.
bool KnownErased(const LinkState& link, std::uint32_t page) {
  return page < kFlashPageNumbers && link.erasedPages.test(page);
}

// Every block of a definition, for a program of every page with data.
constexpr std::uint16_t kEveryBlock = 0xFFFF;

// Whether flash page `page` lies in one of `blocks` of `p`.
bool InBlocks(const ProcessorDefinition& p, std::uint32_t page, std::uint16_t blocks) {
  if (blocks == kEveryBlock) return true;
  const std::optional<unsigned> block = BlockOf(p, page * static_cast<std::uint32_t>(kPageSize));
  return block && (blocks & (1u << *block)) != 0;
}

// Pages of the walk: from the first flash page up to the top of the window.
std::uint32_t WalkLength(const ProcessorDefinition& p) {
  return static_cast<std::uint32_t>(kPageCount - p.windowPageOffset);
}

}  // namespace

namespace ops {

// KVBOOT_Erase's code for each verdict on a block. A block whose command
// never went out, or whose outcome the device did not report, is not erased
// as far as anyone can tell.
constexpr VerdictCode kEraseCodes[] = {
    {BootVerdict::kNoAnswer, ERR_NO_ANSWER}, {BootVerdict::kStillBusy, ERR_ERASE},  {BootVerdict::kOutOfStep, ERR_COMM},
    {BootVerdict::kNotSent, ERR_ERASE},      {BootVerdict::kEraseFailed, ERR_ERASE},
};

int EraseBlocks(LinkState& link, LibraryImage& image) { return EraseBlocksIn(link, image, image.blockMask); }

int EraseBlocksIn(LinkState& link, LibraryImage& image, std::uint16_t blocks) {
  const ProcessorDefinition& p = link.processor;
  BootClearStatus(link);
  ResetPageFlags(image, p, kPageRead, false);
  link.erasedPages.reset();  // only what this erase leaves counts
  // Block 0 is the top block: the erase runs from the top of the flash down.
  for (unsigned i = 0; i <= p.blockCount; ++i) {
    if ((blocks & (1u << i)) == 0) continue;
    if (StopRequested()) return ERR_FAILED;  // between blocks: none is left half erased by us
    const auto block = static_cast<std::uint32_t>(p.blockTable[i] / kPageSize);
    const PageCommand erase{kCmdBlockErase, block, &kCmdEraseConfirm, 1, kEraseConfirmPauseMs};
    if (const int code = CodeFor(kEraseCodes, RunPageCommand(link, erase, StatusOf::kErase))) return code;
    NoteBlockErased(link, p, i);
  }
  return 0;
}

int EraseBlockHolding(LinkState& link, std::uint32_t address) {
  const ProcessorDefinition& p = link.processor;
  const std::optional<unsigned> index = BlockOf(p, address);
  if (!index || address > FlashTop(p)) return ERR_ERASE;
  BootClearStatus(link);
  const auto block = static_cast<std::uint32_t>(p.blockTable[*index] / kPageSize);
  const PageCommand erase{kCmdBlockErase, block, &kCmdEraseConfirm, 1, kEraseConfirmPauseMs};
  if (const int code = CodeFor(kEraseCodes, RunPageCommand(link, erase, StatusOf::kErase))) return code;
  NoteBlockErased(link, p, *index);
  return 0;
}

// KVBOOT_Program's codes for each verdict: on a page's program command (its
// sending and the status after it), and on the page's read-back.
constexpr VerdictCode kProgramCodes[] = {
    {BootVerdict::kNoAnswer, ERR_NO_ANSWER}, {BootVerdict::kStillBusy, ERR_PROGRAM},
    {BootVerdict::kOutOfStep, ERR_COMM},     {BootVerdict::kNotSent, ERR_PORT},
    {BootVerdict::kProgramFailed, ERR_PROGRAM},
};
constexpr VerdictCode kReadBackCodes[] = {
    {BootVerdict::kNoAnswer, ERR_NO_ANSWER}, {BootVerdict::kStillBusy, ERR_PROGRAM},
    {BootVerdict::kOutOfStep, ERR_COMM},     {BootVerdict::kNotSent, ERR_READBACK},
    {BootVerdict::kShortAnswer, ERR_READBACK},
};

int ProgramPages(LinkState& link, LibraryImage& image) { return ProgramPagesIn(link, image, kEveryBlock); }

int ProgramPagesIn(LinkState& link, LibraryImage& image, std::uint16_t blocks) {
  const ProcessorDefinition& p = link.processor;
  ResetPageFlags(image, p, kPageRead, false);
  if (BootClearStatus(link) != 0) return ERR_FAILED;
  for (std::uint32_t i = 0; i < WalkLength(p); ++i) {
    if ((image.pageFlags[p.windowPageOffset + i] & kPageHasData) == 0) continue;
    const std::uint32_t page = p.flashBasePage + i;
    if (!InBlocks(p, page, blocks)) continue;
    if (StopRequested()) return ERR_FAILED;  // between pages: the last one was read back
    const std::size_t index = p.windowOffset + kPageSize * i;
    const std::uint8_t* bytes = image.imageBuffer.data() + index;
    std::uint8_t* readBack = image.readBuffer.data() + index;
    // Answer-paced, a page that the erase left as the file has it is not
    // written; the verify still reads it.
    if (link.pacing == Pacing::Fast && PageMayBeSkipped(bytes, KnownErased(link, page))) continue;
    if (page < kFlashPageNumbers) link.erasedPages.reset(page);  // whatever the command's fate

    const PageCommand program{kCmdPageProgram, page, bytes, kPageSize, kProgramDataPauseMs, kProgramReadyPauseMs};
    if (const int code = CodeFor(kProgramCodes, RunPageCommand(link, program, StatusOf::kProgram))) return code;
    PauseForTheDevice(link, kReadBackPauseMs);
    if (const int code = CodeFor(kReadBackCodes, ReadPage(link, page, readBack))) return code;
    if (std::memcmp(bytes, readBack, kPageSize) != 0) return ERR_COMPARE;
  }
  return 0;
}

// KVBOOT_Read's code for each verdict on a page read.
constexpr VerdictCode kReadCodes[] = {
    {BootVerdict::kNoAnswer, ERR_NO_ANSWER}, {BootVerdict::kStillBusy, ERR_COMM}, {BootVerdict::kOutOfStep, ERR_COMM},
    {BootVerdict::kNotSent, ERR_PORT},       {BootVerdict::kShortAnswer, ERR_COMM},
};

int ReadPages(LinkState& link, LibraryImage& image) {
  const ProcessorDefinition& p = link.processor;
  ResetPageFlags(image, p, kPageRead, true);
  for (std::uint32_t i = 0; i < WalkLength(p); ++i) {
    std::uint8_t& flags = image.pageFlags[p.windowPageOffset + i];
    if ((flags & kPageHasData) == 0) continue;
    if (StopRequested()) return ERR_FAILED;
    std::uint8_t* destination = image.readBuffer.data() + p.windowOffset + kPageSize * i;
    const BootVerdict read = ReadPage(link, p.flashBasePage + i, destination);
    if (const int code = CodeFor(kReadCodes, read)) return code;
    flags |= kPageRead;
  }
  return 0;
}

int ReadFlashPage(LinkState& link, std::uint32_t page, std::uint8_t* destination) {
  return CodeFor(kReadCodes, ReadPage(link, page, destination));
}

int ReadNextFlashPage(LinkState& link, std::uint32_t page, std::uint8_t* destination) {
  if (link.pacing != Pacing::Fast) return ReadFlashPage(link, page, destination);
  const std::uint8_t bytes[3] = {kCmdPageRead, static_cast<std::uint8_t>(page & 0xFF),
                                 static_cast<std::uint8_t>((page >> 8) & 0xFF)};
  if (!PurgeAndSend(link, bytes, sizeof bytes)) return CodeFor(kReadCodes, BootVerdict::kNotSent);
  if (SerialRead(link, destination, kPageSize) != kPageSize) return CodeFor(kReadCodes, BootVerdict::kShortAnswer);
  // An echo still owed in front of the page: the line is out of step.
  if (LateEchoInFront(link, destination, kPageSize)) return CodeFor(kReadCodes, BootVerdict::kOutOfStep);
  return 0;
}

// KVBOOT_Verify's code for each verdict on a page read: a page that could
// not be read cannot be shown equal to the file.
constexpr VerdictCode kVerifyCodes[] = {
    {BootVerdict::kNoAnswer, ERR_NO_ANSWER}, {BootVerdict::kStillBusy, ERR_COMM}, {BootVerdict::kOutOfStep, ERR_COMM},
    {BootVerdict::kNotSent, ERR_COMM},       {BootVerdict::kShortAnswer, ERR_COMM},
};

int VerifyRanges(LinkState& link, LibraryImage& image) {
  const ProcessorDefinition& p = link.processor;
  for (std::uint32_t r = 0; r < image.rangeCount; ++r) {
    const std::uint32_t first = image.rangeStart[r];
    const std::uint32_t last = image.rangeEnd[r];
    for (std::uint32_t page = first / kPageSize; page <= last / kPageSize; ++page) {
      const auto flagIndex = PageFlagIndex(p, page * kPageSize);
      if (!flagIndex) return ERR_COMM;  // a range the window cannot hold cannot be verified
      std::uint8_t& flags = image.pageFlags[*flagIndex];
      if ((flags & kPageRead) != 0) continue;  // read once, stands for the flash
      if (StopRequested()) return ERR_FAILED;
      const BootVerdict read = ReadPage(link, page, image.readBuffer.data() + *flagIndex * kPageSize);
      if (const int code = CodeFor(kVerifyCodes, read)) return code;
      flags |= kPageRead;
    }
    const auto firstIndex = ImageIndex(p, first);
    const auto lastIndex = ImageIndex(p, last);
    if (!firstIndex || !lastIndex || *lastIndex < *firstIndex) return ERR_COMM;
    const std::size_t length = *lastIndex - *firstIndex + 1;
    if (std::memcmp(image.imageBuffer.data() + *firstIndex, image.readBuffer.data() + *firstIndex, length) != 0) {
      return ERR_COMM;
    }
  }
  return 0;
}

}  // namespace ops
}  // namespace quillon
