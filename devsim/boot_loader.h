// The microcontroller's serial boot loader.
//
// It first waits for synchronisation bytes (0xB0 or 0x00) at 9600 or 19200
// baud (or at its one fixed rate) and answers 0xB0 once it has seen enough of
// them at one rate (it has found the bit rate). From then on it runs at that
// rate and takes commands:
//
//   B0..B3 (B4)        speed command, by the table DeviceSettings::speedCommands
//                      names: echoed at the old speed, then the speed changes;
//                      the same command sent again at the new speed is echoed
//                      again. So the host's own 0xB0 after synchronising is
//                      answered 0xB0.
//   00                 before any speed command: answered 0xB0 again with
//                      SyncAnswers::Each, not answered with Once (the chip)
//   70                 status: two bytes. First: 0x80 ready, 0x20 erase
//                      error, 0x10 program error. Second, bits 3..2: 00 no ID
//                      checked, 01 the ID did not match, 11 ID accepted
//   50                 clear the error bits
//   FB                 version text
//   F5 a0 a1 a2 n id.. ID check (address low byte first, n ID bytes)
//   75                 told the ID check passed: nothing to do
//   7F                 reset: the application starts after a short delay
//   20 pl ph D0        block erase: the block that holds the address }  ignored, bytes consumed,
//   A7 D0              erase all unlocked blocks                     }  until the ID check has
//   41 pl ph + 256     page program                                  }  passed, unless the flash
//   FF pl ph           page read: 256 bytes                          }  is totally blank
//   anything else      unknown: no answer
//
// A page number on the wire is address bits 8..15, then 16..23.
//
// While an erase or program runs, with DeviceSettings::busySilent, it does
// not read the line: what comes meanwhile (all of it, or the last byte or
// two, DeviceSettings::busyInput) is acted on once the operation is over, so
// no status read is answered before.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

class Device;

class BootLoader {
 public:
  explicit BootLoader(Device& device) : device_(device) {}

  // The state right after the boot loader has started: waiting for
  // synchronisation, no ID checked, no error bits.
  void Start();
  void HostByte(std::uint8_t byte, int hostBaud);

  int Baud() const { return synchronised_ ? baud_ : 0; }
  bool Synchronised() const { return synchronised_; }
  bool IdAccepted() const { return idVerdict_ == IdVerdict::kAccepted; }
  std::uint8_t StatusByte1() const;
  std::uint8_t StatusByte2() const;
  // Status commands (0x70) taken since the device was made, answered or not.
  std::uint64_t StatusReads() const { return statusReads_; }

 private:
  enum class IdVerdict : std::uint8_t { kNotChecked, kMismatch, kAccepted };

  // A byte as the receiver took it in, into the command under way.
  void Take(std::uint8_t seen);
  // A byte that came while an operation runs, kept as the receiver keeps it.
  void Hold(std::uint8_t byte, int hostBaud);
  void ReplayWhenDone();
  void Replay();
  void ReadStatus();
  void SyncByte(std::uint8_t byte, int hostBaud);
  // Total length of the command collected so far, as far as known.
  std::size_t CommandLength() const;
  void Execute();
  std::optional<int> SpeedOf(std::uint8_t command) const;
  void SpeedCommand(std::uint8_t command, int newBaud);
  void Echo(std::uint8_t command, bool repeat, int baud, std::uint64_t switchToBaud);
  void IdCheck();
  bool Unlocked(const std::string& head);
  void BlockErase();
  void EraseAll();
  std::uint64_t EraseTimeUs(int block) const;
  void PageProgram();
  void PageRead();
  bool Ready() const;
  // The stuck-busy fault has struck: the device never gets ready again.
  bool StuckBusy() const;
  bool OperationRunning() const;
  void StartOperation(std::uint64_t durationUs);
  std::uint32_t PageOf() const { return static_cast<std::uint32_t>(command_[1] | (command_[2] << 8)); }

  Device& device_;
  bool synchronised_ = false;
  int syncRate_ = 0;   // rate of the synchronisation bytes counted so far
  int syncSeen_ = 0;
  int baud_ = 0;
  bool speedChosen_ = false;
  int awaitingRepeat_ = -1;  // speed command whose repeat at the new speed is due
  IdVerdict idVerdict_ = IdVerdict::kNotChecked;
  std::uint8_t errorBits_ = 0;
  std::uint64_t busyUntilUs_ = 0;
  int operationsStarted_ = 0;
  std::uint64_t pageReads_ = 0;
  std::uint64_t statusReads_ = 0;
  std::vector<std::uint8_t> command_;
  std::uint64_t lastByteUs_ = 0;
  std::deque<std::uint8_t> held_;  // taken in while busy, acted on when done
  bool replayDue_ = false;
};

}  // namespace devsim
