#include "application_channel.h"

#include <cstring>
#include <string_view>

#include "Quillon.h"
#include "library_state.h"
#include "link_timing.h"
#include "operations.h"
#include "serial_port.h"
#include "stop_request.h"

namespace quillon {

namespace {

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kRefusal = 0x15;
// Room for the answer to a parameter block: one byte is the answer, any
// more already make it a wrong one.
constexpr std::size_t kAnswerRoom = 64;

constexpr char kProbe[] = "A";
constexpr char kReadParameters[] = "*para:bin?\r";
constexpr char kWriteParameters[] = "*para:bin \r";
constexpr char kStartBootLoader[] = "*conf:boot kivoboot\r";
constexpr std::string_view kProbeWord = "COMMAND:";

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Whole milliseconds that n bytes take on the wire at `baud` (10 bits a
// byte), rounded down; 0 for an unknown rate.
std::uint32_t WholeWireMs(int baud, std::size_t n) {
  if (baud <= 0) return 0;
  return static_cast<std::uint32_t>(std::uint64_t{n} * 10 * 1000 / static_cast<std::uint64_t>(baud));
}

// What came back for a parameter block: the bytes that came while the block
// was still going out, and those that came in the window after it.
struct ParameterAnswer {
  std::uint8_t early[kAnswerRoom];
  std::size_t earlyCount = 0;
  std::uint8_t late[kAnswerRoom];
  std::size_t lateCount = 0;

  bool Holds(std::uint8_t byte) const {
    return std::memchr(early, byte, earlyCount) != nullptr || std::memchr(late, byte, lateCount) != nullptr;
  }
};

// The block counts as stored only when one lone acknowledgement came after
// it. A refusal anywhere says the device did not take it; an answer that
// came before the block had gone out answers something else.
int JudgeParameterAnswer(const ParameterAnswer& answer) {
  if (answer.earlyCount + answer.lateCount == 0) return ERR_WRITE;
  if (answer.Holds(kRefusal)) return ERR_COMM;
  if (answer.earlyCount == 0 && answer.lateCount == 1 && answer.late[0] == kAck) return 0;
  return ERR_NO_ANSWER;
}

// Probes one port at each candidate rate in turn; true at the first answer.
bool ProbeAtCandidateBauds(int portNumber) {
  for (int candidate : kCandidateBauds) {
    if (StopRequested()) return false;
    if (ProbePort(portNumber, candidate)) return true;
  }
  return false;
}

}  // namespace

bool IsProbeAnswer(const std::uint8_t* answer, std::size_t n) {
  std::string_view text(reinterpret_cast<const char*>(answer), n);
  text = text.substr(0, text.find('\0'));
  std::size_t begin = 0;
  while (begin < text.size() && IsWhiteSpace(text[begin])) ++begin;
  std::size_t end = begin;
  while (end < text.size() && !IsWhiteSpace(text[end])) ++end;
  return text.substr(begin, end - begin) == kProbeWord;
}

bool ProbePort(int portNumber, int baud) {
  if (!SerialOpen(portNumber, baud, PortSettings::Application)) return false;
  SerialWrite(kProbe);
  const std::size_t count = PendingAfterWindow(NowMs(), kProbeWindowMs, kParameterBlockSize);
  std::uint8_t answer[kParameterBlockSize];
  const std::size_t got = SerialRead(answer, count);
  if (IsProbeAnswer(answer, got)) {
    State().applicationBaud = baud;
    return true;
  }
  SerialClose(false);
  return false;
}

namespace ops {

int ProbeDevice(int* foundPort, int portNumber, int baud, bool latchFixedBaud) {
  SerialClose(true);  // a port still open from an earlier run is released first
  if (portNumber != 0 && baud != 0 && latchFixedBaud) {
    if (ProbePort(portNumber, baud)) {
      *foundPort = portNumber;
      State().fixedBaud = baud;
      return 0;
    }
    *foundPort = 0;
    return ERR_NOT_OPEN;
  }
  if (portNumber != 0) {
    // One port, whatever its number.
    if (ProbeAtCandidateBauds(portNumber)) {
      *foundPort = portNumber;
      return 0;
    }
  } else {
    for (int port = 1; port <= kHighestPortNumber && !StopRequested(); ++port) {
      if (ProbeAtCandidateBauds(port)) {
        *foundPort = port;
        return 0;
      }
    }
  }
  *foundPort = 0;
  return ERR_NOT_OPEN;
}

int CloseApplicationPort() {
  SerialClose(true);
  return 0;
}

int ReadParameterBlock(unsigned char* block) {
  SerialPurge();
  SerialWrite(kReadParameters);
  const std::size_t count = PendingAfterWindow(NowMs(), kReadParameterWindowMs, kParameterBlockSize);
  if (count < kParameterBlockSize) return ERR_COMM;
  std::uint8_t received[kParameterBlockSize];
  if (SerialRead(received, kParameterBlockSize) < kParameterBlockSize) return ERR_COMM;
  if (!ParameterChecksumOk(received, kParameterBlockSize)) return ERR_CHECKSUM;
  std::memcpy(block, received, kParameterBlockSize);
  return 0;
}

int WriteParameterBlock(const unsigned char* block) {
  if (!ParameterChecksumOk(block, kParameterBlockSize)) return ERR_CHECKSUM;
  SerialPurge();
  const std::uint32_t sendStart = NowMs();
  SerialWrite(kWriteParameters);
  SerialWrite(block, kParameterBlockSize);
  const std::uint32_t windowStart = NowMs();
  // Until the block's last byte can have left the port (a millisecond short
  // of its wire time, for the clock's granularity), nothing that comes is an
  // answer to it.
  const std::uint32_t wireMs =
      WholeWireMs(State().applicationBaud, sizeof kWriteParameters - 1 + kParameterBlockSize);
  const std::uint32_t sendingMs = wireMs > 0 ? wireMs - 1 : 0;
  while (NowMs() - sendStart < sendingMs && NowMs() - windowStart < kWriteParameterWindowMs) PauseMs(1);
  ParameterAnswer answer;
  answer.earlyCount = SerialTakeWaiting(answer.early, kAnswerRoom);
  if (PendingAfterWindow(windowStart, kWriteParameterWindowMs, kAnswerRoom) != 0) {
    answer.lateCount = SerialTakeWaiting(answer.late, kAnswerRoom);
  }
  return JudgeParameterAnswer(answer);
}

int JumpToBootLoader() {
  SerialPurge();
  if (!SerialWrite(kStartBootLoader)) return ERR_WRITE;
  PauseMs(kBootEntryPauseMs);
  if (SerialPending(1) == 0) return ERR_NO_ANSWER;
  std::uint8_t answer = 0;
  if (SerialRead(&answer, 1) != 1 || answer != kAck) return ERR_NO_ANSWER;
  return 0;
}

}  // namespace ops
}  // namespace quillon
