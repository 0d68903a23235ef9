// The library calls of the console front end, its one interface to the
// exports: the programming run's twelve and the parameter block's two, with
// a decorator that reports each call with its status in words (--verbose),
// each call known by its LibraryCall.
#pragma once

#include <iosfwd>
#include <string>

#include "library_call.h"
#include "programming_run.h"

namespace vintrax::console {

class DeviceLibrary : public RunLibrary {
 public:
  virtual int ReadPara(unsigned char* block) = 0;         // VUZA_ReadPara
  virtual int WritePara(const unsigned char* block) = 0;  // VUZA_WritePara
};

// The library's exports themselves.
DeviceLibrary& ExportedDeviceLibrary();

// Passes every call on to `inner`. With `verbose` set, each call goes to
// `trace` as one line: the export, its arguments, its status by name and in
// words.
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
  int ReadPara(unsigned char* block) override;
  int WritePara(const unsigned char* block) override;

 private:
  int Note(LibraryCall call, const std::string& arguments, int status, const std::string& result = {});
  DeviceLibrary& inner_;
  std::ostream& trace_;
  bool verbose_;
};

}  // namespace vintrax::console
