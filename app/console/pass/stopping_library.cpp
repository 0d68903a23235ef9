#include "stopping_library.h"

#include "Quillon.h"

namespace vintrax::console {

int StoppingLibrary::Jump() {
  if (interrupted_()) return ERR_FAILED;
  bootEntrySent_ = true;  // whatever the answer: the command may have reached the device
  return inner_.Jump();
}

int StoppingLibrary::Init(int portNumber, int baud, int processorCode) {
  if (interrupted_() && !bootEntrySent_) return ERR_FAILED;
  const int status = inner_.Init(portNumber, baud, processorCode);
  if (status == 0) connected_ = true;
  return status;
}

int StoppingLibrary::Reset() {
  resetStatus_ = inner_.Reset();
  resetCalled_ = true;
  return resetStatus_;
}

int StoppingLibrary::ReadPage(std::uint32_t page, std::uint8_t* destination) {
  if (interrupted_()) return ERR_FAILED;
  return inner_.ReadPage(page, destination);
}

int StoppingLibrary::EraseBlockHolding(std::uint32_t address) {
  if (interrupted_()) return ERR_FAILED;  // none is left half erased by the console
  return inner_.EraseBlockHolding(address);
}

}  // namespace vintrax::console
