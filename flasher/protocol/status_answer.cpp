#include "status_answer.h"

#include "library_state.h"
#include "link_timing.h"
#include "serial_port.h"

namespace quillon {

namespace {

// Most bytes taken beyond an answer to tell that there were more.
constexpr std::size_t kMaxExtraBytes = 16;

// The echo has come, or can no longer come where it belongs.
void EchoSettled() {
  State().owedEcho = 0;
  State().overdueEcho = 0;
}

StatusAnswer Of(StatusAnswer::Kind kind, std::size_t bytes) {
  StatusAnswer answer;
  answer.kind = kind;
  answer.bytes = bytes;
  return answer;
}

}  // namespace

StatusAnswer TakeStatusAnswer() {
  LibraryState& state = State();
  const std::uint8_t owed = state.owedEcho;
  const std::uint8_t echo = owed != 0 ? owed : state.overdueEcho;
  std::uint8_t bytes[3 + kMaxExtraBytes];
  std::size_t got = SerialRead(bytes, 2);
  if (got < 2) {
    if (got == 1 && echo != 0 && bytes[0] == echo) EchoSettled();  // the echo, with no answer behind it
    return Of(StatusAnswer::Kind::kNone, got);
  }
  std::size_t at = 0;  // where the answer begins
  if (echo != 0 && bytes[0] == echo) {
    // The echo, or a first status byte of its value: a byte behind the two
    // tells which. Either way the echo is not expected again.
    got += ReadWithin(bytes + got, 1, kLateByteWindowMs);
    EchoSettled();
    if (got < 3) return Of(StatusAnswer::Kind::kOutOfStep, got);  // never judged as a status
    if (owed == 0) return Of(StatusAnswer::Kind::kOutOfStep, got);  // the echo beyond its tolerance
    at = 1;
  } else if (owed != 0) {
    // The echo is not in front. A byte behind the two means that what came
    // in front was something else in the echo's place.
    got += ReadWithin(bytes + got, 1, kLateByteWindowMs);
    if (got == 3) return Of(StatusAnswer::Kind::kWrongEcho, got);
    state.owedEcho = 0;
    state.overdueEcho = owed;
  }
  got += SerialTakeWaiting(bytes + got, kMaxExtraBytes);
  if (got > at + 2) return Of(StatusAnswer::Kind::kOutOfStep, got);
  StatusAnswer answer = Of(StatusAnswer::Kind::kAnswer, got);
  answer.first = bytes[at];
  answer.second = bytes[at + 1];
  return answer;
}

}  // namespace quillon
