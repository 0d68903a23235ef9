#include "device_library.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>

#include "Quillon.h"
#include "exported_library.h"
#include "status_text.h"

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

std::string Number(const char* format, long value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

DeviceLibrary& ExportedDeviceLibrary() {
  static Exports exports;
  return exports;
}

int TracingLibrary::Note(LibraryCall call, const std::string& arguments, int status, const std::string& result) {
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
      line += quillon::StatusName(status);
      line += ": ";
      line += quillon::StatusMeaning(ExportName(call), status);
    }
    line += '\n';
    std::lock_guard lock(traceMutex);
    trace_ << line << std::flush;
  }
  return status;
}

int TracingLibrary::InitFix(int* foundPort, int portNumber, int baud) {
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
  return Note(LibraryCall::Vers, "", status, status == 0 ? ", \"" + std::string(text, strnlen(text, 16)) + "\"" : "");
}
int TracingLibrary::IdCheck() { return Note(LibraryCall::IdCheck, "", inner_.IdCheck()); }
int TracingLibrary::ReadFile(const char* path, int format) {
  return Note(LibraryCall::ReadFile, std::string("\"") + path + "\"" + Number(", format %ld", format),
              inner_.ReadFile(path, format));
}
int TracingLibrary::ProgLength(int* length) {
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
