#include "device_library.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>

#include "Quillon.h"
#include "status_text.h"

namespace vintrax::console {

namespace {

class Exports final : public DeviceLibrary {
 public:
  int InitFix(int* foundPort, int portNumber, int baud) override { return ExportedLibrary().InitFix(foundPort, portNumber, baud); }
  int Jump() override { return ExportedLibrary().Jump(); }
  int Close() override { return ExportedLibrary().Close(); }
  int Init(int portNumber, int baud, int processorCode) override {
    return ExportedLibrary().Init(portNumber, baud, processorCode);
  }
  int Vers(char* text) override { return ExportedLibrary().Vers(text); }
  int IdCheck() override { return ExportedLibrary().IdCheck(); }
  int ReadFile(const char* path, int format) override { return ExportedLibrary().ReadFile(path, format); }
  int ProgLength(int* length) override { return ExportedLibrary().ProgLength(length); }
  int Erase() override { return ExportedLibrary().Erase(); }
  int Program() override { return ExportedLibrary().Program(); }
  int Verify() override { return ExportedLibrary().Verify(); }
  int Reset() override { return ExportedLibrary().Reset(); }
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

std::string StatusName(int status) { return quillon::StatusName(status); }

std::string StatusMeaning(const std::string& exportName, int status) { return quillon::StatusMeaning(exportName, status); }

int TracingLibrary::Note(const char* name, const std::string& arguments, int status, const std::string& result) {
  const std::string call = name;
  if (call == "KVBOOT_Reset") resetStatus_ = status;
  if (status != 0 && call != "KVBOOT_Reset" && call != "KVBOOT_Vers" && call != "VUZA_Close") cause_ = {call, status};
  if (verbose_) {
    // The line in one write: the stream may hand whole lines on (LineStream).
    std::string line = "vintrax: ";
    line += call;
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
      line += StatusMeaning(name, status);
    }
    line += '\n';
    std::lock_guard lock(traceMutex);
    trace_ << line << std::flush;
  }
  return status;
}

FailedCall TracingLibrary::Cause() const { return cause_; }

int TracingLibrary::InitFix(int* foundPort, int portNumber, int baud) {
  const int status = inner_.InitFix(foundPort, portNumber, baud);
  return Note("VUZA_InitFix", Number("port %ld", portNumber) + Number(", baud %ld", baud), status,
              Number(", device on COM%ld", *foundPort));
}
int TracingLibrary::Jump() { return Note("KVBOOT_Jump", "", inner_.Jump()); }
int TracingLibrary::Close() { return Note("VUZA_Close", "", inner_.Close()); }
int TracingLibrary::Init(int portNumber, int baud, int processorCode) {
  return Note("KVBOOT_Init",
              Number("port %ld", portNumber) + Number(", baud %ld", baud) + Number(", processor %ld", processorCode),
              inner_.Init(portNumber, baud, processorCode));
}
int TracingLibrary::Vers(char* text) {
  const int status = inner_.Vers(text);
  return Note("KVBOOT_Vers", "", status, status == 0 ? ", \"" + std::string(text, strnlen(text, 16)) + "\"" : "");
}
int TracingLibrary::IdCheck() { return Note("KVBOOT_IDcheck", "", inner_.IdCheck()); }
int TracingLibrary::ReadFile(const char* path, int format) {
  return Note("KVBOOT_ReadFile", std::string("\"") + path + "\"" + Number(", format %ld", format),
              inner_.ReadFile(path, format));
}
int TracingLibrary::ProgLength(int* length) {
  const int status = inner_.ProgLength(length);
  return Note("KVBOOT_ProgLength", "", status, Number(", %ld bytes", *length));
}
int TracingLibrary::Erase() { return Note("KVBOOT_Erase", "", inner_.Erase()); }
int TracingLibrary::Program() { return Note("KVBOOT_Program", "", inner_.Program()); }
int TracingLibrary::Verify() { return Note("KVBOOT_Verify", "", inner_.Verify()); }
int TracingLibrary::Reset() { return Note("KVBOOT_Reset", "", inner_.Reset()); }
int TracingLibrary::ReadPara(unsigned char* block) { return Note("VUZA_ReadPara", "", inner_.ReadPara(block)); }
int TracingLibrary::WritePara(const unsigned char* block) { return Note("VUZA_WritePara", "", inner_.WritePara(block)); }

}  // namespace vintrax::console
