/*
 * Reads and clears the boot loader's status over the serial line. Sending goes through one helper
 * that purges first and gives up if the purge fails; waiting repeats the status read until the
 * device is ready, silent or out of time.
 */
#include "boot_protocol.h"

#include "Quillon.h"
#include "library_state.h"
#include "link_timing.h"
#include "serial_port.h"

namespace quillon {

int BootReadStatus() {
  if (!PurgeAndSend(&kCmdReadStatus, 1)) return kNoStatus;
  std::uint8_t status[2];
  // Both bytes must arrive before the state changes, so a short answer keeps the earlier status.
  if (SerialRead(status, 2) < 2) return kNoStatus;
  State().statusByte1 = status[0];
  State().statusByte2 = status[1];
  return status[0];
}

bool BootWaitReady() {
  const std::uint32_t start = NowMs();
  for (;;) {
    const int status = BootReadStatus();
    if (status == kNoStatus) return false;  // no answer is no verdict
    if ((status & kStatusReady) != 0) return true;
    if (NowMs() - start >= kReadyWaitLimitMs) return false;
  }
}

int BootClearStatus() {
  if (!PurgeAndSend(&kCmdClearStatus, 1)) return ERR_FAILED;
  PauseMs(10);
  return 0;
}

bool PurgeAndSend(const std::uint8_t* bytes, std::size_t n) {
  if (!SerialPurge()) return false;
  SerialWrite(bytes, n);
  return true;
}

}  // namespace quillon
