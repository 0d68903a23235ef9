// The base of the decorators of the run's library calls: every call goes to
// the library it wraps, and a decorator overrides only the calls it changes.
#pragma once

#include "programming_run.h"

namespace vintrax::console {

class ForwardingLibrary : public RunLibrary {
 public:
  explicit ForwardingLibrary(RunLibrary& inner) : inner_(inner) {}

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

 protected:
  RunLibrary& inner_;
};

}  // namespace vintrax::console
