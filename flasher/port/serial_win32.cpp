// Serial ports on Windows through the Win32 communications functions.
//
// A port opens the device its slot names for the number (by default
// "\\.\COM<n>", port_names.h). The handle handed out
// is the Win32 file handle itself; everything else about the port (its
// time-outs, its line settings) lives in the driver, so nothing is kept here
// per port.
//
// Open runs a fixed sequence: CreateFileA, SetCommMask, SetupComm, PurgeComm,
// SetCommTimeouts, then GetCommState / SetCommState. Any step that fails
// closes the handle again and fails the open: the port is never used without
// its time-outs or with line settings that could not be read.
#include <windows.h>

#include <algorithm>
#include <string>

#include "port_names.h"
#include "serial_backend.h"

namespace quillon {

namespace {

static_assert(sizeof(DCB) == 28, "DCBlength is 28 on every Windows target");
static_assert(sizeof(HANDLE) <= sizeof(PortHandle), "a HANDLE must fit into a PortHandle");

// PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR == 15.
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
static_assert(kPurgeAll == 15);

constexpr DWORD kInputQueueSize = 32000;
constexpr DWORD kApplicationOutputQueueSize = 0;  // the driver's choice
constexpr DWORD kBootOutputQueueSize = 512;

HANDLE ToHandle(PortHandle port) { return reinterpret_cast<HANDLE>(port); }
PortHandle ToPort(HANDLE handle) { return reinterpret_cast<PortHandle>(handle); }

// Bytes the driver still holds for sending; 0 when the query fails.
DWORD OutputQueued(HANDLE handle) {
  DWORD errors = 0;
  COMSTAT status{};
  return ClearCommError(handle, &errors, &status) ? status.cbOutQue : 0;
}

// Clears the port's error state after a failed transfer; its outputs are of
// no interest.
void ClearErrors(HANDLE handle) {
  DWORD errors = 0;
  COMSTAT status{};
  ClearCommError(handle, &errors, &status);
}

// 8N1, binary, no hardware or software flow control, DTR and RTS on. Every
// field not named here keeps the value the driver reported.
void ApplyLineSettings(DCB& dcb, int baud) {
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.fBinary = 1;
  dcb.fParity = 1;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.XonLim = 100;
  dcb.XoffLim = 100;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
}

class Win32SerialDevice final : public SerialDevice {
 public:
  PortHandle Open(int portNumber, const std::string& devicePath, int baud, PortSettings settings) override {
    (void)portNumber;
    const bool boot = settings == PortSettings::Boot;
    const HANDLE handle = CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      boot ? 0 : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return kNoPort;
    if (!Configure(handle, baud, boot)) {
      CloseHandle(handle);
      return kNoPort;
    }
    return ToPort(handle);
  }

  void Close(PortHandle port, bool discard) override {
    const HANDLE handle = ToHandle(port);
    if (discard) {
      SetCommMask(handle, 0);
      PurgeComm(handle, kPurgeAll);
    }
    CloseHandle(handle);
  }

  // Ends pending transfers and drops the waiting input, and the output the
  // driver still holds (left by a write that its time-out cut short).
  // Output already handed on is not touched: a purge one moment after a
  // command (as before every status read) must not take the command back
  // while it is still on its way through a USB adapter or a pseudo-terminal.
  bool Purge(PortHandle port) override {
    const HANDLE handle = ToHandle(port);
    if (!PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR)) return false;
    return OutputQueued(handle) == 0 || PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR) != FALSE;
  }

  // With the boot settings the call also waits, within the write time-out
  // for these bytes, until the driver has passed them on.
  bool Write(PortHandle port, const std::uint8_t* data, std::size_t n) override {
    const HANDLE handle = ToHandle(port);
    const DWORD start = GetTickCount();
    DWORD written = 0;
    if (!WriteFile(handle, data, ClampLength(n), &written, nullptr)) {
      (void)GetLastError();  // read and dropped
      ClearErrors(handle);
      return false;
    }
    COMMTIMEOUTS timeouts{};
    if (GetCommTimeouts(handle, &timeouts) && timeouts.WriteTotalTimeoutConstant != 0) {
      const DWORD limit = timeouts.WriteTotalTimeoutConstant + timeouts.WriteTotalTimeoutMultiplier * ClampLength(n);
      while (OutputQueued(handle) > 0 && GetTickCount() - start < limit) Sleep(1);
    }
    return true;  // a short count, or bytes still queued, is no failure
  }

  std::size_t Read(PortHandle port, std::uint8_t* buffer, std::size_t n) override {
    const HANDLE handle = ToHandle(port);
    DWORD got = 0;
    if (!ReadFile(handle, buffer, ClampLength(n), &got, nullptr)) {
      ClearErrors(handle);
      return 0;
    }
    return std::min<std::size_t>(got, n);
  }

  std::size_t Pending(PortHandle port, std::size_t cap) override {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(ToHandle(port), &errors, &status)) return 0;
    return std::min<std::size_t>(status.cbInQue, cap);
  }

  bool OpensDevicePaths() const override { return true; }

  bool SetBaud(PortHandle port, int baud) override {
    const HANDLE handle = ToHandle(port);
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(handle, &dcb)) return false;
    dcb.BaudRate = static_cast<DWORD>(baud);
    if (!SetCommState(handle, &dcb)) return false;
    // A port with write time-outs (the boot settings) allows for the wire
    // time of its bytes at the new speed.
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(handle, &timeouts)) return false;
    if (timeouts.WriteTotalTimeoutConstant == 0) return true;
    timeouts.WriteTotalTimeoutMultiplier = BootWriteTimeoutPerByteMs(baud);
    return SetCommTimeouts(handle, &timeouts) != FALSE;
  }

 private:
  static DWORD ClampLength(std::size_t n) { return static_cast<DWORD>(std::min<std::size_t>(n, MAXDWORD)); }

  // Everything after CreateFileA, in order; false as soon as one step fails.
  static bool Configure(HANDLE handle, int baud, bool boot) {
    if (!SetCommMask(handle, EV_RXCHAR)) return false;
    if (!SetupComm(handle, kInputQueueSize, boot ? kBootOutputQueueSize : kApplicationOutputQueueSize)) return false;
    if (!PurgeComm(handle, kPurgeAll)) return false;

    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = kReadTimeoutPerByteMs;
    timeouts.ReadTotalTimeoutConstant = kReadTimeoutConstantMs;
    timeouts.WriteTotalTimeoutMultiplier = boot ? BootWriteTimeoutPerByteMs(baud) : 0;
    timeouts.WriteTotalTimeoutConstant = boot ? kBootWriteTimeoutMs : 0;
    if (!SetCommTimeouts(handle, &timeouts)) return false;

    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(handle, &dcb)) return false;
    ApplyLineSettings(dcb, baud);
    return SetCommState(handle, &dcb) != FALSE;
  }
};

}  // namespace

SerialDevice& SystemSerialDevice() {
  static Win32SerialDevice device;
  return device;
}

}  // namespace quillon
