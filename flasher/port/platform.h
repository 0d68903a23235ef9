// The library's one door to the outside world: the millisecond clock, sleeping,
// and the serial device. Every wait, every clock reading and every byte of port
// traffic goes through the platform in force. The real platform (termios or
// Win32) is the default; tests put a virtual one in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillon {

// Handle of an open serial port as the serial device hands it out.
using PortHandle = std::intptr_t;
inline constexpr PortHandle kNoPort = -1;

// The two fixed sets of port settings.
enum class PortSettings {
  Application,  // probe of the device application: writes have no time-out
  Boot,         // boot connection: writes give up after 100 ms
};

// Read rule of every back end: Read returns as soon as n bytes have come, or
// once 1000 + n ms have passed since the call, with what came by then.
inline constexpr std::uint32_t kReadTimeoutConstantMs = 1000;
inline constexpr std::uint32_t kReadTimeoutPerByteMs = 1;
// Write time-out of the boot settings: a constant, and a part per byte that
// allows for about twice a byte's wire time (10 bits) where that is 1 ms or
// more. A whole page command then leaves the port at slow rates too, while
// at 38400 baud and above the time-out stays the constant alone.
inline constexpr std::uint32_t kBootWriteTimeoutMs = 100;
constexpr std::uint32_t BootWriteTimeoutPerByteMs(int baud) {
  return baud > 0 && baud < 20000 ? static_cast<std::uint32_t>(20000 / baud) : 0;
}
constexpr std::uint64_t BootWriteTimeoutMsFor(int baud, std::size_t n) {
  return kBootWriteTimeoutMs + std::uint64_t{BootWriteTimeoutPerByteMs(baud)} * n;
}

// A serial device: opens ports by number and moves bytes. It keeps no notion
// of "the" open port; each session's port slot holds its handle.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // Opens and configures port `portNumber` (1-based), the device at
  // `devicePath`, at `baud` with one of the two settings. Returns kNoPort on
  // any failure, leaving nothing open.
  virtual PortHandle Open(int portNumber, const std::string& devicePath, int baud, PortSettings settings) = 0;
  // Closes the port; with `discard` the queues are dropped first.
  virtual void Close(PortHandle port, bool discard) = 0;
  // Drops both queues (pending input and untransmitted output).
  virtual bool Purge(PortHandle port) = 0;
  // True when the write call succeeded, even if a time-out cut it short.
  virtual bool Write(PortHandle port, const std::uint8_t* data, std::size_t n) = 0;
  // The read rule above; returns the number of bytes read, 0 to n.
  virtual std::size_t Read(PortHandle port, std::uint8_t* buffer, std::size_t n) = 0;
  // Bytes waiting in the input queue, at most `cap`; never blocks.
  virtual std::size_t Pending(PortHandle port, std::size_t cap) = 0;
  // Switches the line speed, keeping every other setting.
  virtual bool SetBaud(PortHandle port, int baud) = 0;
  // Whether the device opens the device path it is given ("/dev/ttyUSB0"),
  // which the trace of the line then names; a device of its own ports (a
  // virtual one) may go by the number alone.
  virtual bool OpensDevicePaths() const { return false; }
};

class Platform {
 public:
  virtual ~Platform() = default;
  // Milliseconds from an arbitrary origin, monotonic, 1 ms granularity; wraps
  // at 2^32 like the system tick, so compare differences only.
  virtual std::uint32_t NowMs() = 0;
  virtual void SleepMs(std::uint32_t ms) = 0;
  virtual SerialDevice& Serial() = 0;
  // True once the program that uses the library has asked it to stop. A
  // long operation then ends at its next safe point (between two pages or
  // blocks, between two probes) with ERR_FAILED; the synchronisation of a
  // boot connection runs to its end and the reset still goes out, so that
  // a device told to enter its boot loader can be reset. The real platforms
  // watch what the setting names (stop_request.h); a program that never
  // sets it is never stopped.
  virtual bool StopRequested() = 0;
  // True once the program has asked a second time, to abandon what is under
  // way (a stop is then asked too): every wait ends at once, the port takes
  // no more traffic and is closed as usual (on POSIX: exclusive use ended,
  // its settings put back), and the reset is given up.
  virtual bool AbandonRequested() { return false; }
};

// The platform in force.
Platform& CurrentPlatform();
// Puts `platform` in force; nullptr puts the real one back. For tests.
void UsePlatform(Platform* platform);
// The real platform of this build (termios or Win32).
Platform& RealPlatform();

}  // namespace quillon
