// The Win32 serial device in real time, under Wine, against pty-peer.
//
// The port number N comes from QUILLON_TEST_COM; run-wine-test.sh links the
// peer's pseudo-terminal to COM<N> and a device that is no serial port
// (/dev/null) to COM<N+1>. The peer echoes data bytes and answers the command
// bytes 0xF0 to 0xF8 (see tests/tools/pty_peer.cpp); test data keeps below
// 0xF0.
//
// A few behaviours cannot be seen through a pseudo-terminal under Wine; those
// checks skip with the reason, and only where the run shows the limitation.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../tools/pty_peer_commands.h"
#include "library_access.h"
#include "serial_backend.h"
#include "serial_port.h"

namespace quillon::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void SleepFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Shows a measured time in the test's output.
void Note(const char* what, double ms) { std::printf("           %s: %.0f ms\n", what, ms); }

// The port under test, from the environment; 0 when it is not set.
int TestPort() {
  const char* text = std::getenv("QUILLON_TEST_COM");
  if (text == nullptr || *text == '\0') return 0;
  return std::atoi(text);
}

// A port number that has no device behind it in the test prefix.
int MissingPort(int testPort) {
  for (const int port : {250, 240, 230}) {
    if (port != testPort && port != testPort + 1) return port;
  }
  return 0;
}

// COM<N+1>: a device that opens but is no serial port.
int NonSerialPort(int testPort) { return testPort + 1; }

HANDLE HandleOf(PortHandle port) { return reinterpret_cast<HANDLE>(port); }

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// True while `handle` names an open object of this process.
bool HandleIsOpen(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != FALSE;
}

// The value the next handle of this process will most likely get: a handle
// that is freed is the first to be handed out again.
HANDLE NextHandleValue() {
  const HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(probe);
  return probe;
}

DCB ReadDcb(PortHandle port) {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  EXPECT_TRUE(GetCommState(HandleOf(port), &dcb));
  return dcb;
}

class Win32Serial : public ::testing::Test {
 protected:
  void SetUp() override {
    UsePlatform(nullptr);
    SerialClose(true);
    port_ = TestPort();
    ASSERT_GT(port_, 0) << "QUILLON_TEST_COM must name the COM port that pty-peer serves";
  }

  void TearDown() override {
    SerialClose(true);
    EXPECT_EQ(State().port, kNoPort);
    EXPECT_EQ(State().portOpen, 0);
  }

  // Opens the test port and puts the peer back into its initial mode with
  // nothing waiting on either side.
  void OpenPort(PortSettings settings, int baud = 38400) {
    ASSERT_TRUE(SerialOpen(port_, baud, settings)) << "cannot open COM" << port_ << ", error " << GetLastError();
    ASSERT_EQ(State().portOpen, 1);
    ASSERT_NE(State().port, kNoPort);
    Send({kPeerReset});
    SleepFor(100);
    ASSERT_TRUE(SerialPurge());
  }

  static void Send(const Bytes& bytes) { ASSERT_EQ(SerialWrite(bytes.data(), bytes.size()), 1); }

  // One text line of the peer, without its '\n'; waits at most 3 s.
  static std::string ReadLine() {
    std::string line;
    const auto start = Clock::now();
    while (MsSince(start) < 3000) {
      std::uint8_t byte = 0;
      if (SerialRead(&byte, 1) != 1) continue;
      if (byte == '\n') return line;
      line += static_cast<char>(byte);
    }
    return line + "<time-out>";
  }

  static std::string Ask(std::uint8_t command) {
    const std::uint8_t bytes[] = {command};
    if (SerialWrite(bytes, 1) != 1) return "<write failed>";
    return ReadLine();
  }

  // Waits until at least `count` bytes are waiting or `timeoutMs` passed.
  static std::size_t WaitPending(std::size_t count, int timeoutMs = 2000) {
    const auto start = Clock::now();
    std::size_t waiting = SerialPending(1u << 20);
    while (waiting < count && MsSince(start) < timeoutMs) {
      SleepFor(5);
      waiting = SerialPending(1u << 20);
    }
    return waiting;
  }

  int port_ = 0;
};

// --- names and opening ------------------------------------------------------

TEST(Win32SerialNames, PortNumberFormsTheDeviceNameWithoutLeadingZeros) {
  EXPECT_EQ(SlotDevicePath(State(), 1), "\\\\.\\COM1");
  EXPECT_EQ(SlotDevicePath(State(), 9), "\\\\.\\COM9");
  EXPECT_EQ(SlotDevicePath(State(), 10), "\\\\.\\COM10");
  EXPECT_EQ(SlotDevicePath(State(), 12), "\\\\.\\COM12");
  EXPECT_EQ(SlotDevicePath(State(), 256), "\\\\.\\COM256");
}

TEST_F(Win32Serial, OpenFailsWhenNoDeviceIsBehindThePortNumber) {
  const int missing = MissingPort(port_);
  const HANDLE expected = NextHandleValue();
  EXPECT_FALSE(SerialOpen(missing, 38400, PortSettings::Application));
  EXPECT_EQ(State().port, kNoPort);
  EXPECT_EQ(State().portOpen, 0);
  EXPECT_FALSE(SerialOpen(missing, 115200, PortSettings::Boot));
  EXPECT_EQ(State().port, kNoPort);
  EXPECT_EQ(State().portOpen, 0);
  EXPECT_EQ(SystemSerialDevice().Open(missing, PortDevicePath(missing), 38400, PortSettings::Application), kNoPort);
  EXPECT_EQ(NextHandleValue(), expected) << "a handle was left behind";
}

TEST_F(Win32Serial, OpensThePeerWithTheApplicationTimeOuts) {
  OpenPort(PortSettings::Application, 38400);
  COMMTIMEOUTS timeouts{};
  ASSERT_TRUE(GetCommTimeouts(HandleOf(State().port), &timeouts));
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 0u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 1000u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u);
  EXPECT_EQ(Ask(kPeerBaud), "38400");
}

TEST_F(Win32Serial, OpensThePeerWithTheBootTimeOuts) {
  OpenPort(PortSettings::Boot, 115200);
  COMMTIMEOUTS timeouts{};
  ASSERT_TRUE(GetCommTimeouts(HandleOf(State().port), &timeouts));
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 0u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 1u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 1000u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 100u);
  EXPECT_EQ(Ask(kPeerBaud), "115200");
}

TEST_F(Win32Serial, PeerSeesOneStopBitRawWithoutFlowControl) {
  // A pseudo-terminal forces 8 data bits, no parity and CREAD whatever is
  // asked (Linux's pty driver), so bits/parenb/cread prove nothing here; the
  // stop bits, the flow control and the raw mode are what the peer shows.
  OpenPort(PortSettings::Boot, 115200);
  EXPECT_EQ(Ask(kPeerLine),
            "bits=8 parenb=0 cstopb=0 crtscts=0 ixon=0 ixoff=0 icanon=0 echo=0 opost=0 clocal=1 cread=1");
}

TEST_F(Win32Serial, LineSettingsReadBackFromTheDriver) {
  OpenPort(PortSettings::Application, 38400);
  const DCB dcb = ReadDcb(State().port);
  EXPECT_EQ(dcb.BaudRate, 38400u);
  EXPECT_EQ(dcb.fBinary, 1u);
  EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
  EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
  EXPECT_EQ(dcb.fOutX, 0u);
  EXPECT_EQ(dcb.fInX, 0u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.XonChar, 0x11);
  EXPECT_EQ(dcb.XoffChar, 0x13);
}

TEST_F(Win32Serial, ParityCheckAndFlowLimitsReadBackFromTheDriver) {
  OpenPort(PortSettings::Application, 38400);
  const DCB dcb = ReadDcb(State().port);
  if (RunningUnderWine() && dcb.fParity == 0 && dcb.XonLim == 10 && dcb.XoffLim == 10) {
    GTEST_SKIP() << "Wine keeps neither fParity nor XonLim/XoffLim: its GetCommState reports fParity 0 and "
                    "both limits as 10 whatever SetCommState was given";
  }
  EXPECT_EQ(dcb.fParity, 1u);
  EXPECT_EQ(dcb.XonLim, 100);
  EXPECT_EQ(dcb.XoffLim, 100);
}

TEST_F(Win32Serial, ModemLinesAreOnWhileThePortIsOpen) {
  OpenPort(PortSettings::Application, 38400);
  DWORD modem = 0;
  if (!GetCommModemStatus(HandleOf(State().port), &modem) && GetLastError() == ERROR_NOT_SUPPORTED) {
    GTEST_SKIP() << "the port has no modem lines (a pseudo-terminal: TIOCMGET/TIOCMBIS fail with ENOTTY, "
                    "GetCommModemStatus fails with ERROR_NOT_SUPPORTED), so DTR and RTS cannot be seen; "
                    "Wine then reports fDtrControl and fRtsControl as enabled whatever was set";
  }
  const DCB dcb = ReadDcb(State().port);
  EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
}

TEST_F(Win32Serial, OpenSetsItsFieldsAndKeepsEveryOtherOne) {
  // Leave the line with different settings behind, as another program might.
  OpenPort(PortSettings::Application, 38400);
  DCB other = ReadDcb(State().port);
  other.BaudRate = 9600;
  other.StopBits = TWOSTOPBITS;
  other.fOutX = 1;
  other.fInX = 1;
  other.fOutxCtsFlow = 1;
  other.XonChar = 0x21;
  other.XoffChar = 0x22;
  other.EofChar = 0x1A;
  other.EvtChar = 0x0A;
  other.ErrorChar = 0x3F;
  ASSERT_TRUE(SetCommState(HandleOf(State().port), &other));
  const DCB left = ReadDcb(State().port);  // what the driver kept of it
  EXPECT_EQ(Ask(kPeerLine),
            "bits=8 parenb=0 cstopb=1 crtscts=1 ixon=1 ixoff=1 icanon=0 echo=0 opost=0 clocal=1 cread=1");
  SerialClose(true);

  ASSERT_TRUE(SerialOpen(port_, 115200, PortSettings::Boot));
  const DCB dcb = ReadDcb(State().port);
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_EQ(dcb.fOutX, 0u);
  EXPECT_EQ(dcb.fInX, 0u);
  EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
  EXPECT_EQ(dcb.XonChar, 0x11);
  EXPECT_EQ(dcb.XoffChar, 0x13);
  // Fields the open does not name keep the values read.
  EXPECT_EQ(dcb.EofChar, left.EofChar);
  EXPECT_EQ(dcb.EvtChar, left.EvtChar);
  EXPECT_EQ(dcb.ErrorChar, left.ErrorChar);
  EXPECT_EQ(dcb.fDsrSensitivity, left.fDsrSensitivity);
  EXPECT_EQ(dcb.fTXContinueOnXoff, left.fTXContinueOnXoff);
  EXPECT_EQ(dcb.fErrorChar, left.fErrorChar);
  EXPECT_EQ(dcb.fNull, left.fNull);
  EXPECT_EQ(dcb.fAbortOnError, left.fAbortOnError);
  EXPECT_EQ(Ask(kPeerBaud), "115200");
  EXPECT_EQ(Ask(kPeerLine),
            "bits=8 parenb=0 cstopb=0 crtscts=0 ixon=0 ixoff=0 icanon=0 echo=0 opost=0 clocal=1 cread=1");
}

// --- reading ----------------------------------------------------------------

TEST_F(Win32Serial, EveryDataByteValueTravelsUnchanged) {
  OpenPort(PortSettings::Boot, 115200);
  Bytes data;
  for (int value = 0; value < 0xF0; ++value) data.push_back(static_cast<std::uint8_t>(value));
  Send(data);
  Bytes echo(data.size(), 0xFF);
  const auto start = Clock::now();
  EXPECT_EQ(SerialRead(echo.data(), echo.size()), data.size());
  EXPECT_LT(MsSince(start), 800.0) << "a full read returns as soon as the bytes are there";
  EXPECT_EQ(echo, data);
}

TEST_F(Win32Serial, ReadOfTenWithFourComingReturnsFourAfterItsTimeOut) {
  OpenPort(PortSettings::Application);
  Send({'w', 'x', 'y', 'z'});
  std::uint8_t buffer[10] = {};
  const auto start = Clock::now();
  EXPECT_EQ(SerialRead(buffer, 10), 4u);
  const double elapsed = MsSince(start);
  Note("read of 10 with 4 coming", elapsed);
  EXPECT_GE(elapsed, 900.0);
  EXPECT_LE(elapsed, 2500.0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "wxyz");
}

TEST_F(Win32Serial, ReadReturnsAsSoonAsTheLastByteComes) {
  OpenPort(PortSettings::Boot, 115200);
  Send({kPeerDelayedBurst, 30, 8});  // 8 bytes after 300 ms
  std::uint8_t buffer[8] = {};
  const auto start = Clock::now();
  EXPECT_EQ(SerialRead(buffer, 8), 8u);
  const double elapsed = MsSince(start);
  EXPECT_GE(elapsed, 200.0);
  EXPECT_LE(elapsed, 900.0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "abcdefgh");
}

TEST_F(Win32Serial, ReadWithNothingComingReturnsZeroAfterItsTimeOut) {
  OpenPort(PortSettings::Boot, 115200);
  std::uint8_t byte = 0;
  const auto start = Clock::now();
  EXPECT_EQ(SerialRead(&byte, 1), 0u);
  const double elapsed = MsSince(start);
  EXPECT_GE(elapsed, 900.0);
  EXPECT_LE(elapsed, 2500.0);
}

TEST_F(Win32Serial, ReadOfZeroBytesReturnsAtOnce) {
  OpenPort(PortSettings::Application);
  std::uint8_t byte = 0;
  auto start = Clock::now();
  EXPECT_EQ(SerialRead(&byte, 0), 0u);
  EXPECT_LT(MsSince(start), 100.0);
  start = Clock::now();
  EXPECT_EQ(SystemSerialDevice().Read(State().port, &byte, 0), 0u);
  EXPECT_LT(MsSince(start), 100.0) << "ReadFile of 0 bytes on the device";
}

// --- pending count and purge --------------------------------------------------

TEST_F(Win32Serial, PendingCountsWaitingBytesUpToTheCap) {
  OpenPort(PortSettings::Application);
  EXPECT_EQ(SerialPending(1024), 0u);
  Send({1, 2, 3, 4, 5});
  EXPECT_EQ(WaitPending(5), 5u);
  EXPECT_EQ(SerialPending(1), 1u);
  EXPECT_EQ(SerialPending(5), 5u);
  EXPECT_EQ(SerialPending(1024), 5u);
  std::uint8_t buffer[5] = {};
  EXPECT_EQ(SerialRead(buffer, 5), 5u) << "counting consumes nothing";
  EXPECT_EQ(SerialPending(1024), 0u);
}

TEST_F(Win32Serial, PendingIsCappedAt1024With2000Waiting) {
  OpenPort(PortSettings::Boot, 115200);
  Send({kPeerBurst, 2000 / 256, 2000 % 256});
  const std::size_t waiting = WaitPending(2000, 3000);
  // A queue that never shows 2000 bytes is a fault (an input queue too small
  // for the largest answer), not a reason to skip.
  ASSERT_GE(waiting, 2000u) << "the input queue never showed 2000 bytes";
  EXPECT_EQ(waiting, 2000u);
  EXPECT_EQ(SerialPending(1024), 1024u);
  Bytes data(2000);
  EXPECT_EQ(SerialRead(data.data(), 1024), 1024u);
  EXPECT_EQ(SerialRead(data.data() + 1024, 976), 976u);
  for (std::size_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(data[i], 'a' + i % 26) << "at " << i;
  }
}

TEST_F(Win32Serial, PendingNeverBlocks) {
  OpenPort(PortSettings::Boot, 115200);
  const auto start = Clock::now();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(SerialPending(1024), 0u);
  EXPECT_LT(MsSince(start), 1000.0);
}

TEST_F(Win32Serial, PurgeDropsWaitingInput) {
  OpenPort(PortSettings::Boot, 115200);
  Send({kPeerBurst, 0, 100});
  ASSERT_EQ(WaitPending(100), 100u);
  EXPECT_TRUE(SerialPurge());
  EXPECT_EQ(SerialPending(1024), 0u);
  std::uint8_t byte = 0;
  EXPECT_EQ(SerialRead(&byte, 1), 0u);
}

// A purge right behind a write must not take back the written bytes: they
// were handed on when the write returned (the boot protocol purges before
// every command, one moment after the erase confirmation went out).
TEST_F(Win32Serial, PurgeKeepsWhatWasWritten) {
  OpenPort(PortSettings::Boot, 115200);
  Send({kPeerQuiet});
  SleepFor(100);
  constexpr int kWrites = 400;
  for (int i = 0; i < kWrites; ++i) {
    const std::uint8_t byte = 'q';
    ASSERT_EQ(SerialWrite(&byte, 1), 1);
    ASSERT_TRUE(SerialPurge());
  }
  SleepFor(300);
  EXPECT_EQ(Ask(kPeerCount), std::to_string(kWrites));
}

// --- exclusive use ------------------------------------------------------------

TEST_F(Win32Serial, SecondOpenFailsWhileThePortIsOpen) {
  OpenPort(PortSettings::Application);
  SerialDevice& device = SystemSerialDevice();
  const PortHandle second = device.Open(port_, PortDevicePath(port_), 38400, PortSettings::Application);
  if (second != kNoPort && RunningUnderWine()) {
    device.Close(second, false);
    GTEST_SKIP() << "Wine does not enforce share mode 0 on a character device (it does on a regular file, see "
                    "Win32ShareModes): a second CreateFileA of the COM port succeeds";
  }
  EXPECT_EQ(second, kNoPort);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(device.Open(port_, PortDevicePath(port_), 115200, PortSettings::Boot), kNoPort);
  // The first handle is untouched by the refused opens.
  Send({'o', 'k'});
  std::uint8_t buffer[2] = {};
  EXPECT_EQ(SerialRead(buffer, 2), 2u);

  SerialClose(false);
  const PortHandle again = device.Open(port_, PortDevicePath(port_), 38400, PortSettings::Application);
  EXPECT_NE(again, kNoPort) << "free again once closed";
  if (again != kNoPort) device.Close(again, true);
}

TEST(Win32ShareModes, ExclusiveOpenOfARegularFileIsRefused) {
  // The counterpart of the check above: what this system does with share
  // mode 0 where it does enforce it.
  char path[MAX_PATH] = {};
  char folder[MAX_PATH] = {};
  ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
  ASSERT_NE(GetTempFileNameA(folder, "qsh", 0, path), 0u);
  const HANDLE first = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  const HANDLE second = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const DWORD error = GetLastError();
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
  CloseHandle(first);
  DeleteFileA(path);
}

TEST_F(Win32Serial, OpenOfAnOpenSlotClosesTheOldPortFirst) {
  OpenPort(PortSettings::Application);
  const HANDLE old = HandleOf(State().port);
  EXPECT_TRUE(SerialOpen(port_, 115200, PortSettings::Boot));
  EXPECT_EQ(State().portOpen, 1);
  const HANDLE current = HandleOf(State().port);
  EXPECT_TRUE(current == old || !HandleIsOpen(old)) << "the old handle is still open";
  EXPECT_EQ(Ask(kPeerBaud), "115200");
}

// --- line speed -----------------------------------------------------------------

TEST_F(Win32Serial, BaudChangeIsSeenByTheOtherEnd) {
  OpenPort(PortSettings::Boot, 38400);
  EXPECT_EQ(Ask(kPeerBaud), "38400");
  const std::string line = Ask(kPeerLine);
  ASSERT_TRUE(SerialSetBaud(115200));
  EXPECT_EQ(Ask(kPeerBaud), "115200");
  ASSERT_TRUE(SerialSetBaud(9600));
  EXPECT_EQ(Ask(kPeerBaud), "9600");
  EXPECT_EQ(Ask(kPeerLine), line) << "only the speed changes";
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  ASSERT_TRUE(GetCommState(HandleOf(State().port), &dcb));
  EXPECT_EQ(dcb.BaudRate, 9600u);
}

TEST_F(Win32Serial, FailingSetupStepClosesTheHandleAndFailsTheOpen) {
  // COM<N+1> opens, but is no serial port: SetCommMask fails.
  const int port = NonSerialPort(port_);
  const std::string name = PortDevicePath(port);
  const HANDLE plain = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (plain == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << name << " does not open, so no later step of the open can be made to fail";
  }
  const bool isSerial = SetCommMask(plain, EV_RXCHAR) != FALSE;
  CloseHandle(plain);
  if (isSerial) GTEST_SKIP() << name << " is a serial port; no step of the open can be made to fail";

  for (const PortSettings settings : {PortSettings::Application, PortSettings::Boot}) {
    const HANDLE expected = NextHandleValue();
    EXPECT_FALSE(SerialOpen(port, 38400, settings));
    EXPECT_EQ(State().port, kNoPort);
    EXPECT_EQ(State().portOpen, 0);
    EXPECT_FALSE(HandleIsOpen(expected)) << "the handle of the failed open is still open";
    EXPECT_EQ(NextHandleValue(), expected) << "a handle was left behind";
  }
}

// --- writing --------------------------------------------------------------------

TEST_F(Win32Serial, BootWriteGivesUpAfterItsTimeOutAndStillSucceeds) {
  OpenPort(PortSettings::Boot, 115200);
  Send({kPeerQuiet, kPeerPause, 30});  // the peer stops reading for 3 s
  SleepFor(200);
  const Bytes data(256 * 1024, 'x');
  const auto start = Clock::now();
  EXPECT_EQ(SerialWrite(data.data(), data.size()), 1);
  const double elapsed = MsSince(start);
  Note("boot write into a blocked line", elapsed);
  EXPECT_LT(elapsed, 1500.0) << "the write must give up after about 100 ms";
  SleepFor(3200);
}

TEST_F(Win32Serial, ApplicationWriteWaitsUntilEveryByteIsTaken) {
  OpenPort(PortSettings::Application);
  Send({kPeerQuiet, kPeerPause, 15});  // the peer stops reading for 1.5 s
  SleepFor(200);
  const Bytes data(256 * 1024, 'x');
  const auto start = Clock::now();
  EXPECT_EQ(SerialWrite(data.data(), data.size()), 1);
  const double elapsed = MsSince(start);
  Note("application write into a line blocked for 1.3 s", elapsed);
  EXPECT_GE(elapsed, 800.0) << "the write had to wait for the peer";
  EXPECT_LT(elapsed, 10000.0);
  SleepFor(300);
  EXPECT_EQ(Ask(kPeerCount), std::to_string(data.size()));
}

TEST_F(Win32Serial, CloseWithoutDiscardDeliversWhatWasWritten) {
  OpenPort(PortSettings::Boot, 115200);
  Send({kPeerQuiet});
  const Bytes data(64, 'k');
  Send(data);
  SerialClose(false);
  SleepFor(200);
  // Reopen without resetting the peer and ask what reached it.
  ASSERT_TRUE(SerialOpen(port_, 115200, PortSettings::Boot));
  EXPECT_EQ(Ask(kPeerCount), "64");
}

// --- after close ------------------------------------------------------------------

TEST_F(Win32Serial, EveryPrimitiveFailsCleanlyAfterClose) {
  OpenPort(PortSettings::Application);
  SerialClose(true);
  EXPECT_EQ(State().port, kNoPort);
  EXPECT_EQ(State().portOpen, 0);
  EXPECT_FALSE(SerialPurge());
  EXPECT_FALSE(SerialSetBaud(115200));
  const std::uint8_t byte = 'q';
  EXPECT_EQ(SerialWrite(&byte, 1), 0);
  std::uint8_t buffer[4] = {};
  const auto start = Clock::now();
  EXPECT_EQ(SerialRead(buffer, 4), 0u);
  EXPECT_LT(MsSince(start), 100.0);
  EXPECT_EQ(SerialPending(1024), 0u);
  SerialClose(true);
  SerialClose(false);
  EXPECT_EQ(State().port, kNoPort);
  EXPECT_EQ(State().portOpen, 0);
  // And the port is free for the next open.
  EXPECT_TRUE(SerialOpen(port_, 38400, PortSettings::Application));
}

}  // namespace
}  // namespace quillon::testing
