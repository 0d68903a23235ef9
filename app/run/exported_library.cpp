// The run's library calls bound to the library's exports.
#include "Quillon.h"
#include "programming_run.h"

namespace vintrax {

namespace {

class Exports final : public RunLibrary {
 public:
  int InitFix(int* foundPort, int portNumber, int baud) override { return VUZA_InitFix(foundPort, portNumber, baud); }
  int Jump() override { return KVBOOT_Jump(); }
  int Close() override { return VUZA_Close(); }
  int Init(int portNumber, int baud, int processorCode) override { return KVBOOT_Init(portNumber, baud, processorCode); }
  int Vers(char* text) override { return KVBOOT_Vers(text); }
  int IdCheck() override { return KVBOOT_IDcheck(); }
  int ReadFile(const char* path, int format) override { return KVBOOT_ReadFile(path, format); }
  int ProgLength(int* length) override { return KVBOOT_ProgLength(length); }
  int Erase() override { return KVBOOT_Erase(); }
  int Program() override { return KVBOOT_Program(); }
  int Verify() override { return KVBOOT_Verify(); }
  int Reset() override { return KVBOOT_Reset(); }
};

}  // namespace

RunLibrary& ExportedLibrary() {
  static Exports exports;
  return exports;
}

int ProgrammingRun(const RunSettings& settings, RunOwner& owner) {
  return ProgrammingRun(settings, owner, ExportedLibrary(), SystemStepClock());
}

}  // namespace vintrax
