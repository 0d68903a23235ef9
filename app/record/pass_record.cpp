#include "pass_record.h"

#include "status_text.h"

namespace vintrax {

const char* OperationName(PassOperation operation) {
  switch (operation) {
    case PassOperation::Program: return "program";
    case PassOperation::Verify: return "verify";
    case PassOperation::Read: return "read";
    case PassOperation::Erase: return "erase";
    case PassOperation::BlankCheck: return "blank-check";
  }
  return "program";
}

const char* PacingName(RunPacing pacing) { return pacing == RunPacing::Fast ? "fast" : "prescribed"; }

const char* ResultName(PassResult result) {
  switch (result) {
    case PassResult::Success: return "success";
    case PassResult::Failed: return "failed";
    case PassResult::Interrupted: return "interrupted";
  }
  return "failed";
}

const char* PreverifiedName(Preverified preverified) {
  return preverified == Preverified::Identical ? "identical" : "differed";
}

const char* SerialStateName(SerialState state) {
  switch (state) {
    case SerialState::Used: return "used";
    case SerialState::Returned: return "returned";
    case SerialState::Void: return "void";
  }
  return "void";
}

SerialState SerialStateAfter(PassResult result, bool flashTouched) {
  switch (result) {
    case PassResult::Success: return SerialState::Used;
    case PassResult::Failed: return flashTouched ? SerialState::Void : SerialState::Returned;
    case PassResult::Interrupted: return SerialState::Void;
  }
  return SerialState::Void;
}

long long DurationMs(const PassRecord& pass) {
  using std::chrono::floor;
  using std::chrono::milliseconds;
  const long long ms = (floor<milliseconds>(pass.end) - floor<milliseconds>(pass.start)).count();
  return ms < 0 ? 0 : ms;
}

std::optional<std::string> StatusNameOf(const PassRecord& pass) {
  if (!pass.status) return std::nullopt;
  return quillon::StatusName(*pass.status);
}

bool FlashTouched(const PassRecord& pass) {
  const auto failedAtOneOf = [&pass](std::initializer_list<RunStep> steps) {
    if (!pass.failedStep) return false;
    for (const RunStep step : steps) {
      if (*pass.failedStep == step) return true;
    }
    return false;
  };
  switch (pass.operation) {
    case PassOperation::Verify:
    case PassOperation::Read:
    case PassOperation::BlankCheck: return false;
    case PassOperation::Program:
      return pass.result == PassResult::Success ||
             failedAtOneOf({RunStep::EraseFlash, RunStep::WriteFlash, RunStep::VerifyFlash, RunStep::ResetDevice});
    case PassOperation::Erase:
      return pass.result == PassResult::Success ||
             failedAtOneOf({RunStep::EraseFlash, RunStep::CheckErased, RunStep::ResetDevice});
  }
  return true;
}

void SettleSerialState(PassRecord& pass) {
  if (pass.serialState) pass.serialState = SerialStateAfter(pass.result, FlashTouched(pass));
}

}  // namespace vintrax
