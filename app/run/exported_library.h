// The run's library calls bound to the library's exports, as a base that a
// front end's wider interface can take as it is (ExportCalls<DeviceLibrary>)
// instead of forwarding to a second object. Include it only where the
// library's header is on the include path.
#pragma once

#include "Quillon.h"
#include "programming_run.h"

namespace vintrax {

template <class Interface>
class ExportCalls : public Interface {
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

}  // namespace vintrax
