#include "ready_wait.h"

#include "boot_protocol.h"
#include "link_timing.h"
#include "status_answer.h"
#include "stop_request.h"

namespace quillon {

namespace {

// What the latest exchange of a wait said.
enum class Heard : std::uint8_t { kNothing, kBusy, kOutOfStep };

// Sends the status command, after a purge when asked; false when it did not
// go out.
bool AskStatus(PortSlot& slot, bool purge) {
  if (purge && !SerialPurge(slot)) return false;
  return SerialWrite(slot, &kCmdReadStatus, 1) != 0;
}

// Listens for up to kAskAgainMs for any byte; true when one came. The
// period is spent whole even when the port gives up at once (a line gone),
// so that asking again never runs in a tight loop.
bool Listen(PortSlot& slot) {
  const std::uint32_t began = NowMs();
  std::uint8_t byte = 0;
  if (SerialRead(slot, &byte, 1) != 0) return true;
  const std::uint32_t spent = NowMs() - began;
  if (spent < kAskAgainMs) PauseMs(kAskAgainMs - spent);
  return false;
}

}  // namespace

BootVerdict BootWaitReady(LinkState& link) {
  const std::uint32_t start = NowMs();
  Heard heard = Heard::kNothing;
  int outOfStep = 0;
  bool owed = false;  // a request of this wait may still get its answer
  for (;;) {
    if (owed) {
      // Nothing of ours is under way that a stop could cut short: the device
      // finishes what it does before it reads the line again.
      if (StopRequested()) return BootVerdict::kStopped;
      // Ask again for a device that lost the request, and listen.
      if (!AskStatus(link, false)) return BootVerdict::kNotSent;
      if (Listen(link)) {
        if (!SettleLine(link, start, kReadyWaitLimitMs)) return BootVerdict::kNotSent;
        owed = false;
      }
    } else {
      if (!AskStatus(link, true)) return BootVerdict::kNotSent;
      const StatusAnswer answer = TakeStatusAnswer(link);
      switch (answer.kind) {
        case StatusAnswer::Kind::kAnswer:
          link.statusByte1 = answer.first;
          link.statusByte2 = answer.second;
          link.deviceSilent = false;
          if (ReportsReady(answer.first)) return BootVerdict::kOk;
          heard = Heard::kBusy;
          outOfStep = 0;
          break;
        case StatusAnswer::Kind::kWrongEcho:
          EndOutOfStep(link);
          return BootVerdict::kOutOfStep;
        case StatusAnswer::Kind::kOutOfStep:
          heard = Heard::kOutOfStep;
          if (++outOfStep >= kMaxOutOfStepAnswers) return BootVerdict::kOutOfStep;
          if (!SettleLine(link, start, kReadyWaitLimitMs)) return BootVerdict::kNotSent;
          break;
        case StatusAnswer::Kind::kNone:
          if (answer.bytes == 0 && link.deviceSilent) return BootVerdict::kNoAnswer;
          heard = Heard::kNothing;
          if (answer.bytes == 0) {
            owed = true;
          } else if (!SettleLine(link, start, kReadyWaitLimitMs)) {
            // Part of an answer: the rest, and whatever else comes, is late.
            return BootVerdict::kNotSent;
          }
          break;
      }
    }
    if (NowMs() - start >= kReadyWaitLimitMs) {
      if (heard == Heard::kBusy) return BootVerdict::kStillBusy;
      if (heard == Heard::kOutOfStep) return BootVerdict::kOutOfStep;
      link.deviceSilent = true;
      return BootVerdict::kNoAnswer;
    }
  }
}

}  // namespace quillon
