// Erase, program, read back and verify, page by page over the image window.
#include <cstring>

#include "Quillon.h"
#include "boot_protocol.h"
#include "image.h"
#include "library_state.h"
#include "link_timing.h"
#include "operations.h"
#include "pacing.h"
#include "processor_definitions.h"
#include "serial_port.h"
#include "stop_request.h"

namespace quillon {

namespace {

// Internal result of a page or block command whose device did not report
// ready (no answer to a status read, or busy past the limit); each operation
// turns it into its own status code.
constexpr int kNeverReady = -1000;

constexpr std::uint32_t kEraseConfirmPauseMs = 10;
constexpr std::uint32_t kProgramDataPauseMs = 10;
constexpr std::uint32_t kProgramReadyPauseMs = 30;
constexpr std::uint32_t kReadBackPauseMs = 50;
constexpr std::uint32_t kPageReadPauseMs = 20;

// A pause that only waits for what the next status read or page read waits
// for anyway: the answer-paced pacing leaves it out.
void PauseForTheDevice(std::uint32_t ms) {
  if (State().pacing != Pacing::Fast) PauseMs(ms);
}

// A page number goes out as bits 8 to 15, then 16 to 23 of its address.
void PageCommand(std::uint8_t (&command)[3], std::uint8_t code, std::uint32_t page) {
  command[0] = code;
  command[1] = static_cast<std::uint8_t>(page & 0xFF);
  command[2] = static_cast<std::uint8_t>((page >> 8) & 0xFF);
}

int BootEraseBlock(std::uint32_t page) {
  if (!BootWaitReady()) return kNeverReady;
  if (!SerialPurge()) return ERR_FAILED;
  std::uint8_t command[3];
  PageCommand(command, kCmdBlockErase, page);
  SerialWrite(command, sizeof command);
  PauseMs(kEraseConfirmPauseMs);
  SerialWrite(&kCmdEraseConfirm, 1);
  return 0;
}

int BootProgramPage(std::uint32_t page, const std::uint8_t* data) {
  if (!BootWaitReady()) return kNeverReady;
  if (!SerialPurge()) return ERR_PORT;
  std::uint8_t command[3];
  PageCommand(command, kCmdPageProgram, page);
  SerialWrite(command, sizeof command);
  PauseMs(kProgramDataPauseMs);
  SerialWrite(data, kPageSize);
  return 0;
}

int BootReadPage(std::uint32_t page, std::uint8_t* destination) {
  if (!BootWaitReady()) return kNeverReady;
  if (!SerialPurge()) return ERR_PORT;
  std::uint8_t command[3];
  PageCommand(command, kCmdPageRead, page);
  SerialWrite(command, sizeof command);
  PauseForTheDevice(kPageReadPauseMs);
  return SerialRead(destination, kPageSize) == kPageSize ? 0 : ERR_COMM;
}

// Pages of the walk: from the first flash page up to the top of the window.
std::uint32_t WalkLength() { return static_cast<std::uint32_t>(kPageCount - State().processor.windowPageOffset); }

}  // namespace

namespace ops {

int EraseBlocks() {
  LibraryState& state = State();
  const ProcessorDefinition& p = state.processor;
  BootClearStatus();
  ResetPageFlags(kPageRead, false);
  // Block 0 is the top block: the erase runs from the top of the flash down.
  for (unsigned i = 0; i <= p.blockCount; ++i) {
    if ((state.blockMask & (1u << i)) == 0) continue;
    if (StopRequested()) return ERR_FAILED;  // between blocks: none is left half erased by us
    // A block whose command never went out, or whose outcome the device
    // did not report, is not erased as far as anyone can tell.
    if (BootEraseBlock(p.blockTable[i] / kPageSize) != 0) return ERR_ERASE;
    if (!BootWaitReady()) return ERR_ERASE;
    if ((state.statusByte1 & kStatusEraseError) != 0) return ERR_ERASE;
  }
  return 0;
}

int ProgramPages() {
  LibraryState& state = State();
  const ProcessorDefinition& p = state.processor;
  ResetPageFlags(kPageRead, false);
  if (BootClearStatus() != 0) return ERR_FAILED;
  for (std::uint32_t i = 0; i < WalkLength(); ++i) {
    if ((state.pageFlags[p.windowPageOffset + i] & kPageHasData) == 0) continue;
    if (StopRequested()) return ERR_FAILED;  // between pages: the last one was read back
    const std::uint32_t page = p.flashBasePage + i;
    const std::size_t index = p.windowOffset + kPageSize * i;
    const std::uint8_t* image = state.imageBuffer.data() + index;
    std::uint8_t* readBack = state.readBuffer.data() + index;

    if (const int sent = BootProgramPage(page, image); sent != 0) return sent == kNeverReady ? ERR_PROGRAM : sent;
    PauseForTheDevice(kProgramReadyPauseMs);
    if (!BootWaitReady()) return ERR_PROGRAM;
    if ((state.statusByte1 & kStatusProgramError) != 0) return ERR_PROGRAM;
    PauseForTheDevice(kReadBackPauseMs);
    if (const int read = BootReadPage(page, readBack); read != 0) {
      return read == kNeverReady ? ERR_PROGRAM : ERR_READBACK;
    }
    if (std::memcmp(image, readBack, kPageSize) != 0) return ERR_COMPARE;
  }
  return 0;
}

int ReadPages() {
  LibraryState& state = State();
  const ProcessorDefinition& p = state.processor;
  ResetPageFlags(kPageRead, true);
  for (std::uint32_t i = 0; i < WalkLength(); ++i) {
    std::uint8_t& flags = state.pageFlags[p.windowPageOffset + i];
    if ((flags & kPageHasData) == 0) continue;
    if (StopRequested()) return ERR_FAILED;
    const int read = BootReadPage(p.flashBasePage + i, state.readBuffer.data() + p.windowOffset + kPageSize * i);
    if (read != 0) return read == kNeverReady ? ERR_COMM : read;
    flags |= kPageRead;
  }
  return 0;
}

int VerifyRanges() {
  LibraryState& state = State();
  for (std::uint32_t r = 0; r < state.rangeCount; ++r) {
    const std::uint32_t first = state.rangeStart[r];
    const std::uint32_t last = state.rangeEnd[r];
    for (std::uint32_t page = first / kPageSize; page <= last / kPageSize; ++page) {
      const auto flagIndex = PageFlagIndex(page * kPageSize);
      if (!flagIndex) return ERR_COMM;  // a range the window cannot hold cannot be verified
      std::uint8_t& flags = state.pageFlags[*flagIndex];
      if ((flags & kPageRead) != 0) continue;  // read once, stands for the flash
      if (StopRequested()) return ERR_FAILED;
      if (BootReadPage(page, state.readBuffer.data() + *flagIndex * kPageSize) != 0) return ERR_COMM;
      flags |= kPageRead;
    }
    const auto firstIndex = ImageIndex(first);
    const auto lastIndex = ImageIndex(last);
    if (!firstIndex || !lastIndex || *lastIndex < *firstIndex) return ERR_COMM;
    const std::size_t length = *lastIndex - *firstIndex + 1;
    if (std::memcmp(state.imageBuffer.data() + *firstIndex, state.readBuffer.data() + *firstIndex, length) != 0) {
      return ERR_COMM;
    }
  }
  return 0;
}

}  // namespace ops
}  // namespace quillon
