// One answer to the status command, taken off the line once the command has
// gone out, and what the bytes that came say about it.
//
// The device sends its two status bytes and nothing else, but two other
// things can share the line with them:
//
// - The speed command's echo at the target speed, when it missed its own
//   window (a USB serial adapter may hold it for tens of milliseconds). The
//   device sent it before it took the status command, so it can only come in
//   front of the first status answer of the connection, once, and in the
//   same transfer as the answer or a transfer before it. The read waits for
//   the two bytes behind it whatever the transfers look like. Should the
//   echo come later than that (behind the answer, or beyond the tolerance),
//   it is out of step, and a byte of its value is never judged as a status.
// - Answers to earlier status commands that the device answers late (a boot
//   loader that is silent while it erases answers when it is done). The
//   ready wait (ready_wait.h) keeps those off the line it judges; here any
//   byte beyond the answer makes the answer out of step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link_state.h"

namespace quillon {

// How long a byte that belongs with an answer may come after it: a USB
// serial adapter's latency (tolerated up to 40 ms) and a margin.
inline constexpr std::uint32_t kLateByteWindowMs = 50;

struct StatusAnswer {
  enum class Kind : std::uint8_t {
    kAnswer,     // the two status bytes, first and second
    kNone,       // less than an answer within the read's time-out
    kOutOfStep,  // bytes that cannot all be this answer: more than it, or the echo's value beyond its tolerance
    kWrongEcho,  // a byte in front of the first answer where the owed echo belonged, and not that echo
  };
  Kind kind = Kind::kNone;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  std::size_t bytes = 0;  // how many bytes came, answer or not
};

// Reads the answer to the status command just sent. Settles the owed echo:
// after an answer or an echo it is owed no more.
StatusAnswer TakeStatusAnswer(LinkState& link);

// Quiet time after which no late answer is on its way any more: longer
// than a USB serial adapter holds a byte and than a device takes between
// two answers.
inline constexpr std::uint32_t kSettleMs = 50;

// Lets what the device still has to say arrive until the line has been
// quiet for kSettleMs (or `limitMs` have passed since `startMs`), then drops
// it. An echo still owed can no longer come where it belongs. False when
// the purge fails.
bool SettleLine(LinkState& link, std::uint32_t startMs, std::uint32_t limitMs);

// True when the overdue echo took the first place of the answer just read
// into `answer` (`n` bytes): the answer begins with the echo's value and a
// byte more than asked for follows within kLateByteWindowMs. The answer is
// then one byte out of step; the echo is not expected again.
bool LateEchoInFront(LinkState& link, const std::uint8_t* answer, std::size_t n);

}  // namespace quillon
