/*
 * Closing an open port also ends the boot connection's bookkeeping, and opening one closes the old
 * first.
 */
#include "link_state.h"

namespace quillon {

void ClosePort(LinkState& link, bool discard) {
  if (link.port == kNoPort) return;
  SetFlag(link, kStateBootOpen, false);
  link.owedEcho = 0;
  link.overdueEcho = 0;
  link.deviceSilent = false;
  SerialClose(link, discard);
}

bool OpenPort(LinkState& link, int portNumber, int baud, PortSettings settings) {
  // A failed open has still ended the old connection.
  ClosePort(link, true);
  return SerialOpen(link, portNumber, baud, settings);
}

}  // namespace quillon
