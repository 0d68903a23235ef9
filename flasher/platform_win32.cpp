// The real platform on Windows: the multimedia millisecond clock, Sleep, and
// the Win32 serial device. The library raises the timer resolution to 1 ms
// while it is loaded (dll_main_win32.cpp), which both rely on.
#include <windows.h>
#include <mmsystem.h>

#include "platform.h"
#include "serial_backend.h"

namespace quillon {

namespace {

class Win32Platform final : public Platform {
 public:
  std::uint32_t NowMs() override { return static_cast<std::uint32_t>(timeGetTime()); }

  void SleepMs(std::uint32_t ms) override { Sleep(static_cast<DWORD>(ms)); }

  SerialDevice& Serial() override { return SystemSerialDevice(); }
};

}  // namespace

Platform& RealPlatform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace quillon
