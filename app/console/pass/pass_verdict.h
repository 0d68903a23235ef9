// The verdict on one pass, from the run's outcome alone and what the console
// saw around it (the user's interrupt, the pass abandoned, a device that may
// still run its boot loader): the result the record keeps, the exit code,
// what standard error says and the record's remark. A one-port pass and a
// child of a several-port pass judge with it; the words of a failure come
// from the failed call and its status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console_app.h"
#include "library_call.h"
#include "pass_record.h"
#include "programming_run.h"

namespace vintrax::console {

// "KVBOOT_Erase failed with -124 (ERR_ERASE): the device reported an erase
// error for a block (a locked or worn block)".
std::string CallFailure(LibraryCall call, int status);

// How the pass ended.
struct PassCircumstances {
  std::optional<RunOutcome> outcome;  // none when the run told no end
  PassOperation operation = PassOperation::Program;  // what the pass did
  bool verifyOnly = false;            // a verify: nothing was written
  std::string file;                   // the firmware file as given
  bool interruptRequested = false;    // the user's interrupt came
  bool abandoned = false;             // a second one came: the pass was abandoned at once
  int abandonExitCode = 0;            // the exit code that tells of the second one
  bool deviceLeftInBootLoader = false;  // told to enter it (or said to be there), and no reset went out
};

struct PassVerdict {
  PassResult result = PassResult::Failed;
  int exitCode = kExitFailed;
  std::vector<std::string> messages;  // for standard error, each without "vintrax: " in front
  std::string remark;                 // for the record; empty when there is nothing to add
};

// Success only when the run's outcome says so, whatever came after it; an
// interrupt that came before that makes the pass interrupted, else what the
// device's answers showed (a finding) is said, or the failed call is named
// with its status.
PassVerdict JudgePass(const PassCircumstances& circumstances);

// Whether a device may still run its boot loader after the pass: it was
// told to enter it, was said to sit there (`bootMode`), or a boot
// connection was opened, and no reset reached it.
bool LeftInBootLoader(bool bootEntrySent, bool bootMode, bool connected, bool resetSucceeded);

}  // namespace vintrax::console
