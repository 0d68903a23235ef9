// The 22 exports: each tests its preconditions in the tabled order, returns the
// matching code without changing anything when one fails, and otherwise runs
// its body. Each names itself for the trace of the line while it runs.
#include "Quillon.h"
#include "library_state.h"
#include "operations.h"
#include "trace_scope.h"

using namespace quillon;

namespace {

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

}  // namespace

extern "C" {

// --- device application channel ------------------------------------------

int VUZA_Init(int* foundPort, int portNumber) {
  const TraceCall call(__func__);
  return ops::ProbeDevice(foundPort, portNumber, 0, false);
}

int VUZA_InitFix(int* foundPort, int portNumber, int baud) {
  const TraceCall call(__func__);
  return ops::ProbeDevice(foundPort, portNumber, baud, true);
}

int VUZA_Close(void) {
  const TraceCall call(__func__);
  if (State().portOpen == 0) return ERR_FAILED;
  return ops::CloseApplicationPort();
}

int VUZA_ReadPara(unsigned char* block) {
  const TraceCall call(__func__);
  if (State().portOpen == 0) return ERR_NOT_OPEN;
  return ops::ReadParameterBlock(block);
}

int VUZA_WritePara(const unsigned char* block) {
  const TraceCall call(__func__);
  if (State().portOpen == 0) return ERR_NOT_OPEN;
  return ops::WriteParameterBlock(block);
}

int KVBOOT_Jump(void) {
  const TraceCall call(__func__);
  if (State().portOpen == 0) return ERR_NOT_OPEN;
  return ops::JumpToBootLoader();
}

// --- boot connection ------------------------------------------------------

int KVBOOT_Init(int portNumber, int baud, int processorCode) {
  const TraceCall call(__func__);
  if (HasFlag(kStateBootOpen)) return ERR_BOOT_OPEN;
  return ops::OpenBootConnection(portNumber, baud, processorCode);
}

int KVBOOT_SetDev(int processorCode) {
  const TraceCall call(__func__);
  if (!HasFlag(kStateBootOpen)) return ERR_NO_BOOT;
  return ops::SetProcessor(processorCode);
}

int KVBOOT_Vers(char* text) {
  const TraceCall call(__func__);
  if (!HasFlag(kStateBootOpen)) return ERR_NO_BOOT;
  return ops::ReadVersion(text);
}

int KVBOOT_IDcheck(void) {
  const TraceCall call(__func__);
  if (!HasFlag(kStateBootOpen)) return ERR_NO_BOOT;
  return ops::CheckId();
}

int KVBOOT_Reset(void) {
  const TraceCall call(__func__);
  if (!HasFlag(kStateBootOpen)) return ERR_NO_BOOT;
  return ops::ResetDevice();
}

int KVBOOT_State(short* flags) {
  const TraceCall call(__func__);
  if (!HasFlag(kStateImageLoaded)) return ERR_NO_IMAGE;
  *flags = static_cast<short>(State().stateFlags);
  return 0;
}

// --- image ----------------------------------------------------------------

int KVBOOT_ReadFile(const char* path, int format) {
  const TraceCall call(__func__);
  if (!HasFlag(kStateBootOpen)) return ERR_NO_BOOT;
  return ops::LoadImageFile(path, format).status;
}

int KVBOOT_ProgLength(int* length) {
  const TraceCall call(__func__);
  if (!HasFlag(kStateImageLoaded)) return ERR_NO_IMAGE;
  *length = static_cast<int>(State().programLength);
  return 0;
}

int KVBOOT_AdrArea(char* text) {
  const TraceCall call(__func__);
  if (!HasFlag(kStateImageLoaded)) return ERR_NO_IMAGE;
  return ops::WriteRangeListing(text);
}

int KVBOOT_BufLenAdr(int* size) {
  const TraceCall call(__func__);
  if (!HasFlag(kStateImageLoaded)) return ERR_NO_IMAGE;
  *size = ops::RangeListingSize();
  return 0;
}

int KVBOOT_BlkBel(short* mask) {
  const TraceCall call(__func__);
  *mask = static_cast<short>(State().blockMask);
  return 0;
}

// --- flash operations -----------------------------------------------------

int KVBOOT_Erase(void) {
  const TraceCall call(__func__);
  if (int gate = FlashGate()) return gate;
  return ops::EraseBlocks();
}

int KVBOOT_Program(void) {
  const TraceCall call(__func__);
  if (int gate = FlashGate()) return gate;
  return ops::ProgramPages();
}

int KVBOOT_Read(void) {
  const TraceCall call(__func__);
  if (int gate = FlashGate()) return gate;
  return ops::ReadPages();
}

int KVBOOT_Verify(void) {
  const TraceCall call(__func__);
  if (int gate = FlashGate()) return gate;
  return ops::VerifyRanges();
}

int KVBOOT_ErPrVer(void) {
  const TraceCall call(__func__);
  if (int gate = FlashGate()) return gate;
  if (int result = ops::EraseBlocks()) return result;
  if (int result = ops::ProgramPages()) return result;
  return ops::VerifyRanges();
}

}  // extern "C"
