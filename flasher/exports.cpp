// The 22 exports. Each first tests the state of the library (its gates, in
// the tabled order), then its arguments, and returns the matching code
// without changing anything when one fails; otherwise it runs its body. Each
// names itself for the trace of the line while it runs. Quillon.h tables
// every refusal.
#include "Quillon.h"
#include "image.h"
#include "library_state.h"
#include "operations.h"
#include "port_names.h"
#include "processor_table.h"
#include "trace_scope.h"

using namespace quillon;

static_assert(QUILLON_HIGHEST_PORT == kHighestPort, "the header names the library's highest port number");

namespace {

// The parts of the one record that the bodies work on.
LinkState& Link() { return State(); }
LibraryImage& Image() { return State(); }

// --- gates: the state of the library --------------------------------------
// Each returns 0 when it holds, or the export's code.

int BootOpen() { return HasFlag(kStateBootOpen) ? 0 : ERR_NO_BOOT; }
int BootClosed() { return HasFlag(kStateBootOpen) ? ERR_BOOT_OPEN : 0; }
int ImageLoaded() { return HasFlag(kStateImageLoaded) ? 0 : ERR_NO_IMAGE; }

// The device application's commands need a port opened by a probe. The port
// of a boot connection is no such port: its bytes would reach the boot
// loader, which would take them for commands of its own.
int ApplicationPortOpen() {
  if (State().portOpen == 0) return ERR_NOT_OPEN;
  return HasFlag(kStateBootOpen) ? ERR_BOOT_OPEN : 0;
}

// Gate of the five flash operations: ID check, then image, then connection.
// An image placed for another processor definition than the one in force is
// no image for them: its pages and blocks would land elsewhere in the flash.
int FlashGate() {
  if (!HasFlag(kStateIdOk)) return ERR_NO_ID;
  if (!HasFlag(kStateImageLoaded)) return ERR_NO_IMAGE;
  if (State().imageProcessor != State().processor) return ERR_NO_IMAGE;
  if (!HasFlag(kStateBootOpen)) return ERR_NO_BOOT;
  return 0;
}

// --- arguments -------------------------------------------------------------

// A pointer the export writes to or reads from.
int Given(const void* pointer) { return pointer != nullptr ? 0 : ERR_FAILED; }

bool IsPortNumber(int portNumber) { return portNumber >= 1 && portNumber <= kHighestPort; }

// The probe's port (0 scans) and rate (0 tries the candidate rates).
int ProbeArguments(int portNumber, int baud) {
  return (portNumber == 0 || IsPortNumber(portNumber)) && baud >= 0 ? 0 : ERR_NOT_OPEN;
}

// The whole value counts: 65539 is no code 3.
int ProcessorCode(int code) { return FindProcessor(code) != nullptr ? 0 : ERR_PROCESSOR; }

// Runs the export `name`: named for the trace while it runs; the code of
// the first of `checks` that refuses (each runs only while none before it
// has), otherwise what `body` returns.
template <typename Body, typename... Checks>
int Run(const char* name, Body body, Checks... checks) {
  const TraceCall call(name);
  int refused = 0;
  ((refused = refused != 0 ? refused : checks()), ...);
  return refused != 0 ? refused : body();
}

// A probe: the found port holds the port on success and 0 after any
// failure, a refusal included.
int Probe(const char* name, int* foundPort, int portNumber, int baud, bool latchFixedBaud) {
  const int result = Run(
      name, [&] { return ops::ProbeDevice(Link(), foundPort, portNumber, baud, latchFixedBaud); }, BootClosed,
      [&] { return Given(foundPort); }, [&] { return ProbeArguments(portNumber, baud); });
  if (result != 0 && foundPort != nullptr) *foundPort = 0;
  return result;
}

}  // namespace

extern "C" {

// --- device application channel ------------------------------------------

int VUZA_Init(int* foundPort, int portNumber) { return Probe(__func__, foundPort, portNumber, 0, false); }

int VUZA_InitFix(int* foundPort, int portNumber, int baud) {
  return Probe(__func__, foundPort, portNumber, baud, true);
}

int VUZA_Close(void) {
  const auto portOpen = [] { return State().portOpen != 0 ? 0 : ERR_FAILED; };
  return Run(__func__, [] { return ops::CloseApplicationPort(Link()); }, portOpen);
}

int VUZA_ReadPara(unsigned char* block) {
  return Run(__func__, [&] { return ops::ReadParameterBlock(Link(), block); }, ApplicationPortOpen,
             [&] { return Given(block); });
}

int VUZA_WritePara(const unsigned char* block) {
  return Run(__func__, [&] { return ops::WriteParameterBlock(Link(), block); }, ApplicationPortOpen,
             [&] { return Given(block); });
}

int KVBOOT_Jump(void) {
  return Run(__func__, [] { return ops::JumpToBootLoader(Link()); }, ApplicationPortOpen);
}

// --- boot connection ------------------------------------------------------

int KVBOOT_Init(int portNumber, int baud, int processorCode) {
  return Run(
      __func__, [&] { return ops::OpenBootConnection(Link(), Image(), portNumber, baud, processorCode); }, BootClosed,
      [&] { return IsPortNumber(portNumber) ? 0 : ERR_PORT; }, [&] { return ProcessorCode(processorCode); });
}

int KVBOOT_SetDev(int processorCode) {
  return Run(__func__, [&] { return ops::SetProcessor(Link(), processorCode); }, BootOpen,
             [&] { return ProcessorCode(processorCode); });
}

int KVBOOT_Vers(char* text) {
  return Run(__func__, [&] { return ops::ReadVersion(Link(), text); }, BootOpen, [&] { return Given(text); });
}

int KVBOOT_IDcheck(void) {
  return Run(__func__, [] { return ops::CheckId(Link()); }, BootOpen);
}

int KVBOOT_Reset(void) {
  return Run(__func__, [] { return ops::ResetDevice(Link()); }, BootOpen);
}

int KVBOOT_State(short* flags) {
  return Run(
      __func__,
      [&] {
        *flags = static_cast<short>(State().stateFlags);
        return 0;
      },
      ImageLoaded, [&] { return Given(flags); });
}

// --- image ----------------------------------------------------------------

// A NULL path is a file that cannot be opened: the load fails as for any
// such file.
int KVBOOT_ReadFile(const char* path, int format) {
  return Run(__func__, [&] { return LoadImageFile(State(), path, format).status; }, BootOpen);
}

int KVBOOT_ProgLength(int* length) {
  return Run(
      __func__,
      [&] {
        *length = static_cast<int>(State().programLength);
        return 0;
      },
      ImageLoaded, [&] { return Given(length); });
}

int KVBOOT_AdrArea(char* text) {
  return Run(
      __func__,
      [&] {
        WriteRangeListing(Image(), text);
        return 0;
      },
      ImageLoaded, [&] { return Given(text); });
}

int KVBOOT_BufLenAdr(int* size) {
  return Run(
      __func__,
      [&] {
        *size = RangeListingSize(Image());
        return 0;
      },
      ImageLoaded, [&] { return Given(size); });
}

int KVBOOT_BlkBel(short* mask) {
  return Run(
      __func__,
      [&] {
        *mask = static_cast<short>(State().blockMask);
        return 0;
      },
      [&] { return Given(mask); });
}

// --- flash operations -----------------------------------------------------

int KVBOOT_Erase(void) {
  return Run(__func__, [] { return ops::EraseBlocks(Link(), Image()); }, FlashGate);
}

int KVBOOT_Program(void) {
  return Run(__func__, [] { return ops::ProgramPages(Link(), Image()); }, FlashGate);
}

int KVBOOT_Read(void) {
  return Run(__func__, [] { return ops::ReadPages(Link(), Image()); }, FlashGate);
}

int KVBOOT_Verify(void) {
  return Run(__func__, [] { return ops::VerifyRanges(Link(), Image()); }, FlashGate);
}

int KVBOOT_ErPrVer(void) {
  return Run(
      __func__,
      [] {
        if (const int result = ops::EraseBlocks(Link(), Image())) return result;
        if (const int result = ops::ProgramPages(Link(), Image())) return result;
        return ops::VerifyRanges(Link(), Image());
      },
      FlashGate);
}

}  // extern "C"
