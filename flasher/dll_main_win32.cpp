// Process attach and detach of Quillon.dll: the system timer runs at 1 ms
// resolution while the library is loaded, for its waits and its clock.
// Thread attach and detach do nothing, and the hook always succeeds.
#include <windows.h>
#include <mmsystem.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      timeBeginPeriod(1);
      break;
    case DLL_PROCESS_DETACH:
      timeEndPeriod(1);
      break;
    default:
      break;
  }
  return TRUE;
}
