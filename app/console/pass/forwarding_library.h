// The bases of the decorators of the console's library calls: every call
// goes to the library it wraps, and a decorator overrides only the calls it
// changes. ForwardingCalls decorates the run's calls (SessionCalls: what a
// pass makes), ForwardingLibrary the console's whole library (the parameter
// block's calls and the session's settings too).
#pragma once

#include "device_library.h"

namespace vintrax::console {

template <class Interface>
class ForwardingCalls : public Interface {
 public:
  explicit ForwardingCalls(Interface& inner) : inner_(inner) {}

  int InitFix(int* foundPort, int portNumber, int baud) override { return inner_.InitFix(foundPort, portNumber, baud); }
  int Jump() override { return inner_.Jump(); }
  int Close() override { return inner_.Close(); }
  int Init(int portNumber, int baud, int processorCode) override { return inner_.Init(portNumber, baud, processorCode); }
  int Vers(char* text) override { return inner_.Vers(text); }
  int IdCheck() override { return inner_.IdCheck(); }
  int ReadFile(const char* path, int format) override { return inner_.ReadFile(path, format); }
  int ProgLength(int* length) override { return inner_.ProgLength(length); }
  int Erase() override { return inner_.Erase(); }
  int Program() override { return inner_.Program(); }
  int Verify() override { return inner_.Verify(); }
  int Reset() override { return inner_.Reset(); }
  int LoadImage(const quillon::FirmwareImage& image) override { return inner_.LoadImage(image); }
  int ReadPage(std::uint32_t page, std::uint8_t* destination) override { return inner_.ReadPage(page, destination); }
  int EraseBlockHolding(std::uint32_t address) override { return inner_.EraseBlockHolding(address); }
  int EraseBlocks(std::uint16_t mask) override { return inner_.EraseBlocks(mask); }
  int ProgramBlocks(std::uint16_t mask) override { return inner_.ProgramBlocks(mask); }

 protected:
  Interface& inner_;
};

using ForwardingSessionCalls = ForwardingCalls<SessionCalls>;

class ForwardingLibrary : public ForwardingCalls<DeviceLibrary> {
 public:
  explicit ForwardingLibrary(DeviceLibrary& inner) : ForwardingCalls<DeviceLibrary>(inner) {}

  int ReadPara(unsigned char* block) override { return inner_.ReadPara(block); }
  int WritePara(const unsigned char* block) override { return inner_.WritePara(block); }
  void SetPacing(RunPacing pacing) override { inner_.SetPacing(pacing); }
  void SetTraceFile(const std::string& path) override { inner_.SetTraceFile(path); }
  void SetPortPath(quillon::PortPathFunction portPath) override { inner_.SetPortPath(std::move(portPath)); }
};

}  // namespace vintrax::console
