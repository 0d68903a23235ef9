// The run's library calls once the user has interrupted the pass: nothing
// new is started with the device. The boot-entry command is no longer sent,
// and a boot connection is opened only when that command went out before the
// interrupt (the device then sits in its boot loader, and only a connection
// can reset it: the library lets the synchronisation finish and keeps the
// reset). No page is read and no block erased after it: between two of
// them is the stop's safe point. Every other call goes through, so that the
// pass ends as a failed one does.
#pragma once

#include <functional>

#include "forwarding_library.h"

namespace vintrax::console {

class StoppingLibrary final : public ForwardingSessionCalls {
 public:
  // `interrupted` tells whether the user has interrupted the pass.
  StoppingLibrary(SessionCalls& inner, std::function<bool()> interrupted)
      : ForwardingSessionCalls(inner), interrupted_(std::move(interrupted)) {}

  int Jump() override;
  int Init(int portNumber, int baud, int processorCode) override;
  int Reset() override;
  // Between two pages or two blocks: the stop's safe point.
  int ReadPage(std::uint32_t page, std::uint8_t* destination) override;
  int EraseBlockHolding(std::uint32_t address) override;

  // The device was told to enter its boot loader.
  bool BootEntrySent() const { return bootEntrySent_; }
  // A boot connection was opened: the device runs its boot loader.
  bool Connected() const { return connected_; }
  // KVBOOT_Reset was called, and what it returned.
  bool ResetCalled() const { return resetCalled_; }
  int ResetStatus() const { return resetStatus_; }

 private:
  std::function<bool()> interrupted_;
  bool bootEntrySent_ = false;
  bool connected_ = false;
  bool resetCalled_ = false;
  int resetStatus_ = 0;
};

}  // namespace vintrax::console
