// The board's application firmware as the programmer sees it: a probe byte
// and three text commands at one fixed speed.
//
//   "A"                       -> the probe answer ("COMMAND: ready\r\n")
//   "*para:bin?\r"            -> the 1024-byte parameter block
//   "*para:bin \r" + 1024     -> 0x06 when the block's checksum holds, else 0x15
//   "*conf:boot kivoboot\r"   -> 0x06, then the boot loader starts
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

class Device;

class ApplicationFirmware {
 public:
  explicit ApplicationFirmware(Device& device) : device_(device) {}

  // The state right after power-on.
  void Start();
  void HostByte(std::uint8_t byte, int hostBaud);

 private:
  enum class State {
    Idle,       // between commands: "A" is the probe, '*' starts a text command
    Command,    // collecting a text command up to its carriage return
    BlockData,  // collecting the 1024 bytes of a parameter block
    Leaving,    // acknowledged the boot-entry command; the boot loader is about to start
  };
  void Execute();
  void BlockComplete();

  Device& device_;
  State state_ = State::Idle;
  std::string command_;
  std::vector<std::uint8_t> block_;
  std::uint64_t lastByteUs_ = 0;
};

}  // namespace devsim
