// Bodies of the exports whose protocol is not written yet. Until then each
// reports the failure its caller would see from a device that does not take
// part, and changes nothing, so that callers can bind all exports already.
#include "Quillon.h"
#include "library_state.h"
#include "operations.h"

namespace quillon::ops {

int OpenBootConnection(int, int, int) { return ERR_PORT; }
int ReadVersion(char*) { return ERR_NO_VERSION; }
int CheckId() { return ERR_ID; }
int ResetDevice() { return ERR_COMM; }

int EraseBlocks() { return ERR_ERASE; }
int ProgramPages() { return ERR_PROGRAM; }
int ReadPages() { return ERR_COMM; }
int VerifyRanges() { return ERR_COMM; }

}  // namespace quillon::ops
