// The library as the console drives it: one session of the library's own
// (quillon::Session, quillon_session.h), through the run's calls, the
// session's calls beyond the exports (SessionCalls), the parameter block's
// two, and the session's settings, each call known by its LibraryCall; with
// a decorator that reports each call with its status in words (--verbose).
//
// Settings reach the session as values: the pacing of the next boot
// connection, the file the line is traced into, the device each port
// number opens. Nothing here sets or reads an environment variable.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "library_call.h"
#include "port_names.h"
#include "programming_run.h"

namespace quillon {
class Session;
}

namespace vintrax::console {

class DeviceLibrary : public SessionCalls {
 public:
  virtual int ReadPara(unsigned char* block) = 0;         // VUZA_ReadPara
  virtual int WritePara(const unsigned char* block) = 0;  // VUZA_WritePara
  // From the next boot connection on: how its flash operations pace the pages.
  virtual void SetPacing(RunPacing pacing) = 0;
  // From the next port on: the file the line is traced into; empty: none.
  virtual void SetTraceFile(const std::string& path) = 0;
  // From the next port on: the device each port number opens.
  virtual void SetPortPath(quillon::PortPathFunction portPath) = 0;
};

// The console's library: one session, made with the library's defaults
// (prescribed pacing, no trace, the default device of each port number).
class SessionLibrary final : public DeviceLibrary {
 public:
  SessionLibrary();
  ~SessionLibrary() override;
  SessionLibrary(const SessionLibrary&) = delete;
  SessionLibrary& operator=(const SessionLibrary&) = delete;

  int InitFix(int* foundPort, int portNumber, int baud) override;
  int Jump() override;
  int Close() override;
  int Init(int portNumber, int baud, int processorCode) override;
  int Vers(char* text) override;
  int IdCheck() override;
  int ReadFile(const char* path, int format) override;
  int ProgLength(int* length) override;
  int Erase() override;
  int Program() override;
  int Verify() override;
  int Reset() override;
  int LoadImage(const quillon::FirmwareImage& image) override;
  int ReadPage(std::uint32_t page, std::uint8_t* destination) override;
  int EraseBlockHolding(std::uint32_t address) override;
  int EraseBlocks(std::uint16_t mask) override;
  int ProgramBlocks(std::uint16_t mask) override;
  int ReadPara(unsigned char* block) override;
  int WritePara(const unsigned char* block) override;
  void SetPacing(RunPacing pacing) override;
  void SetTraceFile(const std::string& path) override;
  void SetPortPath(quillon::PortPathFunction portPath) override;

 private:
  std::unique_ptr<quillon::Session> session_;
};

// Passes every call on to `inner`. With `verbose` set, each call goes to
// `trace` as one line: the call, its arguments, its status by name and in
// words. The settings go through untold.
class TracingLibrary final : public DeviceLibrary {
 public:
  TracingLibrary(DeviceLibrary& inner, std::ostream& trace, bool verbose)
      : inner_(inner), trace_(trace), verbose_(verbose) {}

  int InitFix(int* foundPort, int portNumber, int baud) override;
  int Jump() override;
  int Close() override;
  int Init(int portNumber, int baud, int processorCode) override;
  int Vers(char* text) override;
  int IdCheck() override;
  int ReadFile(const char* path, int format) override;
  int ProgLength(int* length) override;
  int Erase() override;
  int Program() override;
  int Verify() override;
  int Reset() override;
  int LoadImage(const quillon::FirmwareImage& image) override;
  int ReadPage(std::uint32_t page, std::uint8_t* destination) override;
  int EraseBlockHolding(std::uint32_t address) override;
  int EraseBlocks(std::uint16_t mask) override;
  int ProgramBlocks(std::uint16_t mask) override;
  int ReadPara(unsigned char* block) override;
  int WritePara(const unsigned char* block) override;
  void SetPacing(RunPacing pacing) override { inner_.SetPacing(pacing); }
  void SetTraceFile(const std::string& path) override { inner_.SetTraceFile(path); }
  void SetPortPath(quillon::PortPathFunction portPath) override { inner_.SetPortPath(std::move(portPath)); }

 private:
  int Note(LibraryCall call, const std::string& arguments, int status, const std::string& result = {});
  DeviceLibrary& inner_;
  std::ostream& trace_;
  bool verbose_;
};

}  // namespace vintrax::console
