// The boot loader's status bytes read as one typed verdict on the command
// they answer, the exchanges that yield such a verdict, and the table type
// with which each export turns a verdict into its status code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Quillon.h"
#include "link_state.h"

namespace quillon {

// What an exchange with the boot loader came to.
enum class BootVerdict : std::uint8_t {
  kOk,             // ready, without an error bit of the command judged
  kBusy,           // the ready bit is clear: the device is still at work
  kNoAnswer,       // no status answer for as long as the ready wait allows
  kStillBusy,      // "busy" for as long as the ready wait allows
  kOutOfStep,      // the line's answers out of step with the requests (ready_wait.h)
  kNotSent,        // the port's queues could not be discarded, or the command not written
  kStopped,        // the caller asked to stop while the device was silent in a ready wait
  kShortAnswer,    // the answer came short, or not at all
  kEraseFailed,    // ready, with the erase error bit
  kProgramFailed,  // ready, with the program error bit
  kIdAccepted,     // ready, with both ID bits of the second byte
  kIdRejected,     // ready, without both of them
};

// The command whose outcome a status read reports; each has its own bits.
enum class StatusOf : std::uint8_t { kAnyCommand, kErase, kProgram, kIdCheck };

// True when the first status byte has the ready bit.
bool ReportsReady(std::uint8_t first);

// The verdict of the status bytes `first` and `second` on `command`. The
// error bits of one command say nothing about another.
BootVerdict DecodeBootStatus(StatusOf command, std::uint8_t first, std::uint8_t second);

// Waits for the ready bit (BootWaitReady) and decodes the status bytes of
// that very read for `command`; the wait's own verdict when the device never
// reported ready.
BootVerdict AwaitBootVerdict(LinkState& link, StatusOf command);

// Once the device reports ready, purges and writes `bytes`. kOk when they
// went out, the wait's verdict when the device never reported ready,
// kNotSent when the purge failed.
BootVerdict SendWhenReady(LinkState& link, const std::uint8_t* bytes, std::size_t n);

// One row of an export's table: the code it returns for `verdict`.
struct VerdictCode {
  BootVerdict verdict;
  int code;
};

// The code `table` gives `verdict`: 0 for kOk and kIdAccepted, the row's code
// otherwise. A verdict its table does not list is a failure all the same.
template <std::size_t N>
constexpr int CodeFor(const VerdictCode (&table)[N], BootVerdict verdict) {
  if (verdict == BootVerdict::kOk || verdict == BootVerdict::kIdAccepted) return 0;
  for (const VerdictCode& row : table) {
    if (row.verdict == verdict) return row.code;
  }
  return ERR_FAILED;
}

}  // namespace quillon
