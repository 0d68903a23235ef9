// The run's library calls once the user has interrupted the pass: nothing
// new is started with the device. The boot-entry command is no longer sent,
// and a boot connection is opened only when that command went out before the
// interrupt (the device then sits in its boot loader, and only a connection
// can reset it: the library lets the synchronisation finish and keeps the
// reset). Every other call goes through, so that the pass ends as a failed
// one does.
#pragma once

#include <functional>

#include "programming_run.h"

namespace vintrax::console {

class StoppingLibrary final : public RunLibrary {
 public:
  // `interrupted` tells whether the user has interrupted the pass.
  StoppingLibrary(RunLibrary& inner, std::function<bool()> interrupted)
      : inner_(inner), interrupted_(std::move(interrupted)) {}

  int InitFix(int* foundPort, int portNumber, int baud) override { return inner_.InitFix(foundPort, portNumber, baud); }
  int Jump() override;
  int Close() override { return inner_.Close(); }
  int Init(int portNumber, int baud, int processorCode) override;
  int Vers(char* text) override { return inner_.Vers(text); }
  int IdCheck() override { return inner_.IdCheck(); }
  int ReadFile(const char* path, int format) override { return inner_.ReadFile(path, format); }
  int ProgLength(int* length) override { return inner_.ProgLength(length); }
  int Erase() override { return inner_.Erase(); }
  int Program() override { return inner_.Program(); }
  int Verify() override { return inner_.Verify(); }
  int Reset() override;

  // The device was told to enter its boot loader.
  bool BootEntrySent() const { return bootEntrySent_; }
  // KVBOOT_Reset was called, and what it returned.
  bool ResetCalled() const { return resetCalled_; }
  int ResetStatus() const { return resetStatus_; }

 private:
  RunLibrary& inner_;
  std::function<bool()> interrupted_;
  bool bootEntrySent_ = false;
  bool resetCalled_ = false;
  int resetStatus_ = 0;
};

}  // namespace vintrax::console
