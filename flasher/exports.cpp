// The 22 exports: a thin face over the process's one session. Each forwards
// to the session operation that is its body (same gates, checks, pauses and
// codes; quillon_session.h), after handing the session the environment's
// settings as values where the export read them before: the trace file
// (QUILLON_TRACE) at each export that opens a port, the pacing
// (QUILLON_PACING) at KVBOOT_Init. The device path of a port number is
// PortDevicePath's, read at each open, the session's default.
#include "Quillon.h"
#include "environment.h"
#include "export_face.h"
#include "line_trace.h"
#include "pacing_setting.h"

using namespace quillon;

namespace quillon {

namespace {

// Static storage that is zero when the library is loaded; the session is
// built in it by the initialiser below and never destroyed, so that no
// destructor at exit reaches a platform that is already gone.
union FaceStorage {
  FaceStorage() : session() {}
  ~FaceStorage() {}
  Session session;
};
FaceStorage face;

}  // namespace

Session& ExportSession() { return face.session; }

}  // namespace quillon

namespace {

Session& Face() { return face.session; }

// The export is about to open a port: the trace file the setting names now.
Session& Opening() {
  try {
    Face().SetTraceFile(EnvironmentSetting(kTraceVariable).value_or(std::string()));
  } catch (...) {
    // No room for the path: the port is not traced, as for a file that
    // cannot be opened.
    Face().SetTraceFile({});
  }
  return Face();
}

}  // namespace

extern "C" {

// --- device application channel ------------------------------------------

int VUZA_Init(int* foundPort, int portNumber) { return Opening().Probe(foundPort, portNumber); }

int VUZA_InitFix(int* foundPort, int portNumber, int baud) {
  return Opening().ProbeAtRate(foundPort, portNumber, baud);
}

int VUZA_Close(void) { return Face().CloseApplicationPort(); }

int VUZA_ReadPara(unsigned char* block) { return Face().ReadParameterBlock(block); }

int VUZA_WritePara(const unsigned char* block) { return Face().WriteParameterBlock(block); }

int KVBOOT_Jump(void) { return Face().JumpToBootLoader(); }

// --- boot connection ------------------------------------------------------

int KVBOOT_Init(int portNumber, int baud, int processorCode) {
  Session& session = Opening();
  session.SetPacing(PacingSetting());
  return session.OpenBootConnection(portNumber, baud, processorCode);
}

int KVBOOT_SetDev(int processorCode) { return Face().SetProcessor(processorCode); }

int KVBOOT_Vers(char* text) { return Face().ReadVersion(text); }

int KVBOOT_IDcheck(void) { return Face().CheckId(); }

int KVBOOT_Reset(void) { return Face().Reset(); }

int KVBOOT_State(short* flags) { return Face().StateWord(flags); }

// --- image ----------------------------------------------------------------

int KVBOOT_ReadFile(const char* path, int format) { return Face().LoadFile(path, format); }

int KVBOOT_ProgLength(int* length) { return Face().ProgramLength(length); }

int KVBOOT_AdrArea(char* text) { return Face().RangeListing(text); }

int KVBOOT_BufLenAdr(int* size) { return Face().RangeListingSize(size); }

int KVBOOT_BlkBel(short* mask) { return Face().BlockMask(mask); }

// --- flash operations -----------------------------------------------------

int KVBOOT_Erase(void) { return Face().Erase(); }

int KVBOOT_Program(void) { return Face().Program(); }

int KVBOOT_Read(void) { return Face().Read(); }

int KVBOOT_Verify(void) { return Face().Verify(); }

int KVBOOT_ErPrVer(void) { return Face().EraseProgramVerify(); }

}  // extern "C"
