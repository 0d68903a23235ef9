#include "pass_verdict.h"

#include "firmware_check.h"
#include "flash_words.h"
#include "status_text.h"

namespace vintrax::console {

std::string CallFailure(LibraryCall call, int status) {
  return std::string(ExportName(call)) + " failed with " + std::to_string(status) + " (" + quillon::StatusName(status) +
         "): " + quillon::StatusMeaning(CodesExport(call), status);
}

bool LeftInBootLoader(bool bootEntrySent, bool bootMode, bool connected, bool resetSucceeded) {
  return (bootEntrySent || bootMode || connected) && !resetSucceeded;
}

namespace {

// "the flash was written and verified", "read done": what a pass that
// succeeded did.
std::string WhatWasDone(const PassCircumstances& circumstances) {
  if (circumstances.verifyOnly || circumstances.operation == PassOperation::Verify) return "the flash was verified";
  if (circumstances.operation == PassOperation::Program) return "the flash was written and verified";
  return std::string(OperationName(circumstances.operation)) + " done";
}

}  // namespace

PassVerdict JudgePass(const PassCircumstances& circumstances) {
  PassVerdict verdict;
  const std::optional<RunOutcome>& outcome = circumstances.outcome;
  if (outcome && outcome->succeeded) {
    verdict.result = PassResult::Success;
    verdict.exitCode = kExitSuccess;
    if (outcome->resetStatus != 0) {
      verdict.messages.push_back("warning: " + WhatWasDone(circumstances) + ", but the device could not be reset: " +
                                 CallFailure(LibraryCall::Reset, outcome->resetStatus));
    }
    return verdict;
  }
  if (circumstances.interruptRequested) {
    verdict.result = PassResult::Interrupted;
    verdict.messages.push_back("interrupted");
    if (circumstances.abandoned) {
      verdict.messages.push_back(std::string("interrupted again: the pass was abandoned at once; ") +
                                 (circumstances.deviceLeftInBootLoader
                                      ? "the device was not reset and may still run its boot loader"
                                      : "the device had been reset") +
                                 "; the port was closed and given back as it was found");
      verdict.exitCode = circumstances.abandonExitCode;
      verdict.remark = circumstances.deviceLeftInBootLoader
                           ? "interrupted twice: the pass was abandoned without the device's reset"
                           : "interrupted twice: the pass was abandoned";
      return verdict;
    }
    if (circumstances.deviceLeftInBootLoader) {
      verdict.messages.push_back("the device could not be reset after the interrupt: it may still run its boot loader");
    }
    verdict.exitCode = kExitFailed;
    return verdict;
  }
  verdict.result = PassResult::Failed;
  verdict.exitCode = kExitFailed;
  if (!outcome) {
    verdict.messages.push_back("the pass failed without telling how it ended");
    return verdict;
  }
  if (outcome->finding) {
    verdict.messages.push_back(FindingText(*outcome->finding));
    verdict.remark = verdict.messages.back();
    return verdict;
  }
  verdict.messages.push_back(CallFailure(outcome->failedCall, outcome->status));
  if (outcome->failedCall == LibraryCall::ReadFile) verdict.messages.push_back(ChangedWhileThePassRan(circumstances.file));
  return verdict;
}

}  // namespace vintrax::console
