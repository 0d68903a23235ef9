#include "device_library.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>

#include "Quillon.h"
#include "exported_library.h"

namespace vintrax::console {

namespace {

class Exports final : public ExportCalls<DeviceLibrary> {
 public:
  int ReadPara(unsigned char* block) override { return VUZA_ReadPara(block); }
  int WritePara(const unsigned char* block) override { return VUZA_WritePara(block); }
};

// Program and Verify report from the step thread while the run's thread
// may write progress; one line at a time.
std::mutex traceMutex;

// `format` must hold exactly one %ld, as the value is passed as a long; text beyond 63 characters
// is cut off.
std::string Number(const char* format, long value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Calls whose failure the run does not judge, or judges apart (the reset).
bool CanFailThePass(LibraryCall call) {
  return call != LibraryCall::Reset && call != LibraryCall::Vers && call != LibraryCall::Close;
}

}  // namespace

// The object is created on the first call and shared by later ones.
DeviceLibrary& ExportedDeviceLibrary() {
  static Exports exports;
  return exports;
}

std::string StatusName(int status) {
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

std::string StatusMeaning(const std::string& exportName, int status) {
  const auto is = [&exportName](const char* name) { return exportName == name; };
  switch (status) {
    case 0: return "done";
    case ERR_FAILED:
      if (is("VUZA_Close")) return "no port was open";
      return "the serial port's queues could not be discarded";
    case ERR_PORT: return "the serial port could not be opened, configured or switched to another speed (missing, in use, or no serial device)";
    case ERR_PURGE: return "the serial port's queues could not be discarded during the synchronisation";
    case ERR_CHECKSUM:
      if (is("KVBOOT_ReadFile")) return "a record of the firmware file is malformed or fails its checksum";
      if (is("VUZA_ReadPara")) return "the parameter block the device sent fails its checksum";
      if (is("VUZA_WritePara")) return "the parameter block fails its checksum (bytes 1022-1023 must hold the sum of bytes 0-1021, low byte first); nothing was sent";
      return "checksum mismatch";
    case ERR_NO_ANSWER:
      if (is("KVBOOT_Jump")) return "the device's application did not acknowledge the boot-entry command within 100 ms";
      return "the boot loader did not synchronise: no answer, a late one or a wrong one";
    case ERR_PROCESSOR: return "the processor code is not one of 1 to 6";
    case ERR_NOT_OPEN:
      if (is("VUZA_InitFix") || is("VUZA_Init")) return "no device application answered the probe on the port";
      return "no port is open";
    case ERR_COMM:
      if (is("KVBOOT_Verify")) return "a page could not be read back, or the flash differs from the file";
      if (is("KVBOOT_IDcheck")) return "the device's status after the ID code could not be read";
      if (is("KVBOOT_Reset")) return "the port's queues could not be discarded before the reset command";
      if (is("VUZA_ReadPara")) return "the device sent fewer than 1024 bytes within 500 ms";
      if (is("VUZA_WritePara")) return "the device answered the block with something other than its acknowledgement";
      return "the device's answer was missing, too short or wrong";
    case ERR_WRITE:
      if (is("VUZA_WritePara")) return "the device did not acknowledge the parameter block within 2000 ms";
      return "the command could not be written to the port";
    case ERR_FILE: return "the firmware file could not be opened or read to its end record, or it holds data outside the processor's flash";
    case ERR_NO_BOOT: return "no boot connection is open";
    case ERR_NO_ID: return "the ID check has not been passed";
    case ERR_BOOT_OPEN: return "a boot connection is already open";
    case ERR_NO_VERSION: return "the boot loader sent no version text";
    case ERR_ID: return "the device rejected the ID code (QUILLON_ID_CODE sets the 14 hexadecimal digits of the device's code)";
    case ERR_PROGRAM: return "the device reported a program error for a page";
    case ERR_READBACK: return "a page could not be read back after programming";
    case ERR_COMPARE: return "a page read back after programming differs from the file";
    case ERR_NO_IMAGE: return "no firmware file is loaded";
    case ERR_ERASE: return "the device reported an erase error for a block (a locked or worn block)";
    default: return "a status the library does not define";
  }
}

int TracingLibrary::Note(LibraryCall call, const std::string& arguments, int status, const std::string& result) {
  if (call == LibraryCall::Reset) resetStatus_ = status;
  if (status != 0 && CanFailThePass(call)) cause_ = {call, status};
  if (verbose_) {
    // The line in one write: the stream may hand whole lines on (LineStream).
    std::string line = "vintrax: ";
    line += ExportName(call);
    line += '(';
    line += arguments;
    line += ") -> ";
    line += std::to_string(status);
    if (status == 0) {
      line += " success";
      line += result;
    } else {
      line += ' ';
      line += StatusName(status);
      line += ": ";
      line += StatusMeaning(ExportName(call), status);
    }
    line += '\n';
    std::lock_guard lock(traceMutex);
    trace_ << line << std::flush;
  }
  return status;
}

int TracingLibrary::InitFix(int* foundPort, int portNumber, int baud) {
  // The call is a statement of its own because the order in which arguments are evaluated is
  // unspecified: inside Note's argument list, *foundPort could be read before the call had set it.
  const int status = inner_.InitFix(foundPort, portNumber, baud);
  return Note(LibraryCall::InitFix, Number("port %ld", portNumber) + Number(", baud %ld", baud), status,
              Number(", device on COM%ld", *foundPort));
}
int TracingLibrary::Jump() { return Note(LibraryCall::Jump, "", inner_.Jump()); }
int TracingLibrary::Close() { return Note(LibraryCall::Close, "", inner_.Close()); }
int TracingLibrary::Init(int portNumber, int baud, int processorCode) {
  return Note(LibraryCall::Init,
              Number("port %ld", portNumber) + Number(", baud %ld", baud) + Number(", processor %ld", processorCode),
              inner_.Init(portNumber, baud, processorCode));
}
int TracingLibrary::Vers(char* text) {
  const int status = inner_.Vers(text);
  // The version is read only on success, and at most 16 characters of it, so a text that fills its
  // field without a terminator is not overrun.
  return Note(LibraryCall::Vers, "", status, status == 0 ? ", \"" + std::string(text, strnlen(text, 16)) + "\"" : "");
}
int TracingLibrary::IdCheck() { return Note(LibraryCall::IdCheck, "", inner_.IdCheck()); }
int TracingLibrary::ReadFile(const char* path, int format) {
  return Note(LibraryCall::ReadFile, std::string("\"") + path + "\"" + Number(", format %ld", format),
              inner_.ReadFile(path, format));
}
int TracingLibrary::ProgLength(int* length) {
  // Called first for the same reason as in InitFix; *length is read whatever the status, but shown
  // only for status 0.
  const int status = inner_.ProgLength(length);
  return Note(LibraryCall::ProgLength, "", status, Number(", %ld bytes", *length));
}
int TracingLibrary::Erase() { return Note(LibraryCall::Erase, "", inner_.Erase()); }
int TracingLibrary::Program() { return Note(LibraryCall::Program, "", inner_.Program()); }
int TracingLibrary::Verify() { return Note(LibraryCall::Verify, "", inner_.Verify()); }
int TracingLibrary::Reset() { return Note(LibraryCall::Reset, "", inner_.Reset()); }
int TracingLibrary::ReadPara(unsigned char* block) { return Note(LibraryCall::ReadPara, "", inner_.ReadPara(block)); }
int TracingLibrary::WritePara(const unsigned char* block) {
  return Note(LibraryCall::WritePara, "", inner_.WritePara(block));
}

}  // namespace vintrax::console
