// The real platform on Windows: the multimedia millisecond clock, Sleep, and
// the Win32 serial device. The library raises the timer resolution to 1 ms
// while it is loaded (dll_main_win32.cpp), which both rely on.
#include <windows.h>
#include <mmsystem.h>

#include <string>

#include "environment.h"
#include "platform.h"
#include "serial_backend.h"
#include "stop_request.h"

namespace quillon {

namespace {

class Win32Platform final : public Platform {
 public:
  std::uint32_t NowMs() override { return static_cast<std::uint32_t>(timeGetTime()); }

  void SleepMs(std::uint32_t ms) override { Sleep(static_cast<DWORD>(ms)); }

  SerialDevice& Serial() override { return SystemSerialDevice(); }

  ~Win32Platform() override {
    if (stopEvent_ != nullptr) CloseHandle(stopEvent_);
  }

  // The event that QUILLON_STOP_EVENT names is set. The event is opened once
  // per name and kept.
  bool StopRequested() override {
    char name[256];
    const DWORD length = GetEnvironmentVariableA(kStopEventVariable, name, sizeof name);
    if (length == 0 || length >= sizeof name) return false;
    if (stopEvent_ == nullptr || stopEventName_ != name) {
      if (stopEvent_ != nullptr) CloseHandle(stopEvent_);
      stopEventName_ = name;
      stopEvent_ = OpenEventA(SYNCHRONIZE, FALSE, name);
    }
    return stopEvent_ != nullptr && WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0;
  }

 private:
  HANDLE stopEvent_ = nullptr;
  std::string stopEventName_;
};

}  // namespace

std::optional<std::string> EnvironmentSetting(const char* name) {
  std::string value(256, '\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);  // the size it needs, its terminating zero included
  }
}

Platform& RealPlatform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace quillon
