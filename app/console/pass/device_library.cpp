#include "device_library.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>

#include "Quillon.h"
#include "quillon_session.h"
#include "status_text.h"

namespace vintrax::console {

namespace {

// Program and Verify report from the step thread while the run's thread
// may write progress; one line at a time.
std::mutex traceMutex;

std::string Number(const char* format, long value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Hex(const char* format, unsigned long value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

SessionLibrary::SessionLibrary() : session_(std::make_unique<quillon::Session>()) {}
SessionLibrary::~SessionLibrary() = default;

int SessionLibrary::InitFix(int* foundPort, int portNumber, int baud) {
  return session_->ProbeAtRate(foundPort, portNumber, baud);
}
int SessionLibrary::Jump() { return session_->JumpToBootLoader(); }
int SessionLibrary::Close() { return session_->CloseApplicationPort(); }
int SessionLibrary::Init(int portNumber, int baud, int processorCode) {
  return session_->OpenBootConnection(portNumber, baud, processorCode);
}
int SessionLibrary::Vers(char* text) { return session_->ReadVersion(text); }
int SessionLibrary::IdCheck() { return session_->CheckId(); }
int SessionLibrary::ReadFile(const char* path, int format) { return session_->LoadFile(path, format); }
int SessionLibrary::ProgLength(int* length) { return session_->ProgramLength(length); }
int SessionLibrary::Erase() { return session_->Erase(); }
int SessionLibrary::Program() { return session_->Program(); }
int SessionLibrary::Verify() { return session_->Verify(); }
int SessionLibrary::Reset() { return session_->Reset(); }
int SessionLibrary::LoadImage(const quillon::FirmwareImage& image) { return session_->LoadImage(image); }
int SessionLibrary::ReadPage(std::uint32_t page, std::uint8_t* destination) {
  return session_->ReadFlashPage(page, destination);
}
int SessionLibrary::EraseBlockHolding(std::uint32_t address) { return session_->EraseBlockHolding(address); }
int SessionLibrary::EraseBlocks(std::uint16_t mask) { return session_->EraseBlocks(quillon::BlockSet(mask)); }
int SessionLibrary::ProgramBlocks(std::uint16_t mask) { return session_->ProgramBlocks(quillon::BlockSet(mask)); }
int SessionLibrary::ReadPara(unsigned char* block) { return session_->ReadParameterBlock(block); }
int SessionLibrary::WritePara(const unsigned char* block) { return session_->WriteParameterBlock(block); }
void SessionLibrary::SetPacing(RunPacing pacing) {
  session_->SetPacing(pacing == RunPacing::Fast ? quillon::Pacing::Fast : quillon::Pacing::Prescribed);
}
void SessionLibrary::SetTraceFile(const std::string& path) { session_->SetTraceFile(path); }
void SessionLibrary::SetPortPath(quillon::PortPathFunction portPath) { session_->SetPortPath(std::move(portPath)); }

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
      line += quillon::StatusMeaning(CodesExport(call), status);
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
int TracingLibrary::LoadImage(const quillon::FirmwareImage& image) {
  return Note(LibraryCall::LoadImage, Number("%ld ranges", static_cast<long>(image.rangeCount)),
              inner_.LoadImage(image), Number(", %ld bytes", static_cast<long>(image.programLength)));
}
int TracingLibrary::ReadPage(std::uint32_t page, std::uint8_t* destination) {
  return Note(LibraryCall::ReadPage, Hex("page 0x%04lX", page), inner_.ReadPage(page, destination));
}
int TracingLibrary::EraseBlockHolding(std::uint32_t address) {
  return Note(LibraryCall::EraseBlock, Hex("0x%06lX", address), inner_.EraseBlockHolding(address));
}
int TracingLibrary::EraseBlocks(std::uint16_t mask) {
  return Note(LibraryCall::EraseBlocks, Hex("blocks 0x%04lX", mask), inner_.EraseBlocks(mask));
}
int TracingLibrary::ProgramBlocks(std::uint16_t mask) {
  return Note(LibraryCall::ProgramBlocks, Hex("blocks 0x%04lX", mask), inner_.ProgramBlocks(mask));
}
int TracingLibrary::ReadPara(unsigned char* block) { return Note(LibraryCall::ReadPara, "", inner_.ReadPara(block)); }
int TracingLibrary::WritePara(const unsigned char* block) {
  return Note(LibraryCall::WritePara, "", inner_.WritePara(block));
}

}  // namespace vintrax::console
