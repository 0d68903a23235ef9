/*
 * Records why an open was refused, for the platform constructors to call before returning early.
 */
#include "firmware_file.h"

#include "Quillon.h"

namespace quillon {

void FirmwareFile::Refuse(LoadCause cause, int systemError, std::uint64_t size) {
  refusal_.status = ERR_FILE;
  refusal_.cause = cause;
  refusal_.systemError = systemError;
  refusal_.fileSize = size;
}

}  // namespace quillon
