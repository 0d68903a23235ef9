// The wait for the boot loader's ready bit.
//
// A boot loader may stay silent while it erases or programs: it reads the
// line only once the operation is over, and then acts on the status
// commands that came meanwhile, on all of them or only on the last one or
// two its receiver kept. Inside this wait a status read that brings no
// answer therefore means "still busy", and the wait asks again for as long
// as kReadyWaitLimitMs allows.
//
// Answers to requests that went unanswered may come at any time later, and
// none of them may be taken for the answer to a later request. So once a
// request has gone unanswered, no answer is judged until the line has
// settled: when the device speaks again, the wait lets the line fall quiet
// for kSettleMs (longer than a USB serial adapter holds a byte and than the
// device takes between two answers), drops what came, and asks once more;
// only the answer to that request, asked on a quiet line, is judged. An
// answer that is out of step (status_answer.h) is settled the same way.
#pragma once

#include <cstdint>

#include "boot_status.h"
#include "link_state.h"
#include "status_answer.h"

namespace quillon {

// How long the wait listens for a late answer before it asks again, for a
// device that lost the request.
inline constexpr std::uint32_t kAskAgainMs = 1000;
// Answers out of step in a row after which the wait gives up on the line.
inline constexpr int kMaxOutOfStepAnswers = 3;

// Reads the status until the ready bit is set. kOk when it is: the status
// bytes in the link are then those of that very read, and only then may a
// caller judge them. Otherwise:
//   kNoAnswer   the device did not answer for kReadyWaitLimitMs; after one
//               read when it left an earlier wait of this connection
//               unanswered
//   kStillBusy  it answered "busy" until the limit
//   kOutOfStep  its answers stayed out of step with the requests, or a
//               wrong late echo ended the boot connection (EndOutOfStep)
//   kNotSent    a status command could not be sent (the purge or the write
//               failed)
//   kStopped    the caller asked to stop (StopRequested) while the device
//               was silent; every table turns it into ERR_FAILED
BootVerdict BootWaitReady(LinkState& link);

}  // namespace quillon
