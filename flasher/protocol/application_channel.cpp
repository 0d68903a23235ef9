#include "application_channel.h"

#include <cstring>
#include <string_view>

#include "Quillon.h"
#include "link_timing.h"
#include "operations.h"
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
bool ProbeAtCandidateBauds(LinkState& link, int portNumber) {
  for (int candidate : kCandidateBauds) {
    if (StopRequested()) return false;
    if (ProbePort(link, portNumber, candidate)) return true;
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

bool ProbePort(LinkState& link, int portNumber, int baud) {
  if (!OpenPort(link, portNumber, baud, PortSettings::Application)) return false;
  SerialWrite(link, kProbe);
  const std::size_t count = PendingAfterWindow(link, NowMs(), kProbeWindowMs, kParameterBlockSize);
  std::uint8_t answer[kParameterBlockSize];
  const std::size_t got = SerialRead(link, answer, count);
  if (IsProbeAnswer(answer, got)) {
    link.applicationBaud = baud;
    return true;
  }
  ClosePort(link, false);
  return false;
}

namespace ops {

int ProbeDevice(LinkState& link, int* foundPort, int portNumber, int baud, bool latchFixedBaud) {
  ClosePort(link, true);  // a port still open from an earlier run is released first
  if (portNumber != 0 && baud != 0 && latchFixedBaud) {
    if (ProbePort(link, portNumber, baud)) {
      *foundPort = portNumber;
      link.fixedBaud = baud;
      return 0;
    }
    *foundPort = 0;
    return ERR_NOT_OPEN;
  }
  if (portNumber != 0) {
    // One port, whatever its number.
    if (ProbeAtCandidateBauds(link, portNumber)) {
      *foundPort = portNumber;
      return 0;
    }
  } else {
    for (int port = 1; port <= kHighestPortNumber && !StopRequested(); ++port) {
      if (ProbeAtCandidateBauds(link, port)) {
        *foundPort = port;
        return 0;
      }
    }
  }
  *foundPort = 0;
  return ERR_NOT_OPEN;
}

int CloseApplicationPort(LinkState& link) {
  ClosePort(link, true);
  return 0;
}

int LetLineFallQuiet(LinkState& link, int portNumber, int baud, std::uint32_t quietMs, std::uint32_t limitMs,
                     const std::function<bool()>& stopped, QuietLine& line) {
  line = QuietLine{};
  if (!OpenPort(link, portNumber, baud != 0 ? baud : kCandidateBauds[0], PortSettings::Application)) {
    return ERR_NOT_OPEN;
  }
  line.opened = true;
  const std::uint32_t startMs = NowMs();
  std::uint32_t lastByteMs = startMs;
  std::uint8_t dropped[256];
  for (;;) {
    if (const std::size_t waiting = SerialPending(link, sizeof dropped); waiting != 0) {
      line.dropped += SerialRead(link, dropped, waiting);
      lastByteMs = NowMs();
    }
    const std::uint32_t nowMs = NowMs();
    line.waitedMs = nowMs - startMs;
    if (nowMs - lastByteMs >= quietMs) {
      line.quiet = true;
      break;
    }
    if (line.waitedMs >= limitMs || StopRequested() || (stopped && stopped())) break;
    PauseMs(1);
  }
  ClosePort(link, true);
  return 0;
}

int ReadParameterBlock(LinkState& link, unsigned char* block) {
  SerialPurge(link);
  SerialWrite(link, kReadParameters);
  const std::size_t count = PendingAfterWindow(link, NowMs(), kReadParameterWindowMs, kParameterBlockSize);
  if (count < kParameterBlockSize) return ERR_COMM;
  std::uint8_t received[kParameterBlockSize];
  if (SerialRead(link, received, kParameterBlockSize) < kParameterBlockSize) return ERR_COMM;
  if (!ParameterChecksumOk(received, kParameterBlockSize)) return ERR_CHECKSUM;
  std::memcpy(block, received, kParameterBlockSize);
  return 0;
}

int WriteParameterBlock(LinkState& link, const unsigned char* block) {
  if (!ParameterChecksumOk(block, kParameterBlockSize)) return ERR_CHECKSUM;
  SerialPurge(link);
  const std::uint32_t sendStart = NowMs();
  SerialWrite(link, kWriteParameters);
  SerialWrite(link, block, kParameterBlockSize);
  const std::uint32_t windowStart = NowMs();
  // Until the block's last byte can have left the port (a millisecond short
  // of its wire time, for the clock's granularity), nothing that comes is an
  // answer to it.
  const std::uint32_t wireMs =
      WholeWireMs(link.applicationBaud, sizeof kWriteParameters - 1 + kParameterBlockSize);
  const std::uint32_t sendingMs = wireMs > 0 ? wireMs - 1 : 0;
  while (NowMs() - sendStart < sendingMs && NowMs() - windowStart < kWriteParameterWindowMs) PauseMs(1);
  ParameterAnswer answer;
  answer.earlyCount = SerialTakeWaiting(link, answer.early, kAnswerRoom);
  if (PendingAfterWindow(link, windowStart, kWriteParameterWindowMs, kAnswerRoom) != 0) {
    answer.lateCount = SerialTakeWaiting(link, answer.late, kAnswerRoom);
  }
  return JudgeParameterAnswer(answer);
}

int JumpToBootLoader(LinkState& link) {
  SerialPurge(link);
  if (!SerialWrite(link, kStartBootLoader)) return ERR_WRITE;
  PauseMs(kBootEntryPauseMs);
  if (SerialPending(link, 1) == 0) return ERR_NO_ANSWER;
  std::uint8_t answer = 0;
  if (SerialRead(link, &answer, 1) != 1 || answer != kAck) return ERR_NO_ANSWER;
  return 0;
}

}  // namespace ops
}  // namespace quillon
