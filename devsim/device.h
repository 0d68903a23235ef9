// The simulated device: an M16C/M32C board whose application firmware
// answers the text commands of the programmer and whose microcontroller
// boot loader answers the serial boot protocol.
//
// The device knows nothing of how its line is carried: it takes in host bytes
// together with the speed the host's line ran at, and puts its answers on the
// line at its own speed through a DeviceLink. A byte that crosses between two
// different speeds arrives as garbage, on either side.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_settings.h"
#include "flash_model.h"
#include "byte_timing.h"
#include "processors.h"
#include "trace.h"

namespace devsim {

// What the device needs from its line: time, timers and a transmitter.
class DeviceLink {
 public:
  virtual ~DeviceLink() = default;
  virtual std::uint64_t NowUs() = 0;
  virtual void ScheduleIn(std::uint64_t delayUs, std::function<void()> action) = 0;
  // Puts bytes on the line at `baud`, behind anything sent before; each byte
  // takes its wire time (ByteTimeUs).
  virtual void Send(const std::vector<std::uint8_t>& bytes, int baud) = 0;
  // Cuts off whatever is still waiting to go out.
  virtual void CancelOutput() = 0;
};

// Wire time of one byte (start bit, 8 data bits, stop bit), rounded up.
using wire::ByteTimeUs;
// What a receiver set to another speed makes of a byte.
using wire::Garble;

enum class DeviceMode {
  Application,  // the board's firmware runs
  BootLoader,   // the microcontroller's serial boot loader runs
  Restarting,   // between a reset command and the application listening
};

class ApplicationFirmware;
class BootLoader;

class Device {
 public:
  // The processor code must be 1 to 6 (3 is taken for anything else). The
  // flash starts blank or with settings.flashImage; when that image cannot
  // be loaded the flash stays blank and SetupError() says why.
  Device(DeviceLink& link, DeviceSettings settings = {});
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // A byte from the host has fully arrived; `hostBaud` is the speed the host's
  // line runs at.
  void HostByte(std::uint8_t byte, int hostBaud);

  // --- looking at and altering -------------------------------------------------
  // Live settings; changes apply from the next byte on.
  DeviceSettings& Settings() { return settings_; }
  const Processor& Part() const { return *part_; }
  FlashModel& Flash() { return flash_; }
  const FlashModel& Flash() const { return flash_; }
  // The parameter block the application holds now (kept across resets).
  ParameterBlock& Parameters() { return parameters_; }
  DeviceMode Mode() const { return mode_; }
  // The speed the device now listens and answers at; 0 while the boot loader
  // waits for synchronisation.
  int Baud() const;
  bool Synchronised() const;
  bool IdAccepted() const;
  // The two bytes a status command would get now.
  std::uint8_t StatusByte1() const;
  std::uint8_t StatusByte2() const;
  // Empty, or why the initial flash image could not be loaded.
  const std::string& SetupError() const { return setupError_; }
  // Bytes the device has sent (or would have sent, with faults) since it was made.
  std::uint64_t AnswerBytesSent() const { return answerBytes_; }
  // Status commands the boot loader has taken since the device was made, as
  // counted for silentStatusFromRead.
  std::uint64_t StatusReads() const;
  // Bytes that crossed the line, both ways, as counted for deadAfterBytes.
  std::uint64_t LineBytes() const { return lineBytes_; }
  bool LineDead() const;

  // Switches the device off and on: the application starts (or the boot
  // loader, with startInBootLoader); flash and parameter block are kept.
  void PowerCycle();
  // Starts the boot loader at once, as the boot-entry command does.
  void EnterBootLoader();
  void SetTrace(TraceSink* trace) { trace_ = trace; }

  // --- for the application and the boot loader ------------------------------
  std::uint64_t NowUs() { return link_.NowUs(); }
  // Runs `action` after `delayUs` unless the device restarts meanwhile.
  void After(std::uint64_t delayUs, std::function<void()> action);
  // The byte as a receiver at `deviceBaud` takes it in (0: a receiver that
  // takes no speed); records it in the trace.
  std::uint8_t Receive(std::uint8_t byte, int hostBaud, int deviceBaud);
  // Sends at once, applying the output faults; returns when the last byte
  // will have left.
  std::uint64_t Transmit(const std::vector<std::uint8_t>& bytes, int baud, const std::string& what);
  void TransmitAfter(std::uint64_t delayUs, std::vector<std::uint8_t> bytes, int baud, std::string what);
  // Closes the trace line of the host bytes taken in since the last one.
  // The command is complete; bytes from `hiddenFrom` on are not traced.
  void CommandDone(const std::string& what, std::size_t hiddenFrom = TraceSink::kNothingHidden);
  void Note(const std::string& what);
  // The reset command: the application listens again after resetDelayUs.
  void RestartIntoApplication();

 private:
  void Start(DeviceMode mode);

  DeviceLink& link_;
  DeviceSettings settings_;
  const Processor* part_;
  FlashModel flash_;
  ParameterBlock parameters_;
  std::unique_ptr<ApplicationFirmware> application_;
  std::unique_ptr<BootLoader> bootLoader_;
  DeviceMode mode_ = DeviceMode::Application;
  std::uint64_t epoch_ = 0;  // bumped by every restart: drops what the old run had scheduled
  std::uint64_t txFreeUs_ = 0;
  std::uint64_t answerBytes_ = 0;
  std::uint64_t lineBytes_ = 0;
  TraceSink* trace_ = nullptr;
  std::string setupError_;
};

}  // namespace devsim
