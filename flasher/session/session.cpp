// The session's operations. Each first tests the state of the session (its
// gates, in the tabled order), then its arguments, and returns the matching
// code without changing anything when one fails; otherwise it runs its body,
// named for the trace of the line while it runs.
#include <new>
#include <utility>

#include "library_state.h"
#include "operations.h"
#include "quillon_session.h"
#include "trace_scope.h"

namespace quillon {

static_assert(QUILLON_HIGHEST_PORT == kHighestPort, "the header names the library's highest port number");
static_assert(kMaxBlocks == 16, "a block set is the 16-bit block mask");

namespace {

// --- gates: the state of the session ---------------------------------------
// Each returns 0 when it holds, or the operation's code.

int BootOpen(const LinkState& link) { return HasFlag(link, kStateBootOpen) ? 0 : ERR_NO_BOOT; }
int BootClosed(const LinkState& link) { return HasFlag(link, kStateBootOpen) ? ERR_BOOT_OPEN : 0; }
int ImageLoaded(const LinkState& link) { return HasFlag(link, kStateImageLoaded) ? 0 : ERR_NO_IMAGE; }
int IdPassed(const LinkState& link) { return HasFlag(link, kStateIdOk) ? 0 : ERR_NO_ID; }

// The device application's commands need a port opened by a probe. The port
// of a boot connection is no such port: its bytes would reach the boot
// loader, which would take them for commands of its own.
int ApplicationPortOpen(const LinkState& link) {
  if (link.portOpen == 0) return ERR_NOT_OPEN;
  return HasFlag(link, kStateBootOpen) ? ERR_BOOT_OPEN : 0;
}

// Gate of the flash operations on the image: ID check, then image, then
// connection. An image placed for another processor definition than the one
// in force is no image for them: its pages and blocks would land elsewhere
// in the flash.
int FlashGate(const LibraryState& state) {
  if (!HasFlag(state, kStateIdOk)) return ERR_NO_ID;
  if (!HasFlag(state, kStateImageLoaded)) return ERR_NO_IMAGE;
  if (state.imageProcessor != state.processor) return ERR_NO_IMAGE;
  if (!HasFlag(state, kStateBootOpen)) return ERR_NO_BOOT;
  return 0;
}

// --- arguments -------------------------------------------------------------

// A pointer the operation writes to or reads from.
int Given(const void* pointer) { return pointer != nullptr ? 0 : ERR_FAILED; }

bool IsPortNumber(int portNumber) { return portNumber >= 1 && portNumber <= kHighestPort; }

// The probe's port (0 scans) and rate (0 tries the candidate rates).
int ProbeArguments(int portNumber, int baud) {
  return (portNumber == 0 || IsPortNumber(portNumber)) && baud >= 0 ? 0 : ERR_NOT_OPEN;
}

// The whole value counts: 65539 is no code 3.
int ProcessorCode(int code) { return FindProcessor(code) != nullptr ? 0 : ERR_PROCESSOR; }

// A page of the 24-bit address space.
int FlashPage(std::uint32_t page) { return page < kFlashPageNumbers ? 0 : ERR_FAILED; }

// Blocks that the loaded image touches.
int ImageBlocks(const LibraryImage& image, BlockSet blocks) {
  return (blocks.to_ulong() & ~static_cast<unsigned long>(image.blockMask)) == 0 ? 0 : ERR_FAILED;
}

// Runs the operation `name`: named for the trace while it runs; the code of
// the first of `checks` that refuses (each runs only while none before it
// has), otherwise what `body` returns.
template <typename Body, typename... Checks>
int Run(const char* name, Body body, Checks... checks) {
  const TraceCall call(name);
  int refused = 0;
  ((refused = refused != 0 ? refused : checks()), ...);
  return refused != 0 ? refused : body();
}

}  // namespace

// --- the session ---------------------------------------------------------------

Session::Session(SessionSettings settings) : settings_(std::move(settings)) {
  static_assert(sizeof(LibraryState) <= kRecordBytes && kRecordBytes - sizeof(LibraryState) < 2048,
                "the session's storage holds its record, and not much more");
  static_assert(alignof(LibraryState) <= alignof(std::max_align_t));
  LibraryState& state = *new (record_) LibraryState;
  state.portPath = settings_.portPath;
  state.traceFile = settings_.traceFile;
}

Session::~Session() {
  LibraryState& state = Record();
  ClosePort(state, true);
  state.~LibraryState();
}

LibraryState& Session::Record() { return *std::launder(reinterpret_cast<LibraryState*>(record_)); }
const LibraryState& Session::Record() const {
  return *std::launder(reinterpret_cast<const LibraryState*>(record_));
}

void Session::SetPacing(Pacing pacing) { settings_.pacing = pacing; }

void Session::SetTraceFile(std::string path) {
  Record().traceFile = path;
  settings_.traceFile = std::move(path);
}

void Session::SetPortPath(PortPathFunction portPath) {
  Record().portPath = portPath;
  settings_.portPath = std::move(portPath);
}

// --- device application channel --------------------------------------------

namespace {

// A probe: the found port holds the port on success and 0 after any
// failure, a refusal included.
int RunProbe(LinkState& link, const char* name, int* foundPort, int portNumber, int baud, bool latchFixedBaud) {
  const int result = Run(
      name, [&] { return ops::ProbeDevice(link, foundPort, portNumber, baud, latchFixedBaud); },
      [&] { return BootClosed(link); }, [&] { return Given(foundPort); },
      [&] { return ProbeArguments(portNumber, baud); });
  if (result != 0 && foundPort != nullptr) *foundPort = 0;
  return result;
}

}  // namespace

int Session::Probe(int* foundPort, int portNumber) {
  return RunProbe(Record(), "VUZA_Init", foundPort, portNumber, 0, false);
}

int Session::ProbeAtRate(int* foundPort, int portNumber, int baud) {
  return RunProbe(Record(), "VUZA_InitFix", foundPort, portNumber, baud, true);
}

int Session::LetLineFallQuiet(int portNumber, int baud, std::uint32_t quietMs, std::uint32_t limitMs,
                              const std::function<bool()>& stopped, QuietLine* line) {
  LibraryState& s = Record();
  return Run(
      "LetLineFallQuiet", [&] { return ops::LetLineFallQuiet(s, portNumber, baud, quietMs, limitMs, stopped, *line); },
      [&] { return BootClosed(s); }, [&] { return s.portOpen == 0 ? 0 : ERR_FAILED; },
      [&] { return IsPortNumber(portNumber) && baud >= 0 ? 0 : ERR_PORT; }, [&] { return Given(line); });
}

int Session::CloseApplicationPort() {
  LibraryState& s = Record();
  return Run("VUZA_Close", [&] { return ops::CloseApplicationPort(s); },
             [&] { return s.portOpen != 0 ? 0 : ERR_FAILED; });
}

int Session::ReadParameterBlock(unsigned char* block) {
  LibraryState& s = Record();
  return Run("VUZA_ReadPara", [&] { return ops::ReadParameterBlock(s, block); },
             [&] { return ApplicationPortOpen(s); }, [&] { return Given(block); });
}

int Session::WriteParameterBlock(const unsigned char* block) {
  LibraryState& s = Record();
  return Run("VUZA_WritePara", [&] { return ops::WriteParameterBlock(s, block); },
             [&] { return ApplicationPortOpen(s); }, [&] { return Given(block); });
}

int Session::JumpToBootLoader() {
  LibraryState& s = Record();
  return Run("KVBOOT_Jump", [&] { return ops::JumpToBootLoader(s); }, [&] { return ApplicationPortOpen(s); });
}

// --- boot connection ------------------------------------------------------

int Session::OpenBootConnection(int portNumber, int baud, int processorCode) {
  LibraryState& s = Record();
  return Run(
      "KVBOOT_Init",
      [&] {
        afterPageRead_ = false;
        return ops::OpenBootConnection(s, s, portNumber, baud, processorCode, settings_.pacing);
      },
      [&] { return BootClosed(s); }, [&] { return IsPortNumber(portNumber) ? 0 : ERR_PORT; },
      [&] { return ProcessorCode(processorCode); });
}

int Session::SetProcessor(int processorCode) {
  LibraryState& s = Record();
  return Run(
      "KVBOOT_SetDev",
      [&] {
        afterPageRead_ = false;
        return ops::SetProcessor(s, processorCode);
      },
      [&] { return BootOpen(s); }, [&] { return ProcessorCode(processorCode); });
}

int Session::ReadVersion(char* text) {
  LibraryState& s = Record();
  return Run(
      "KVBOOT_Vers",
      [&] {
        afterPageRead_ = false;
        return ops::ReadVersion(s, text);
      },
      [&] { return BootOpen(s); }, [&] { return Given(text); });
}

int Session::CheckId() {
  LibraryState& s = Record();
  return Run(
      "KVBOOT_IDcheck",
      [&] {
        afterPageRead_ = false;
        return ops::CheckId(s);
      },
      [&] { return BootOpen(s); });
}

int Session::Reset() {
  LibraryState& s = Record();
  return Run(
      "KVBOOT_Reset",
      [&] {
        afterPageRead_ = false;
        return ops::ResetDevice(s);
      },
      [&] { return BootOpen(s); });
}

int Session::StateWord(short* flags) {
  LibraryState& s = Record();
  return Run(
      "KVBOOT_State",
      [&] {
        *flags = static_cast<short>(s.stateFlags);
        return 0;
      },
      [&] { return ImageLoaded(s); }, [&] { return Given(flags); });
}

// --- image ----------------------------------------------------------------

// A NULL path is a file that cannot be opened: the load fails as for any
// such file.
int Session::LoadFile(const char* path, int format, LoadReport* report) {
  LibraryState& s = Record();
  return Run(
      "KVBOOT_ReadFile",
      [&] {
        const LoadReport loaded = LoadImageFile(s, path, format);
        if (report != nullptr) *report = loaded;
        return loaded.status;
      },
      [&] { return BootOpen(s); });
}

int Session::LoadImage(const FirmwareImage& image) {
  LibraryState& s = Record();
  return Run("LoadImage", [&] { return quillon::LoadImage(s, image); }, [&] { return BootOpen(s); });
}

int Session::ProgramLength(int* length) {
  LibraryState& s = Record();
  return Run(
      "KVBOOT_ProgLength",
      [&] {
        *length = static_cast<int>(s.programLength);
        return 0;
      },
      [&] { return ImageLoaded(s); }, [&] { return Given(length); });
}

int Session::RangeListing(char* text) {
  LibraryState& s = Record();
  return Run(
      "KVBOOT_AdrArea",
      [&] {
        WriteRangeListing(s, text);
        return 0;
      },
      [&] { return ImageLoaded(s); }, [&] { return Given(text); });
}

int Session::RangeListingSize(int* size) {
  LibraryState& s = Record();
  return Run(
      "KVBOOT_BufLenAdr",
      [&] {
        *size = quillon::RangeListingSize(s);
        return 0;
      },
      [&] { return ImageLoaded(s); }, [&] { return Given(size); });
}

int Session::BlockMask(short* mask) {
  LibraryState& s = Record();
  return Run(
      "KVBOOT_BlkBel",
      [&] {
        *mask = static_cast<short>(s.blockMask);
        return 0;
      },
      [&] { return Given(mask); });
}

// --- flash operations -----------------------------------------------------

int Session::Erase() {
  LibraryState& s = Record();
  return Run(
      "KVBOOT_Erase",
      [&] {
        afterPageRead_ = false;
        return ops::EraseBlocks(s, s);
      },
      [&] { return FlashGate(s); });
}

int Session::Program() {
  LibraryState& s = Record();
  return Run(
      "KVBOOT_Program",
      [&] {
        afterPageRead_ = false;
        return ops::ProgramPages(s, s);
      },
      [&] { return FlashGate(s); });
}

int Session::Read() {
  LibraryState& s = Record();
  return Run(
      "KVBOOT_Read",
      [&] {
        afterPageRead_ = false;
        return ops::ReadPages(s, s);
      },
      [&] { return FlashGate(s); });
}

int Session::Verify() {
  LibraryState& s = Record();
  return Run(
      "KVBOOT_Verify",
      [&] {
        afterPageRead_ = false;
        return ops::VerifyRanges(s, s);
      },
      [&] { return FlashGate(s); });
}

int Session::EraseProgramVerify() {
  LibraryState& s = Record();
  return Run(
      "KVBOOT_ErPrVer",
      [&] {
        afterPageRead_ = false;
        if (const int result = ops::EraseBlocks(s, s)) return result;
        if (const int result = ops::ProgramPages(s, s)) return result;
        return ops::VerifyRanges(s, s);
      },
      [&] { return FlashGate(s); });
}

int Session::EraseBlocks(BlockSet blocks) {
  LibraryState& s = Record();
  return Run(
      "EraseBlocks",
      [&] {
        afterPageRead_ = false;
        if (blocks.none()) return 0;
        return ops::EraseBlocksIn(s, s, static_cast<std::uint16_t>(blocks.to_ulong()));
      },
      [&] { return FlashGate(s); }, [&] { return ImageBlocks(s, blocks); });
}

int Session::ProgramBlocks(BlockSet blocks) {
  LibraryState& s = Record();
  return Run(
      "ProgramBlocks",
      [&] {
        afterPageRead_ = false;
        if (blocks.none()) return 0;
        return ops::ProgramPagesIn(s, s, static_cast<std::uint16_t>(blocks.to_ulong()));
      },
      [&] { return FlashGate(s); }, [&] { return ImageBlocks(s, blocks); });
}

// --- the flash whatever image is loaded -----------------------------------

int Session::ReadFlashPage(std::uint32_t page, std::uint8_t* destination) {
  LibraryState& s = Record();
  return Run(
      "ReadFlashPage",
      [&] {
        const int status = afterPageRead_ ? ops::ReadNextFlashPage(s, page, destination)
                                          : ops::ReadFlashPage(s, page, destination);
        afterPageRead_ = status == 0;
        return status;
      },
      [&] { return BootOpen(s); }, [&] { return IdPassed(s); }, [&] { return Given(destination); },
      [&] { return FlashPage(page); });
}

int Session::EraseBlockHolding(std::uint32_t address) {
  LibraryState& s = Record();
  return Run(
      "EraseBlockHolding",
      [&] {
        afterPageRead_ = false;
        return ops::EraseBlockHolding(s, address);
      },
      [&] { return BootOpen(s); }, [&] { return IdPassed(s); });
}

}  // namespace quillon
