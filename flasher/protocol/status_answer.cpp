#include "status_answer.h"

#include "link_timing.h"

namespace quillon {

namespace {

// Most bytes taken beyond an answer to tell that there were more.
constexpr std::size_t kMaxExtraBytes = 16;

// The echo has come, or can no longer come where it belongs.
void EchoSettled(LinkState& link) {
  link.owedEcho = 0;
  link.overdueEcho = 0;
}

StatusAnswer Of(StatusAnswer::Kind kind, std::size_t bytes) {
  StatusAnswer answer;
  answer.kind = kind;
  answer.bytes = bytes;
  return answer;
}

}  // namespace

StatusAnswer TakeStatusAnswer(LinkState& link) {
  const std::uint8_t owed = link.owedEcho;
  const std::uint8_t echo = owed != 0 ? owed : link.overdueEcho;
  std::uint8_t bytes[3 + kMaxExtraBytes];
  std::size_t got = SerialRead(link, bytes, 2);
  if (got < 2) {
    if (got == 1 && echo != 0 && bytes[0] == echo) EchoSettled(link);  // the echo, with no answer behind it
    return Of(StatusAnswer::Kind::kNone, got);
  }
  std::size_t at = 0;  // where the answer begins
  if (echo != 0 && bytes[0] == echo) {
    // The echo, or a first status byte of its value: a byte behind the two
    // tells which. Either way the echo is not expected again.
    got += ReadWithin(link, bytes + got, 1, kLateByteWindowMs);
    EchoSettled(link);
    if (got < 3) return Of(StatusAnswer::Kind::kOutOfStep, got);  // never judged as a status
    if (owed == 0) return Of(StatusAnswer::Kind::kOutOfStep, got);  // the echo beyond its tolerance
    at = 1;
  } else if (owed != 0) {
    // The echo is not in front. A byte behind the two is the echo itself,
    // come after the answer (out of step), or it means that what came in
    // front was something else in the echo's place.
    got += ReadWithin(link, bytes + got, 1, kLateByteWindowMs);
    if (got == 3 && bytes[2] == owed) {
      EchoSettled(link);
      return Of(StatusAnswer::Kind::kOutOfStep, got);
    }
    if (got == 3) return Of(StatusAnswer::Kind::kWrongEcho, got);
    link.owedEcho = 0;
    link.overdueEcho = owed;
  }
  got += SerialTakeWaiting(link, bytes + got, kMaxExtraBytes);
  if (got > at + 2) return Of(StatusAnswer::Kind::kOutOfStep, got);
  StatusAnswer answer = Of(StatusAnswer::Kind::kAnswer, got);
  answer.first = bytes[at];
  answer.second = bytes[at + 1];
  return answer;
}

bool SettleLine(LinkState& link, std::uint32_t startMs, std::uint32_t limitMs) {
  std::uint8_t sink[64];
  std::uint32_t quietSince = NowMs();
  while (NowMs() - quietSince < kSettleMs && NowMs() - startMs < limitMs) {
    if (SerialTakeWaiting(link, sink, sizeof sink) != 0) {
      quietSince = NowMs();
      continue;
    }
    PauseMs(1);
  }
  if (link.owedEcho != 0) {
    link.overdueEcho = link.owedEcho;
    link.owedEcho = 0;
  }
  return SerialPurge(link);
}

bool LateEchoInFront(LinkState& link, const std::uint8_t* answer, std::size_t n) {
  const std::uint8_t echo = link.overdueEcho;
  if (echo == 0 || n == 0 || answer[0] != echo) return false;
  std::uint8_t behind = 0;
  if (ReadWithin(link, &behind, 1, kLateByteWindowMs) == 0) return false;  // the answer's own byte of that value
  EchoSettled(link);
  return true;
}

}  // namespace quillon
