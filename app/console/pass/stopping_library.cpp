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
  return inner_.Init(portNumber, baud, processorCode);
}

int StoppingLibrary::Reset() {
  resetStatus_ = inner_.Reset();
  resetCalled_ = true;
  return resetStatus_;
}

}  // namespace vintrax::console
