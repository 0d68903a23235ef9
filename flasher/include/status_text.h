// The library's status codes in words: each code's name, and what it means
// when a given export returned it. Sizes and time-outs in the texts come
// from the library's own constants.
//
// Header-only and public: it needs nothing of the library's internals, so
// that a front end which links the shipped library through its 22 C exports
// alone has these texts without a new export.
#pragma once

#include <string>
#include <string_view>

#include "Quillon.h"
#include "link_limits.h"
#include "parameter_block.h"

namespace quillon {

// The status code's name ("ERR_ID"), or "success" for 0.
inline const char* StatusName(int status) {
  switch (status) {
    case 0: return "success";
    case ERR_FAILED: return "ERR_FAILED";
    case ERR_PORT: return "ERR_PORT";
    case ERR_PURGE: return "ERR_PURGE";
    case ERR_CHECKSUM: return "ERR_CHECKSUM";
    case ERR_NO_ANSWER: return "ERR_NO_ANSWER";
    case ERR_PROCESSOR: return "ERR_PROCESSOR";
    case ERR_NOT_OPEN: return "ERR_NOT_OPEN";
    case ERR_COMM: return "ERR_COMM";
    case ERR_WRITE: return "ERR_WRITE";
    case ERR_FILE: return "ERR_FILE";
    case ERR_NO_BOOT: return "ERR_NO_BOOT";
    case ERR_NO_ID: return "ERR_NO_ID";
    case ERR_BOOT_OPEN: return "ERR_BOOT_OPEN";
    case ERR_NO_VERSION: return "ERR_NO_VERSION";
    case ERR_ID: return "ERR_ID";
    case ERR_PROGRAM: return "ERR_PROGRAM";
    case ERR_READBACK: return "ERR_READBACK";
    case ERR_COMPARE: return "ERR_COMPARE";
    case ERR_NO_IMAGE: return "ERR_NO_IMAGE";
    case ERR_ERASE: return "ERR_ERASE";
    default: return "an unknown status";
  }
}

// What `status` means when the export `exportName` returned it.
inline std::string StatusMeaning(std::string_view exportName, int status) {
  using std::to_string;
  static constexpr char kOutOfStep[] =
      "the line's answers are out of step with the requests (a late echo of the speed command, or answers meant "
      "for earlier requests)";
  const auto is = [exportName](std::string_view name) { return exportName == name; };
  switch (status) {
    case 0: return "done";
    case ERR_FAILED:
      if (is("VUZA_Close")) return "no port was open";
      return "the serial port's queues could not be discarded, a stop was asked for, or a pointer argument was NULL";
    case ERR_PORT: return "the serial port could not be opened, configured or switched to another speed (missing, in use, or no serial device)";
    case ERR_PURGE: return "the serial port's queues could not be discarded during the synchronisation";
    case ERR_CHECKSUM:
      if (is("KVBOOT_ReadFile")) return "a record of the firmware file is malformed or fails its checksum";
      if (is("VUZA_ReadPara")) return "the parameter block the device sent fails its checksum";
      if (is("VUZA_WritePara")) {
        return "the parameter block fails its checksum (bytes " + to_string(kParameterBlockSize - 2) + "-" +
               to_string(kParameterBlockSize - 1) + " must hold the sum of bytes 0-" + to_string(kParameterBlockSize - 3) +
               ", low byte first); nothing was sent";
      }
      return "checksum mismatch";
    case ERR_NO_ANSWER:
      if (is("KVBOOT_Jump")) {
        return "the device's application did not acknowledge the boot-entry command within " +
               to_string(kBootEntryPauseMs) + " ms";
      }
      if (is("KVBOOT_Init")) return "the boot loader did not synchronise: no answer, a late one or a wrong one";
      if (is("VUZA_WritePara")) {
        return "the device's answer to the parameter block was no lone acknowledgement (0x06): it came before the "
               "block had gone out, or more bytes or another byte came; the block may or may not be stored";
      }
      return "the device did not answer its status reads (the library asks for up to " +
             to_string(kReadyWaitLimitMs / 1000) + " s): it stopped answering, or the line is gone";
    case ERR_PROCESSOR: return "the processor code is not one of 1 to 6";
    case ERR_NOT_OPEN:
      if (is("VUZA_InitFix") || is("VUZA_Init")) return "no device application answered the probe on the port";
      return "no port is open";
    case ERR_COMM:
      if (is("KVBOOT_Erase") || is("KVBOOT_Program")) return kOutOfStep;
      if (is("KVBOOT_Verify") || is("KVBOOT_Read") || is("KVBOOT_ErPrVer")) {
        return "a page could not be read back, or the flash differs from the file, or " + std::string(kOutOfStep);
      }
      if (is("KVBOOT_IDcheck")) {
        return "the device's status after the ID code could not be read: busy throughout, or " +
               std::string(kOutOfStep);
      }
      if (is("KVBOOT_Reset")) {
        return "the device did not report ready before the reset command (busy throughout, or " +
               std::string(kOutOfStep) + "), or the port's queues could not be discarded";
      }
      if (is("KVBOOT_Vers")) {
        return "the device's answer was missing, too short or wrong, or " + std::string(kOutOfStep);
      }
      if (is("VUZA_ReadPara")) {
        return "the device sent fewer than " + to_string(kParameterBlockSize) + " bytes within " +
               to_string(kReadParameterWindowMs) + " ms";
      }
      if (is("VUZA_WritePara")) return "the device refused the parameter block (it answered 0x15)";
      return "the device's answer was missing, too short or wrong";
    case ERR_WRITE:
      if (is("VUZA_WritePara")) {
        return "the device did not acknowledge the parameter block within " + to_string(kWriteParameterWindowMs) +
               " ms";
      }
      return "the command could not be written to the port";
    case ERR_FILE: return "the firmware file could not be opened or read to its end record, or it holds data outside the processor's flash";
    case ERR_NO_BOOT: return "no boot connection is open";
    case ERR_NO_ID: return "the ID check has not been passed";
    case ERR_BOOT_OPEN:
      if (is("KVBOOT_Init")) return "a boot connection is already open";
      return "a boot connection is open: the device's application cannot be reached until it ends";
    case ERR_NO_VERSION: return "the boot loader sent no version text";
    case ERR_ID:
      return "the device rejected the ID code (QUILLON_ID_CODE sets the " + to_string(2 * kIdCodeLength) +
             " hexadecimal digits of the device's code)";
    case ERR_PROGRAM:
      return "the device reported a program error for a page, or stayed busy for " +
             to_string(kReadyWaitLimitMs / 1000) + " s after it";
    case ERR_READBACK: return "a page could not be read back after programming";
    case ERR_COMPARE: return "a page read back after programming differs from the file";
    case ERR_NO_IMAGE: return "no firmware file is loaded";
    case ERR_ERASE:
      return "the device reported an erase error for a block (a locked or worn block), or stayed busy for " +
             to_string(kReadyWaitLimitMs / 1000) + " s after it";
    default: return "a status the library does not define";
  }
}

}  // namespace quillon
