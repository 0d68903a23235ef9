#include "programming_run.h"

#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "step_monitor.h"

namespace vintrax {

namespace {

constexpr int kRunSucceeded = 0;
constexpr int kRunFailed = -1;

// How a pass that reached the library ends.
enum class Ending {
  Success,         // the flash was written and verified
  Error,           // error box, no reset
  ResetAndError,   // KVBOOT_Reset, then the error box
};

// `format` with one %d filled with `number`.
std::string WithNumber(const char* format, int number) {
  char text[96];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

class Pass {
 public:
  Pass(const RunRequest& request, RunOwner& owner, RunLibrary& library, StepClock& clock)
      : request_(request), owner_(owner), library_(library), clock_(clock) {}

  int Run();

 private:
  Ending Drive();
  Ending Connect();
  Ending LoadAndWrite();
  void Log(const std::string& text) { owner_.AppendLog(text); }
  // Logs the step's line and tells the owner it has begun.
  void Begin(RunStep step, const char* lead = "") {
    Log(std::string(lead) + StepName(step) + "...\r\n");
    owner_.StepStarted(step);
  }
  // Tells the owner how the step's call ended; a failure is the pass's.
  int End(RunStep step, LibraryCall call, int status) {
    owner_.StepEnded(step, status);
    if (status != 0) outcome_ = {false, step, call, status, 0};
    return status;
  }

  // A long step on the step monitor; false after its error line, with the
  // bar back at 0.
  bool Monitored(RunStep step, LibraryCall call, double estimatedSeconds, const std::function<int()>& body,
                 const char* errorLine, const std::string& note = {}) {
    if (note.empty()) {
      Begin(step);
    } else {
      Log(std::string(StepName(step)) + "... " + note + "\r\n");
      owner_.StepStarted(step);
    }
    if (End(step, call, MonitorStep(owner_, clock_, estimatedSeconds, body, request_.pacing)) == 0) return true;
    Log(errorLine);
    ClearBar();
    return false;
  }
  // "37 of 256 pages already blank after the erase", when the request tells
  // the image's pages.
  std::string BlankPagesNote() const {
    if (!request_.pages) return {};
    return std::to_string(request_.pages->blank) + " of " + std::to_string(request_.pages->withData) +
           " pages already blank after the erase";
  }
  void ClearBar() {
    owner_.SetProgress(0);
    owner_.Refresh();
  }

  const RunRequest& request_;
  RunOwner& owner_;
  RunLibrary& library_;
  StepClock& clock_;
  int bootPort_ = 0;
  int resetStatus_ = 0;  // of the reset after a good verify
  RunOutcome outcome_;
};

int Pass::Run() {
  const bool verifyOnly = request_.work == RunWork::Verify;
  const Ending ending = Drive();
  if (ending == Ending::Success) {
    RunOutcome success;
    success.succeeded = true;
    success.resetStatus = resetStatus_;
    owner_.RunEnded(success);
    owner_.BringToFront();
    owner_.ShowMessage(verifyOnly ? "Flash memory matches the file." : "Flash memory successfully written.",
                       "Success", MessageIcon::None);
    owner_.RunFinished();
    return kRunSucceeded;
  }
  if (ending == Ending::ResetAndError) library_.Reset();  // not judged: the run has failed already
  owner_.RunEnded(outcome_);
  owner_.ShowMessage(kRunErrorText, "ERROR", MessageIcon::Error);
  owner_.RunFinished();
  return kRunFailed;
}

Ending Pass::Drive() {
  if (const Ending ending = Connect(); ending != Ending::Success) return ending;
  return LoadAndWrite();
}

// From the device's application to an open boot connection that passed the
// ID check.
Ending Pass::Connect() {
  if (request_.bootMode) {
    bootPort_ = request_.portNumber;
  } else {
    Begin(RunStep::OpenDevice, "-------\r\n");
    const int found = library_.InitFix(&bootPort_, request_.portNumber, request_.baudRate);
    owner_.StepEnded(RunStep::OpenDevice, found);
    if (found != 0) {
      // No application answered: the device may sit in its boot loader
      // already. Not a failure of the pass.
      Log("[WARNING] Could not open device, or device already in boot mode.\r\n");
      bootPort_ = request_.portNumber;
    } else {
      Log(WithNumber("Device found on COM%d:\r\n", bootPort_));
      Begin(RunStep::OpenBootConnection);
      if (End(RunStep::OpenBootConnection, LibraryCall::Jump, library_.Jump()) != 0) {
        Log("[ERROR] Could not open boot connection.\r\n");
        library_.Close();
        return Ending::Error;
      }
      library_.Close();
    }
  }

  Begin(RunStep::InitializeBootConnection);
  if (End(RunStep::InitializeBootConnection, LibraryCall::Init,
          library_.Init(bootPort_, request_.baudRate, request_.processorCode)) != 0) {
    Log("[ERROR] Could not initialize boot connection.\r\n");
    return Ending::Error;
  }

  // Left as it is when the device sends no version; the last byte stays a
  // terminator whatever the library writes.
  std::array<char, 16> versionText{};
  library_.Vers(versionText.data());
  versionText.back() = '\0';
  Log(WithNumber("Boot connection successfully established on COM%d:\r\nBoot monitor ", bootPort_) +
      versionText.data() + "\r\n");
  owner_.BootVersionReceived(versionText.data());

  Begin(RunStep::CheckProcessorId);
  if (End(RunStep::CheckProcessorId, LibraryCall::IdCheck, library_.IdCheck()) != 0) {
    Log("[ERROR] ID check failed!\r\n");
    return Ending::ResetAndError;
  }
  Log("ID check ok.\r\n");
  return Ending::Success;
}

// Load, erase, write (or only verify), verify and reset, on an open boot
// connection.
Ending Pass::LoadAndWrite() {
  const bool verifyOnly = request_.work == RunWork::Verify;
  Begin(RunStep::LoadFile);
  const std::string path = request_.firmwarePath;
  if (End(RunStep::LoadFile, LibraryCall::ReadFile, library_.ReadFile(path.c_str(), request_.fileFormat)) != 0) {
    Log("[ERROR] Could not load file!\r\n");
    return Ending::ResetAndError;
  }
  Log("File successfully loaded.\r\nProgram length: ");
  int length = 0;
  library_.ProgLength(&length);  // cannot fail after a good load
  Log(WithNumber("%d Bytes\r\n", length));
  owner_.ProgramLengthKnown(length);
  const auto programLength = static_cast<std::uint32_t>(length);

  if (!verifyOnly) {
    Begin(RunStep::EraseFlash);
    if (End(RunStep::EraseFlash, LibraryCall::Erase, library_.Erase()) != 0) {
      Log("[ERROR] Could not erase flash memory!\r\n");
      return Ending::ResetAndError;
    }

    if (!Monitored(RunStep::WriteFlash, LibraryCall::Program, WriteStepSeconds(programLength),
                   [this] { return library_.Program(); }, "[ERROR] Could not write to flash memory!\r\n",
                   BlankPagesNote())) {
      return Ending::ResetAndError;
    }
  }

  if (!Monitored(RunStep::VerifyFlash, LibraryCall::Verify, VerifyStepSeconds(programLength),
                 [this] { return library_.Verify(); }, "[ERROR] Verifing failed.\r\n")) {
    return Ending::ResetAndError;
  }

  Log(verifyOnly ? "Flash memory matches the file.\r\n" : "Flash memory successfully written.\r\n");
  ClearBar();
  Begin(RunStep::ResetDevice);
  // The flash is written and verified: a failed reset is logged, and the
  // pass still ends in success.
  const int reset = library_.Reset();
  resetStatus_ = reset;
  owner_.StepEnded(RunStep::ResetDevice, reset);
  Log(reset == 0 ? "Connection closed.\r\n" : "[ERROR] Could not reset device.\r\n");
  return Ending::Success;
}

// The dialog's selections as a request, or a refused start: its box, then
// the end of the run.
int RunSelections(const RunSettings& settings, RunWork work, RunOwner& owner, RunLibrary& library,
                  StepClock& clock) {
  const auto refuse = [&owner](const char* text, const char* caption) {
    owner.ShowMessage(text, caption, MessageIcon::Error);
    owner.RunFinished();
    return kRunFailed;
  };
  if (settings.firmwarePath.empty()) return refuse("Please first select a file!", "Error");
  owner.ClearLog();
  const auto ports = static_cast<std::int64_t>(settings.portList.size());
  if (settings.portIndex < 1 || settings.portIndex > ports) return refuse("Please select a COM-port!", "ERROR");
  // The dialog's lists hold nothing else; any other index is refused
  // before the library is touched.
  if (settings.processorIndex < 0 || settings.processorIndex >= static_cast<std::int32_t>(std::size(kProcessorTable)) ||
      settings.baudIndex < 0 || settings.baudIndex >= static_cast<std::int32_t>(std::size(kBaudTable))) {
    return refuse(kRunErrorText, "ERROR");
  }
  RunRequest request;
  request.firmwarePath = settings.firmwarePath;
  request.portNumber = settings.portList[static_cast<std::size_t>(settings.portIndex - 1)];
  request.processorCode = kProcessorTable[settings.processorIndex].processorCode;
  request.baudRate = kBaudTable[settings.baudIndex].baudRate;
  request.bootMode = settings.bootMode;
  request.work = work;
  request.fileFormat = settings.fileFormat;
  return Pass(request, owner, library, clock).Run();
}

}  // namespace

double WriteStepSeconds(std::uint32_t programLength) {
  return static_cast<double>(programLength / 2800u + 2u * (programLength / 11520u));
}

double VerifyStepSeconds(std::uint32_t programLength) {
  return static_cast<double>(programLength / 11520u + programLength / 8000u);
}

const char* StepName(RunStep step) {
  switch (step) {
    case RunStep::OpenDevice: return "Try to open device";
    case RunStep::OpenBootConnection: return "Try to open boot connection";
    case RunStep::InitializeBootConnection: return "Initialize boot connection";
    case RunStep::CheckProcessorId: return "Check processor ID";
    case RunStep::LoadFile: return "Loading file";
    case RunStep::EraseFlash: return "Erase flash memory";
    case RunStep::WriteFlash: return "Write to flash memory";
    case RunStep::VerifyFlash: return "Verify flash memory";
    case RunStep::ResetDevice: return "Close boot connection and reset device";
    case RunStep::ReadFlash: return "Read flash memory";
    case RunStep::BlankCheck: return "Blank check";
    case RunStep::CheckErasedBlocks: return "Check the erased blocks";
  }
  return "";
}

const char* StepToken(RunStep step) {
  switch (step) {
    case RunStep::OpenDevice: return "OpenDevice";
    case RunStep::OpenBootConnection: return "OpenBootConnection";
    case RunStep::InitializeBootConnection: return "InitializeBootConnection";
    case RunStep::CheckProcessorId: return "CheckProcessorId";
    case RunStep::LoadFile: return "LoadFile";
    case RunStep::EraseFlash: return "EraseFlash";
    case RunStep::WriteFlash: return "WriteFlash";
    case RunStep::VerifyFlash: return "VerifyFlash";
    case RunStep::ResetDevice: return "ResetDevice";
    case RunStep::ReadFlash: return "ReadFlash";
    case RunStep::BlankCheck: return "BlankCheck";
    case RunStep::CheckErasedBlocks: return "CheckErasedBlocks";
  }
  return "";
}

std::optional<RunStep> StepOfToken(std::string_view token) {
  for (const RunStep step : kRunSteps) {
    if (token == StepToken(step)) return step;
  }
  return std::nullopt;
}

int ProgrammingRun(const RunRequest& request, RunOwner& owner, RunLibrary& library, StepClock& clock) {
  return Pass(request, owner, library, clock).Run();
}

int ProgrammingRun(const RunSettings& settings, RunOwner& owner, RunLibrary& library, StepClock& clock) {
  return RunSelections(settings, RunWork::Program, owner, library, clock);
}

int VerificationRun(const RunSettings& settings, RunOwner& owner, RunLibrary& library, StepClock& clock) {
  return RunSelections(settings, RunWork::Verify, owner, library, clock);
}

}  // namespace vintrax
