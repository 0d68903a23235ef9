/*
 * Simulates a serial boot loader that synchronises, changes speed, checks an ID code and erases,
 * programs and reads flash. HostByte sends bytes to SyncByte until the link is synchronised; after
 * that Take gathers them in command_ until CommandLength is reached, and Execute runs the command.
 * Flash changes are made at once, while StartOperation moves busyUntilUs_ forward to model the
 * time they take. If the device is set to be silent when busy, Hold stores incoming bytes in held_
 * and Replay feeds them to Take once the operation is over. Failures gather in errorBits_ and the
 * ID result in idVerdict_, both of which the host learns through ReadStatus.
 */
#include "boot_loader.h"

#include <fmt/format.h>

#include <algorithm>

#include "device.h"

namespace devsim {

namespace {

constexpr std::uint8_t kSync = 0xB0;
constexpr std::uint8_t kReady = 0x80;
constexpr std::uint8_t kEraseError = 0x20;
constexpr std::uint8_t kProgramError = 0x10;
constexpr std::uint8_t kIdAccepted = 0x0C;  // ID bits 11
constexpr std::uint8_t kIdMismatch = 0x04;  // ID bits 01

}  // namespace

// Brings back the unsynchronised state, in which HostByte passes bytes to SyncByte.
// operationsStarted_, statusReads_ and pageReads_ are not reset here, so the faults that depend on
// those counts keep counting across a new start.
void BootLoader::Start() {
  synchronised_ = false;
  syncRate_ = 0;
  syncSeen_ = 0;
  baud_ = 0;
  speedChosen_ = false;
  awaitingRepeat_ = -1;
  idVerdict_ = IdVerdict::kNotChecked;
  errorBits_ = 0;
  busyUntilUs_ = 0;
  command_.clear();
  held_.clear();
  replayDue_ = false;
}

// A negative setting turns this fault off. With 2, the first operation ends normally and the
// device stays busy from the start of the second.
bool BootLoader::StuckBusy() const {
  const DeviceSettings& s = device_.Settings();
  return s.stuckBusyAfterOperations >= 0 && operationsStarted_ >= s.stuckBusyAfterOperations;
}

bool BootLoader::Ready() const { return !StuckBusy() && device_.NowUs() >= busyUntilUs_; }

// Ready can be false before any operation, when stuckBusyAfterOperations is 0. The count test
// keeps that case from being taken for a running operation, so input is not held yet.
bool BootLoader::OperationRunning() const { return operationsStarted_ > 0 && !Ready(); }

// Error bits are independent of the ready bit: a refused erase gives 0xA0 on an idle device, and
// 0x20 while an earlier operation is still running.
std::uint8_t BootLoader::StatusByte1() const {
  return static_cast<std::uint8_t>((Ready() ? kReady : 0) | errorBits_);
}

std::uint8_t BootLoader::StatusByte2() const {
  switch (idVerdict_) {
    case IdVerdict::kAccepted:
      return kIdAccepted;
    case IdVerdict::kMismatch:
      return kIdMismatch;
    case IdVerdict::kNotChecked:
      break;
  }
  return 0;
}

void BootLoader::HostByte(std::uint8_t byte, int hostBaud) {
  if (!synchronised_) {
    SyncByte(byte, hostBaud);
    return;
  }
  // Without busySilent, commands are taken during an operation too, which is how a status read can
  // report busy. With it, that read waits in held_ until the operation is over.
  if (device_.Settings().busySilent && OperationRunning()) {
    Hold(byte, hostBaud);
    return;
  }
  Take(device_.Receive(byte, hostBaud, baud_));
}

void BootLoader::Take(std::uint8_t seen) {
  const DeviceSettings& s = device_.Settings();
  const std::uint64_t now = device_.NowUs();
  // The old command is dropped before the new byte is stored, so the late byte becomes the first
  // byte of a new command. Replayed bytes pass here too and are timed by when they are taken, not
  // by when they arrived.
  if (s.commandTimeoutUs != 0 && !command_.empty() && now - lastByteUs_ > s.commandTimeoutUs) {
    device_.CommandDone("unfinished command dropped after a pause");
    command_.clear();
  }
  lastByteUs_ = now;
  // The byte must be stored before CommandLength is asked, because that looks at command_[0].
  command_.push_back(seen);
  if (command_.size() < CommandLength()) return;
  Execute();
  command_.clear();
}

void BootLoader::Hold(std::uint8_t byte, int hostBaud) {
  // The byte is received now, at the speed the host used, and only the resulting value is kept for
  // later.
  const std::uint8_t seen = device_.Receive(byte, hostBaud, baud_);
  std::string what = "busy: held until the operation is over";
  switch (device_.Settings().busyInput) {
    case BusyInput::Queue:
      break;
    case BusyInput::LastByte:
      if (!held_.empty()) what += fmt::format(", {} byte(s) before it lost (overrun)", held_.size());
      // At most one byte is held in this mode: the newest replaces whatever was waiting.
      held_.clear();
      break;
    case BusyInput::LastTwo:
      // At most two bytes are held in this mode. With A and B waiting, the arrival of C drops A
      // and leaves B and C.
      if (held_.size() == 2) {
        what += ", the byte before the last lost (overrun)";
        held_.pop_front();
      }
      break;
  }
  held_.push_back(seen);
  device_.CommandDone(what);
  ReplayWhenDone();
}

// Once the operation is over, the held bytes are taken in order, as if they
// had come then; one of them may start another operation, which holds the
// rest.
void BootLoader::ReplayWhenDone() {
  if (replayDue_ || held_.empty() || StuckBusy()) return;  // a device stuck busy never gets to them
  // Marks the one pending callback, so that further held bytes do not schedule more of them.
  replayDue_ = true;
  const std::uint64_t now = device_.NowUs();
  device_.After(busyUntilUs_ > now ? busyUntilUs_ - now : 0, [this] {
    // Cleared before Replay runs, because Replay ends by calling ReplayWhenDone, which would
    // otherwise return without scheduling the bytes still held.
    replayDue_ = false;
    Replay();
  });
}

void BootLoader::Replay() {
  if (!held_.empty() && Ready()) device_.Note(fmt::format("operation over: taking the {} byte(s) held", held_.size()));
  // The test is repeated after each byte, since Take may complete an erase or program command. The
  // bytes behind it then stay in held_ for the next round.
  while (!held_.empty() && !OperationRunning()) {
    const std::uint8_t byte = held_.front();
    held_.pop_front();
    // Hold has already applied the host's speed to this byte, so both speeds given here are the
    // device's own.
    Take(device_.Receive(byte, baud_, baud_));
  }
  ReplayWhenDone();
}

void BootLoader::SyncByte(std::uint8_t byte, int hostBaud) {
  const DeviceSettings& s = device_.Settings();
  // A fixed speed above 0 is the only one accepted; otherwise the device takes either 9600 or
  // 19200 from the host.
  const bool accepted = s.bootFixedBaud > 0 ? hostBaud == s.bootFixedBaud : (hostBaud == 9600 || hostBaud == 19200);
  const int listening = s.bootFixedBaud > 0 ? s.bootFixedBaud : (accepted ? hostBaud : 0);
  const std::uint8_t seen = device_.Receive(byte, hostBaud, listening);
  if (!accepted || (seen != 0x00 && seen != kSync)) {
    device_.CommandDone("not a synchronisation byte: ignored");
    return;
  }
  // The bytes must come at one speed to add up. After two at 9600, one at 19200 counts as the
  // first again. Ignored bytes return above and leave the count alone.
  if (hostBaud != syncRate_) {
    syncRate_ = hostBaud;
    syncSeen_ = 0;
  }
  ++syncSeen_;
  // Even a count of 0 or less needs one byte, as baud_ is taken from it.
  const int needed = std::max(1, s.syncCount);
  if (syncSeen_ < needed) {
    device_.CommandDone(fmt::format("synchronisation byte {} of {}", syncSeen_, needed));
    return;
  }
  synchronised_ = true;
  baud_ = hostBaud;
  speedChosen_ = false;
  device_.CommandDone(fmt::format("synchronisation byte {} of {}: synchronised", syncSeen_, needed));
  device_.TransmitAfter(s.bootAnswerDelayUs, {kSync}, baud_, fmt::format("synchronised at {} baud", baud_));
}

// Gives the full length, command byte included, and is asked again after each byte. An unknown
// command has length 1, so it is dropped alone and the next byte starts a new command.
std::size_t BootLoader::CommandLength() const {
  switch (command_[0]) {
    case 0x20:
      return 4;
    case 0xA7:
      return 2;
    case 0x41:
      return 3 + 256;
    case 0xFF:
      return 3;
    case 0xF5:
      // The length byte is at index 4, so 5 is only a provisional answer until it has come. If it
      // is 7, the total becomes 12 bytes.
      return command_.size() < 5 ? 5 : 5 + std::size_t{command_[4]};
    default:
      return 1;
  }
}

void BootLoader::Execute() {
  const DeviceSettings& s = device_.Settings();
  const std::uint8_t command = command_[0];
  switch (command) {
    case 0xB0:
    case 0xB1:
    case 0xB2:
    case 0xB3:
    case 0xB4:
      // 0xB0 is a speed command here, although SyncByte takes the same value as a synchronisation
      // byte before the link is up.
      if (const std::optional<int> baud = SpeedOf(command)) {
        SpeedCommand(command, *baud);
      } else {
        device_.CommandDone(fmt::format("unknown command {:02X}: no answer", command));
      }
      break;
    case 0x00:
      // Extra 0x00 bytes from the synchronisation phase are tolerated until the first speed
      // command is accepted; after that 0x00 is an unknown command.
      if (speedChosen_) {
        device_.CommandDone("unknown command 00: no answer");
      } else if (s.syncAnswers == SyncAnswers::Once) {
        device_.CommandDone("synchronisation byte: already synchronised, not answered");
      } else {
        device_.CommandDone("synchronisation byte: still synchronised");
        device_.TransmitAfter(s.bootAnswerDelayUs, {kSync}, baud_, "synchronised");
      }
      break;
    case 0x70:
      ReadStatus();
      break;
    case 0x50:
      // Apart from Start, this is what clears the error bits. A later successful erase or program
      // leaves them set.
      errorBits_ = 0;
      device_.CommandDone("clear status");
      break;
    case 0xFB:
      if (s.versionText.empty()) {
        device_.CommandDone("version: no answer (fault)");
      } else {
        device_.CommandDone("version");
        device_.TransmitAfter(s.bootAnswerDelayUs, {s.versionText.begin(), s.versionText.end()}, baud_,
                              "\"" + s.versionText + "\"");
      }
      break;
    case 0xF5:
      IdCheck();
      break;
    case 0x75:
      device_.CommandDone("ID check passed: noted");
      break;
    case 0x7F:
      if (s.resetIgnored) {
        device_.CommandDone("reset: ignored (fault)");
      } else {
        device_.CommandDone("reset");
        // Control comes back through Execute to Take, which still clears command_, so this object
        // has to outlive the restart.
        device_.RestartIntoApplication();
      }
      break;
    case 0x20:
      BlockErase();
      break;
    case 0xA7:
      EraseAll();
      break;
    case 0x41:
      PageProgram();
      break;
    case 0xFF:
      PageRead();
      break;
    default:
      device_.CommandDone(fmt::format("unknown command {:02X}: no answer", command));
      break;
  }
}

void BootLoader::ReadStatus() {
  const DeviceSettings& s = device_.Settings();
  ++statusReads_;
  // 0 turns the fault off. With 3, the first two reads are answered and the third and later ones
  // are not.
  if (s.silentStatusFromRead != 0 && statusReads_ >= s.silentStatusFromRead) {
    device_.CommandDone(fmt::format("read status {}: no answer (fault)", statusReads_));
    return;
  }
  // Both bytes are fixed when the command is taken, not when the answer goes out, so an operation
  // that ends during the answer delay is still reported as busy.
  const std::uint8_t first = StatusByte1();
  const std::uint8_t second = StatusByte2();
  device_.CommandDone("read status");
  device_.TransmitAfter(s.bootAnswerDelayUs, {first, second}, baud_,
                        fmt::format("status{}{}{}{}", (first & kReady) != 0 ? " ready" : " busy",
                                    (first & kEraseError) != 0 ? ", erase error" : "",
                                    (first & kProgramError) != 0 ? ", program error" : "",
                                    IdAccepted() ? ", ID accepted"
                                    : idVerdict_ == IdVerdict::kMismatch ? ", ID mismatch" : ""));
}

// The speed a speed command asks for in the table in force; none for a
// command the table does not have.
std::optional<int> BootLoader::SpeedOf(std::uint8_t command) const {
  const bool rom = device_.Settings().speedCommands == SpeedCommands::Rom;
  switch (command) {
    case 0xB0:
      return rom ? 9600 : baud_;  // the library's table keeps the speed
    case 0xB1:
      return 19200;
    case 0xB2:
      return 38400;
    case 0xB3:
      return rom ? 57600 : 115200;
    case 0xB4:
      // Outside the Rom table 0xB4 falls through to no value, and Execute traces it as unknown
      // without an answer.
      if (rom) return 115200;
      break;
    default:
      break;
  }
  return std::nullopt;
}

void BootLoader::SpeedCommand(std::uint8_t command, int newBaud) {
  // A speed change takes two rounds. From 9600, a first B1 is echoed at 9600 and the device then
  // moves to 19200; a second B1 is echoed at 19200 and changes nothing. awaitingRepeat_ is set by
  // Echo at the moment of the switch, and -1 means that no repeat is expected.
  if (awaitingRepeat_ == command) {
    awaitingRepeat_ = -1;
    device_.CommandDone(fmt::format("speed command again at {} baud", baud_));
    Echo(command, true, baud_, 0);
    return;
  }
  speedChosen_ = true;
  awaitingRepeat_ = -1;
  device_.CommandDone(fmt::format("speed command: {} baud", newBaud));
  Echo(command, false, baud_, static_cast<std::uint64_t>(newBaud));
}

// The echo goes out at `baud`; with `switchTo`, the device takes that speed
// once the echo has left (or, with no echo, when it would have been sent).
void BootLoader::Echo(std::uint8_t command, bool repeat, int baud, std::uint64_t switchTo) {
  const DeviceSettings& s = device_.Settings();
  // The last comparison matches the configured stage with the current one: a fault set for Repeat
  // hits when repeat is true, and one set for the first echo when it is false.
  const bool hit = s.speedEchoFault != EchoFault::None &&
                   (s.speedEchoStage == EchoStage::Both || (s.speedEchoStage == EchoStage::Repeat) == repeat);
  std::uint64_t delay = s.bootAnswerDelayUs;
  std::uint8_t value = command;
  bool send = true;
  std::string what = repeat ? "echo at the new speed" : "echo";
  if (hit) {
    switch (s.speedEchoFault) {
      case EchoFault::Late:
        // The late time replaces the normal answer delay; it is not added to it.
        delay = s.speedEchoLateUs;
        what += " (late: fault)";
        break;
      case EchoFault::Wrong:
        value = static_cast<std::uint8_t>(command ^ s.speedEchoWrongXor);
        what += " (wrong: fault)";
        break;
      case EchoFault::Missing:
        send = false;
        device_.Note(what + " left out (fault)");
        break;
      case EchoFault::None:
        break;
    }
  }
  device_.After(delay, [this, value, send, baud, switchTo, command, what] {
    // With no echo sent, the current time stands in for the end of transmission, so the switch
    // follows without further delay.
    const std::uint64_t leftUs = send ? device_.Transmit({value}, baud, what) : device_.NowUs();
    // A repeated command passes 0, which leaves baud_ and awaitingRepeat_ as they are.
    if (switchTo == 0) return;
    device_.After(leftUs - device_.NowUs(), [this, switchTo, command] {
      baud_ = static_cast<int>(switchTo);
      awaitingRepeat_ = command;
      device_.Note(fmt::format("speed now {} baud", baud_));
    });
  });
}

// The address comes low byte first: 56 34 12 means 0x123456. Nothing is transmitted, so the host
// has to read the status to learn the verdict. A mismatch replaces an earlier acceptance.
void BootLoader::IdCheck() {
  const std::uint32_t address =
      static_cast<std::uint32_t>(command_[1] | (command_[2] << 8) | (command_[3] << 16));
  const std::size_t length = command_[4];
  const std::uint8_t* code = command_.data() + 5;
  const std::array<std::uint8_t, 7> expected = device_.Flash().IdCode();
  const bool addressOk = address == device_.Part().idAddress;
  // The length is compared first, so std::equal runs only when all the code bytes it reads are
  // present in command_.
  const bool codeOk = length == expected.size() && std::equal(expected.begin(), expected.end(), code);
  idVerdict_ = addressOk && codeOk ? IdVerdict::kAccepted : IdVerdict::kMismatch;
  std::string verdict = "accepted";
  if (!addressOk) {
    verdict = fmt::format("refused: the ID address is {:06X}", device_.Part().idAddress);
  } else if (!codeOk) {
    verdict = "refused: not the ID code the flash holds";
  }
  // The code is a secret: the trace shows neither the one sent nor the one held.
  constexpr std::size_t kFirstCodeByte = 5;
  device_.CommandDone(fmt::format("ID check addr={:06X}, {} code bytes: {}", address, length, verdict), kFirstCodeByte);
}

void BootLoader::StartOperation(std::uint64_t durationUs) {
  ++operationsStarted_;
  // Operations queue up behind one another. At time 1000 with the device busy until 5000, a 2000
  // us operation ends at 7000; on an idle device it would end at 3000.
  busyUntilUs_ = std::max(busyUntilUs_, device_.NowUs()) + durationUs;
}

// Flash commands are ignored until an ID check has passed, unless the flash
// is totally blank; such a command is traced as ignored under `head`.
bool BootLoader::Unlocked(const std::string& head) {
  // Both conditions are looked up for every command, so writing to a blank flash can end the
  // access that blankness gave.
  if (IdAccepted() || device_.Flash().TotallyBlank()) return true;
  device_.CommandDone(head + ": ignored, ID check not passed");
  return false;
}

std::uint64_t BootLoader::EraseTimeUs(int block) const {
  const DeviceSettings& s = device_.Settings();
  if (s.eraseBlockUs != 0) return s.eraseBlockUs;
  // Multiplying before dividing lets a part of a KiB count: at 500 us per KiB, 512 bytes add 250
  // us to the base time.
  return s.eraseBaseUs + s.eraseUsPerKiB * device_.Part().BlockSize(block) / 1024;
}

void BootLoader::BlockErase() {
  const DeviceSettings& s = device_.Settings();
  const std::uint32_t address = PageOf() << 8;
  const std::string head = fmt::format("block erase {:06X}", address);
  if (!Unlocked(head)) return;
  // The refusals from here on set the erase error but start no operation, so they add no busy
  // time.
  if (command_[3] != 0xD0) {
    errorBits_ |= kEraseError;
    device_.CommandDone(head + fmt::format(": confirmed with {:02X} instead of D0: erase error", command_[3]));
    return;
  }
  const std::optional<int> block = device_.Part().BlockContaining(address);
  if (!block) {
    errorBits_ |= kEraseError;
    device_.CommandDone(head + ": in no block of the flash: erase error");
    return;
  }
  if (s.eraseErrorBlocks.count(*block) != 0) {
    errorBits_ |= kEraseError;
    device_.CommandDone(head + fmt::format(": block {} is locked (fault): erase error", *block));
    return;
  }
  // An ignored block still takes its full erase time and sets no error bit, so the status looks
  // like a success and only reading the cells shows the difference.
  const bool ignored = s.eraseIgnoredBlocks.count(*block) != 0;
  if (!ignored) device_.Flash().EraseBlock(*block);
  const std::uint64_t duration = EraseTimeUs(*block);
  StartOperation(duration);
  device_.CommandDone(head + fmt::format(": block {} ({} KiB), busy {:.1f} ms{}", *block,
                                         device_.Part().BlockSize(*block) / 1024,
                                         static_cast<double>(duration) / 1000.0,
                                         ignored ? ", cells left as they were (fault)" : ""));
}

// Every block but the locked ones, one after another.
void BootLoader::EraseAll() {
  const DeviceSettings& s = device_.Settings();
  const std::string head = "erase all unlocked blocks";
  if (!Unlocked(head)) return;
  if (command_[1] != 0xD0) {
    errorBits_ |= kEraseError;
    device_.CommandDone(head + fmt::format(": confirmed with {:02X} instead of D0: erase error", command_[1]));
    return;
  }
  std::uint64_t duration = 0;
  std::string locked;
  const int blocks = static_cast<int>(device_.Part().blocks.size());
  for (int block = 0; block < blocks; ++block) {
    if (s.eraseErrorBlocks.count(block) != 0) {
      // A locked block is passed over without an erase error and adds no time; it appears only in
      // the trace.
      locked += fmt::format(" {}", block);
      continue;
    }
    if (s.eraseIgnoredBlocks.count(block) == 0) device_.Flash().EraseBlock(block);
    duration += EraseTimeUs(block);
  }
  // The whole run counts as one operation for StuckBusy, however many blocks it covers.
  StartOperation(duration);
  device_.CommandDone(head + fmt::format(": busy {:.1f} ms{}", static_cast<double>(duration) / 1000.0,
                                         locked.empty() ? "" : ", locked (fault), left as they are:" + locked));
}

void BootLoader::PageProgram() {
  const DeviceSettings& s = device_.Settings();
  const std::uint32_t page = PageOf();
  const std::uint32_t address = page << 8;
  const std::string head = fmt::format("page program {:06X}", address);
  if (!Unlocked(head)) return;
  if (!device_.Flash().Contains(address)) {
    errorBits_ |= kProgramError;
    device_.CommandDone(head + ": outside the flash: program error");
    return;
  }
  // Started before the checks below, so a page that fails to program also makes the device busy
  // and counts as an operation. An address outside the flash has returned before this.
  StartOperation(s.programPageUs);
  if (s.programErrorPages.count(page) != 0) {
    errorBits_ |= kProgramError;
    device_.CommandDone(head + ": page fails (fault): program error, unchanged");
    return;
  }
  // The data starts after the command byte and two page bytes. CommandLength has made sure that
  // all 256 bytes are there.
  if (!device_.Flash().ProgramPage(address, command_.data() + 3)) {
    errorBits_ |= kProgramError;
    device_.CommandDone(head + ": a 0 bit cannot turn to 1 without an erase: program error");
    return;
  }
  device_.CommandDone(head);
}

void BootLoader::PageRead() {
  const DeviceSettings& s = device_.Settings();
  const std::uint32_t page = PageOf();
  const std::uint32_t address = page << 8;
  const std::string head = fmt::format("page read {:06X}", address);
  if (!Unlocked(head)) return;
  // Only reads that got past Unlocked are counted, which matters for shortReadNumber below. As the
  // count is at least 1 there, a setting of 0 matches no read.
  ++pageReads_;
  std::vector<std::uint8_t> bytes = device_.Flash().Read(address, kPageSize);
  std::string what = fmt::format("page {:06X}", address);
  // Visits the configured flips that lie within this page. A flip at 0x0FF012 in the page at
  // 0x0FF000 changes index 0x12 of the answer, while the flash itself keeps its value.
  for (auto it = s.flippedBits.lower_bound(address); it != s.flippedBits.end() && it->first < address + kPageSize;
       ++it) {
    bytes[it->first - address] ^= it->second;
    what += fmt::format(", {:06X} reads with bits {:02X} flipped (fault)", it->first, it->second);
  }
  if (s.shortReadPages.count(page) != 0 || pageReads_ == s.shortReadNumber) {
    bytes.pop_back();
    what += ", last byte left out (fault)";
  }
  device_.CommandDone(head);
  const std::uint64_t now = device_.NowUs();
  // A read during an operation is answered after that operation ends, plus the usual delay. The
  // comparison keeps the unsigned subtraction from wrapping when the device is already idle.
  const std::uint64_t wait = busyUntilUs_ > now ? busyUntilUs_ - now : 0;
  device_.TransmitAfter(wait + s.bootAnswerDelayUs, std::move(bytes), baud_, what);
}

}  // namespace devsim
