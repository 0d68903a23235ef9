/*
 * Plays a small command interpreter that is fed one byte at a time. HostByte first drops a stalled
 * command, passes the byte through the device's receiver and then acts on state_: it answers a
 * probe, gathers text in command_ or gathers data in block_. A carriage return hands command_ to
 * Execute, and the last data byte hands block_ to BlockComplete. Answers are scheduled on the
 * device with a delay, so the state has already moved on when they go out.
 */
#include "application.h"

#include <algorithm>

#include "device.h"

namespace devsim {

namespace {

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::size_t kLongestCommand = 64;

// For trace lines: a carriage return stays visible as a backslash and an r, and other bytes
// outside 0x20 to 0x7E become dots.
std::string Printable(const std::string& command) {
  std::string text;
  for (char c : command) {
    if (c == '\r') {
      text += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      text += '.';
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

void ApplicationFirmware::Start() {
  state_ = State::Idle;
  command_.clear();
  block_.clear();
}

void ApplicationFirmware::HostByte(std::uint8_t byte, int hostBaud) {
  const DeviceSettings& settings = device_.Settings();
  const int baud = settings.applicationBaud;
  const std::uint64_t now = device_.NowUs();
  // Tested before the new byte is used, so a byte that follows a long pause is read as Idle input
  // instead of continuing the old command. A timeout of 0 turns the test off.
  if (settings.commandTimeoutUs != 0 && (state_ == State::Command || state_ == State::BlockData) &&
      now - lastByteUs_ > settings.commandTimeoutUs) {
    device_.CommandDone("unfinished command dropped after a pause");
    state_ = State::Idle;
  }
  lastByteUs_ = now;
  const std::uint8_t seen = device_.Receive(byte, hostBaud, baud);

  switch (state_) {
    case State::Idle:
      if (seen == 'A') {
        device_.CommandDone("probe");
        device_.TransmitAfter(settings.applicationAnswerDelayUs,
                              {settings.probeAnswer.begin(), settings.probeAnswer.end()}, baud, "probe answer");
      } else if (seen == '*') {
        state_ = State::Command;
        command_ = "*";
      } else {
        device_.CommandDone("not a command: ignored");
      }
      break;
    case State::Command:
      if (seen == '\r') {
        Execute();
      } else if (seen == '*') {
        device_.CommandDone("unfinished command \"" + Printable(command_) + "\" dropped");
        command_ = "*";
      } else if (command_.size() >= kLongestCommand) {
        // command_ already holds 64 characters here, its '*' included. A carriage return at that
        // point would still have run it; a 65th character drops it.
        command_ += static_cast<char>(seen);
        device_.CommandDone("over-long command dropped");
        state_ = State::Idle;
      } else {
        command_ += static_cast<char>(seen);
      }
      break;
    case State::BlockData:
      block_.push_back(seen);
      if (block_.size() == kParameterBlockSize) BlockComplete();
      break;
    case State::Leaving:
      device_.CommandDone("ignored: the boot loader is starting");
      break;
  }
}

void ApplicationFirmware::Execute() {
  const DeviceSettings& settings = device_.Settings();
  const int baud = settings.applicationBaud;
  const std::string shown = "\"" + Printable(command_ + "\r") + "\"";
  // Idle is the default outcome, which the write and boot commands overwrite below. command_ lacks
  // the carriage return but keeps the space that ends the write command, so the comparisons do
  // too.
  state_ = State::Idle;
  if (command_ == "*para:bin?") {
    device_.CommandDone(shown + " read parameter block");
    const ParameterBlock& block = device_.Parameters();
    device_.TransmitAfter(settings.applicationAnswerDelayUs, {block.begin(), block.end()}, baud, "parameter block");
  } else if (command_ == "*para:bin ") {
    device_.CommandDone(shown + " write parameter block; 1024 bytes follow");
    state_ = State::BlockData;
    block_.clear();
  } else if (command_ == "*conf:boot kivoboot") {
    device_.CommandDone(shown + " start the boot loader");
    state_ = State::Leaving;
    // Transmit returns the time at which the acknowledgement has left, and the entry delay counts
    // from there, so the boot loader does not start while the byte is still going out.
    device_.After(settings.applicationAnswerDelayUs, [this, baud] {
      const std::uint64_t leftUs = device_.Transmit({kAck}, baud, "acknowledged");
      device_.After(leftUs - device_.NowUs() + device_.Settings().bootEntryDelayUs,
                    [this] { device_.EnterBootLoader(); });
    });
  } else {
    device_.CommandDone(shown + " unknown command: ignored");
  }
  command_.clear();
}

// HostByte calls this when block_ holds exactly kParameterBlockSize bytes. A block with a wrong
// checksum leaves the device's parameters untouched.
void ApplicationFirmware::BlockComplete() {
  const DeviceSettings& settings = device_.Settings();
  ParameterBlock block{};
  std::copy(block_.begin(), block_.end(), block.begin());
  block_.clear();
  state_ = State::Idle;
  if (ParameterBlockValid(block)) {
    device_.CommandDone("parameter block data: checksum holds, stored");
    device_.Parameters() = block;
    device_.TransmitAfter(settings.parameterStoreUs, {kAck}, settings.applicationBaud, "stored");
  } else {
    device_.CommandDone("parameter block data: checksum wrong, not stored");
    device_.TransmitAfter(settings.applicationAnswerDelayUs, {kNak}, settings.applicationBaud, "refused");
  }
}

}  // namespace devsim
