// The 22 exports: each tests its preconditions in the tabled order, returns the
// matching code without changing anything when one fails, and otherwise runs
// its body. Each names itself for the trace of the line while it runs.
#include "Quillon.h"
#include "library_state.h"
#include "operations.h"
#include "trace_scope.h"

using namespace quillon;

namespace {

// Preconditions. Each returns 0 when it holds, or the export's code.
int Always() { return 0; }
int ApplicationPortOpen() { return State().portOpen != 0 ? 0 : ERR_NOT_OPEN; }
int BootOpen() { return HasFlag(kStateBootOpen) ? 0 : ERR_NO_BOOT; }
int BootClosed() { return HasFlag(kStateBootOpen) ? ERR_BOOT_OPEN : 0; }
int ImageLoaded() { return HasFlag(kStateImageLoaded) ? 0 : ERR_NO_IMAGE; }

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

// Runs the export `name`: named for the trace while it runs, `gate`'s code
// when that refuses, otherwise what `body` returns.
template <typename Gate, typename Body>
int Run(const char* name, Gate gate, Body body) {
  const TraceCall call(name);
  if (const int refused = gate()) return refused;
  return body();
}

}  // namespace

extern "C" {

// --- device application channel ------------------------------------------

int VUZA_Init(int* foundPort, int portNumber) {
  return Run(__func__, Always, [&] { return ops::ProbeDevice(foundPort, portNumber, 0, false); });
}

int VUZA_InitFix(int* foundPort, int portNumber, int baud) {
  return Run(__func__, Always, [&] { return ops::ProbeDevice(foundPort, portNumber, baud, true); });
}

int VUZA_Close(void) {
  const auto portOpen = [] { return State().portOpen != 0 ? 0 : ERR_FAILED; };
  return Run(__func__, portOpen, ops::CloseApplicationPort);
}

int VUZA_ReadPara(unsigned char* block) {
  return Run(__func__, ApplicationPortOpen, [&] { return ops::ReadParameterBlock(block); });
}

int VUZA_WritePara(const unsigned char* block) {
  return Run(__func__, ApplicationPortOpen, [&] { return ops::WriteParameterBlock(block); });
}

int KVBOOT_Jump(void) { return Run(__func__, ApplicationPortOpen, ops::JumpToBootLoader); }

// --- boot connection ------------------------------------------------------

int KVBOOT_Init(int portNumber, int baud, int processorCode) {
  return Run(__func__, BootClosed, [&] { return ops::OpenBootConnection(portNumber, baud, processorCode); });
}

int KVBOOT_SetDev(int processorCode) {
  return Run(__func__, BootOpen, [&] { return ops::SetProcessor(processorCode); });
}

int KVBOOT_Vers(char* text) {
  return Run(__func__, BootOpen, [&] { return ops::ReadVersion(text); });
}

int KVBOOT_IDcheck(void) { return Run(__func__, BootOpen, ops::CheckId); }

int KVBOOT_Reset(void) { return Run(__func__, BootOpen, ops::ResetDevice); }

int KVBOOT_State(short* flags) {
  return Run(__func__, ImageLoaded, [&] {
    *flags = static_cast<short>(State().stateFlags);
    return 0;
  });
}

// --- image ----------------------------------------------------------------

int KVBOOT_ReadFile(const char* path, int format) {
  return Run(__func__, BootOpen, [&] { return ops::LoadImageFile(path, format).status; });
}

int KVBOOT_ProgLength(int* length) {
  return Run(__func__, ImageLoaded, [&] {
    *length = static_cast<int>(State().programLength);
    return 0;
  });
}

int KVBOOT_AdrArea(char* text) {
  return Run(__func__, ImageLoaded, [&] { return ops::WriteRangeListing(text); });
}

int KVBOOT_BufLenAdr(int* size) {
  return Run(__func__, ImageLoaded, [&] {
    *size = ops::RangeListingSize();
    return 0;
  });
}

int KVBOOT_BlkBel(short* mask) {
  return Run(__func__, Always, [&] {
    *mask = static_cast<short>(State().blockMask);
    return 0;
  });
}

// --- flash operations -----------------------------------------------------

int KVBOOT_Erase(void) { return Run(__func__, FlashGate, ops::EraseBlocks); }

int KVBOOT_Program(void) { return Run(__func__, FlashGate, ops::ProgramPages); }

int KVBOOT_Read(void) { return Run(__func__, FlashGate, ops::ReadPages); }

int KVBOOT_Verify(void) { return Run(__func__, FlashGate, ops::VerifyRanges); }

int KVBOOT_ErPrVer(void) {
  return Run(__func__, FlashGate, [] {
    if (const int result = ops::EraseBlocks()) return result;
    if (const int result = ops::ProgramPages()) return result;
    return ops::VerifyRanges();
  });
}

}  // extern "C"
