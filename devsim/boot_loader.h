// The microcontroller's serial boot loader.
//
// It first waits for synchronisation bytes (0xB0 or 0x00) at 9600 or 19200
// baud (or at its one fixed rate) and answers 0xB0 once it has seen enough of
// them at one rate. From then on it runs at that rate and takes commands:
//
//   B0..B3             speed command: echoed at the old speed, then the speed
//                      changes (B0 keeps it, B1 19200, B2 38400, B3 115200);
//                      the same command sent again at the new speed is echoed again
//   00                 before any speed command: answered 0xB0 again (or,
//                      with SyncAnswers::Once, not answered)
//   70                 status: two bytes (0x80 ready, 0x20 erase error,
//                      0x10 program error; 0x0C in the second once the ID check passed)
//   50                 clear the error bits
//   FB                 version text
//   F5 a0 a1 a2 n id.. ID check (address low byte first, n ID bytes)
//   75                 told the ID check passed: nothing to do
//   7F                 reset: the application starts after a short delay
//   20 pl ph D0        block erase          } ignored, bytes consumed,
//   41 pl ph + 256     page program          } until the ID check has passed
//   FF pl ph           page read: 256 bytes  }
//
// A page number on the wire is address bits 8..15, then 16..23.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

class Device;

class BootLoader {
 public:
  explicit BootLoader(Device& device) : device_(device) {}

  // The state right after the boot loader has started: waiting for
  // synchronisation, ID check not passed, no error bits.
  void Start();
  void HostByte(std::uint8_t byte, int hostBaud);

  int Baud() const { return synchronised_ ? baud_ : 0; }
  bool Synchronised() const { return synchronised_; }
  bool IdAccepted() const { return idAccepted_; }
  std::uint8_t StatusByte1() const;
  std::uint8_t StatusByte2() const;
  // Status commands (0x70) taken since the device was made, answered or not.
  std::uint64_t StatusReads() const { return statusReads_; }

 private:
  void ReadStatus();
  void SyncByte(std::uint8_t byte, int hostBaud);
  // Total length of the command collected so far, as far as known.
  std::size_t CommandLength() const;
  void Execute();
  void SpeedCommand(std::uint8_t command);
  void Echo(std::uint8_t command, bool repeat, int baud, std::uint64_t switchToBaud);
  void IdCheck();
  bool IdCheckPassed(const std::string& head);
  void BlockErase();
  void PageProgram();
  void PageRead();
  bool Ready() const;
  void StartOperation(std::uint64_t durationUs);
  std::uint32_t PageOf() const { return static_cast<std::uint32_t>(command_[1] | (command_[2] << 8)); }

  Device& device_;
  bool synchronised_ = false;
  int syncRate_ = 0;   // rate of the synchronisation bytes counted so far
  int syncSeen_ = 0;
  int baud_ = 0;
  bool speedChosen_ = false;
  int awaitingRepeat_ = -1;  // speed command whose repeat at the new speed is due
  bool idAccepted_ = false;
  std::uint8_t errorBits_ = 0;
  std::uint64_t busyUntilUs_ = 0;
  int operationsStarted_ = 0;
  std::uint64_t pageReads_ = 0;
  std::uint64_t statusReads_ = 0;
  std::vector<std::uint8_t> command_;
  std::uint64_t lastByteUs_ = 0;
};

}  // namespace devsim
