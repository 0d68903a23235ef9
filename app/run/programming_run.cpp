#include "programming_run.h"

#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "device_works.h"
#include "firmware_image.h"
#include "flash_layout.h"
#include "flash_words.h"
#include "processor_table.h"
#include "run_steps.h"
#include "step_monitor.h"

namespace vintrax {

namespace {

constexpr int kRunSucceeded = 0;
constexpr int kRunFailed = -1;

// `format` with one %d filled with `number`.
std::string WithNumber(const char* format, int number) {
  char text[96];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

// Whether `work` needs the session's calls beyond the exports.
bool NeedsSession(const RunRequest& request) {
  return request.image != nullptr || (request.work != RunWork::Program && request.work != RunWork::Verify);
}

// Whether the request holds everything its work takes, for the flash of `p`
// (none when its processor code names none).
bool Whole(const RunRequest& request, const quillon::ProcessorDefinition* p) {
  if (!NeedsSession(request)) return true;
  if (p == nullptr) return false;
  if (request.image != nullptr && !(request.image->processor == *p)) return false;
  const FlashSpan span = request.span.value_or(WholeFlash(*p));
  switch (request.work) {
    case RunWork::Program:
    case RunWork::Verify: return true;
    case RunWork::Preverify: return request.image != nullptr;
    case RunWork::Read: return InFlash(*p, span) && request.readInto.size() == ByteCount(span);
    case RunWork::BlankCheck: return InFlash(*p, span);
    case RunWork::Erase:
      return request.eraseBlocks != 0 && (request.eraseBlocks & ~EveryBlock(*p)) == 0;
  }
  return false;
}

class Pass {
 public:
  Pass(const RunRequest& request, RunOwner& owner, RunLibrary& library, SessionCalls* session, StepClock& clock)
      : request_(request), owner_(owner), library_(library), session_(session), clock_(clock), steps_(owner),
        processor_(quillon::FindProcessor(request.processorCode)) {}

  int Run();

 private:
  Ending Drive();
  Ending Connect();
  Ending Load();
  Ending WriteAndVerify();
  Ending Work();
  void Close();
  std::string SuccessText() const;
  void Log(const std::string& text) { steps_.Log(text); }

  // A long step on the step monitor; false after its error line, with the
  // bar back at 0.
  bool Monitored(RunStep step, LibraryCall call, double estimatedSeconds, const std::function<int()>& body,
                 const char* errorLine, const std::string& note = {}) {
    steps_.Begin(step, note);
    if (steps_.End(step, call, MonitorStep(owner_, clock_, estimatedSeconds, body, request_.pacing)) == 0) return true;
    Log(errorLine);
    steps_.ClearBar();
    return false;
  }
  // The image's pages: the request's, or else counted from its image.
  std::optional<ImagePages> Pages() const {
    if (request_.pages) return request_.pages;
    if (request_.image != nullptr) return PagesOf(*request_.image);
    return std::nullopt;
  }
  // "37 of 256 pages already blank after the erase", when the request tells
  // the image's pages, or an answer-paced pass writes an image.
  std::string BlankPagesNote() const {
    const bool counted = request_.image != nullptr && request_.pacing == RunPacing::Fast;
    if (!request_.pages && !counted) return {};
    const ImagePages pages = *Pages();
    return std::to_string(pages.blank) + " of " + std::to_string(pages.withData) + " pages already blank after the erase";
  }

  const RunRequest& request_;
  RunOwner& owner_;
  RunLibrary& library_;
  SessionCalls* session_;  // none: the exports' calls only
  StepClock& clock_;
  RunSteps steps_;
  const quillon::ProcessorDefinition* processor_;
  int bootPort_ = 0;
  std::uint32_t programLength_ = 0;  // as the library counts the loaded file's bytes
};

int Pass::Run() {
  if ((NeedsSession(request_) && session_ == nullptr) || !Whole(request_, processor_)) {
    owner_.ShowMessage(kRunErrorText, "ERROR", MessageIcon::Error);
    owner_.RunFinished();
    return kRunFailed;
  }
  const Ending ending = Drive();
  RunOutcome& outcome = steps_.Outcome();
  if (ending == Ending::Success) {
    outcome.succeeded = true;
    owner_.RunEnded(outcome);
    owner_.BringToFront();
    owner_.ShowMessage(SuccessText(), "Success", MessageIcon::None);
    owner_.RunFinished();
    return kRunSucceeded;
  }
  if (ending == Ending::ResetAndError) library_.Reset();  // not judged: the run has failed already
  owner_.RunEnded(outcome);
  owner_.ShowMessage(kRunErrorText, "ERROR", MessageIcon::Error);
  owner_.RunFinished();
  return kRunFailed;
}

std::string Pass::SuccessText() const {
  switch (request_.work) {
    case RunWork::Program: return "Flash memory successfully written.";
    case RunWork::Verify: return "Flash memory matches the file.";
    case RunWork::Preverify:
      return steps_.Outcome().preverified == PreverifyVerdict::Identical ? "The device already holds the file."
                                                                          : "Flash memory successfully written.";
    default: break;
  }
  if (!request_.successText.empty()) return request_.successText;
  switch (request_.work) {
    case RunWork::Read: return "Flash memory read.";
    case RunWork::Erase:
      return request_.eraseBlocks == EveryBlock(*processor_) ? "Flash memory erased: every block reads blank."
                                                               : "Blocks erased: each reads blank.";
    case RunWork::BlankCheck:
      return "Flash memory blank: " + SpanText(request_.span.value_or(WholeFlash(*processor_))) + " reads 0xFF.";
    default: return {};
  }
}

Ending Pass::Drive() {
  if (const Ending ending = Connect(); ending != Ending::Success) return ending;
  if (const Ending ending = Work(); ending != Ending::Success) return ending;
  Close();
  return Ending::Success;
}

// The work on the open connection, up to the reset.
Ending Pass::Work() {
  switch (request_.work) {
    case RunWork::Program:
    case RunWork::Verify:
      if (const Ending ending = Load(); ending != Ending::Success) return ending;
      return WriteAndVerify();
    case RunWork::Preverify:
      if (const Ending ending = Load(); ending != Ending::Success) return ending;
      return PreverifyImage(steps_, *session_, request_, *processor_);
    case RunWork::Read: return ReadSpan(steps_, *session_, request_, *processor_);
    case RunWork::Erase: return EraseAndCheckBlocks(steps_, *session_, request_, *processor_);
    case RunWork::BlankCheck: return CheckBlank(steps_, *session_, request_, *processor_);
  }
  return Ending::ResetAndError;
}

// From the device's application to an open boot connection that passed the
// ID check.
Ending Pass::Connect() {
  if (request_.bootMode) {
    bootPort_ = request_.portNumber;
  } else {
    steps_.Begin(RunStep::OpenDevice, {}, "-------\r\n");
    const int found = library_.InitFix(&bootPort_, request_.portNumber, request_.baudRate);
    owner_.StepEnded(RunStep::OpenDevice, found);
    if (found != 0) {
      // No application answered: the device may sit in its boot loader
      // already. Not a failure of the pass.
      Log("[WARNING] Could not open device, or device already in boot mode.\r\n");
      bootPort_ = request_.portNumber;
    } else {
      Log(WithNumber("Device found on COM%d:\r\n", bootPort_));
      steps_.Begin(RunStep::OpenBootConnection);
      if (steps_.End(RunStep::OpenBootConnection, LibraryCall::Jump, library_.Jump()) != 0) {
        Log("[ERROR] Could not open boot connection.\r\n");
        library_.Close();
        return Ending::Error;
      }
      library_.Close();
    }
  }

  steps_.Begin(RunStep::InitializeBootConnection);
  if (steps_.End(RunStep::InitializeBootConnection, LibraryCall::Init,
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

  steps_.Begin(RunStep::CheckProcessorId);
  if (steps_.End(RunStep::CheckProcessorId, LibraryCall::IdCheck, library_.IdCheck()) != 0) {
    Log("[ERROR] ID check failed!\r\n");
    return Ending::ResetAndError;
  }
  Log("ID check ok.\r\n");
  return Ending::Success;
}

// The file, or the request's image, loaded on the open boot connection.
Ending Pass::Load() {
  steps_.Begin(RunStep::LoadFile);
  const std::string path = request_.firmwarePath;
  const bool image = request_.image != nullptr;
  const int loaded = image ? session_->LoadImage(*request_.image) : library_.ReadFile(path.c_str(), request_.fileFormat);
  if (steps_.End(RunStep::LoadFile, image ? LibraryCall::LoadImage : LibraryCall::ReadFile, loaded) != 0) {
    Log("[ERROR] Could not load file!\r\n");
    return Ending::ResetAndError;
  }
  Log("File successfully loaded.\r\nProgram length: ");
  int length = 0;
  library_.ProgLength(&length);  // cannot fail after a good load
  Log(WithNumber("%d Bytes\r\n", length));
  owner_.ProgramLengthKnown(length);
  programLength_ = static_cast<std::uint32_t>(length);
  return Ending::Success;
}

// Erase, write (or only verify) and verify the loaded file.
Ending Pass::WriteAndVerify() {
  const bool verifyOnly = request_.work == RunWork::Verify;
  if (!verifyOnly) {
    steps_.Begin(RunStep::EraseFlash);
    if (steps_.End(RunStep::EraseFlash, LibraryCall::Erase, library_.Erase()) != 0) {
      Log("[ERROR] Could not erase flash memory!\r\n");
      return Ending::ResetAndError;
    }

    if (!Monitored(RunStep::WriteFlash, LibraryCall::Program, WriteStepSeconds(programLength_),
                   [this] { return library_.Program(); }, "[ERROR] Could not write to flash memory!\r\n",
                   BlankPagesNote())) {
      return Ending::ResetAndError;
    }
    if (const std::optional<ImagePages> pages = Pages()) {
      const std::uint32_t skipped = request_.pacing == RunPacing::Fast ? pages->blank : 0;
      steps_.Outcome().pagesWritten = pages->withData - skipped;
      steps_.Outcome().pagesSkipped = skipped;
    }
  }

  if (!Monitored(RunStep::VerifyFlash, LibraryCall::Verify, VerifyStepSeconds(programLength_),
                 [this] { return library_.Verify(); }, "[ERROR] Verifing failed.\r\n")) {
    return Ending::ResetAndError;
  }

  Log(verifyOnly ? "Flash memory matches the file.\r\n" : "Flash memory successfully written.\r\n");
  steps_.ClearBar();
  return Ending::Success;
}

// The closing step: the work is done, so a failed reset is logged, and the
// pass still ends in success.
void Pass::Close() {
  steps_.Begin(RunStep::ResetDevice);
  const int reset = library_.Reset();
  steps_.Outcome().resetStatus = reset;
  owner_.StepEnded(RunStep::ResetDevice, reset);
  Log(reset == 0 ? "Connection closed.\r\n" : "[ERROR] Could not reset device.\r\n");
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
  return Pass(request, owner, library, nullptr, clock).Run();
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
    case RunStep::CompareFlash: return "Compare flash memory with the file";
    case RunStep::ReadFlash: return "Read flash memory";
    case RunStep::CheckErased: return "Check the erased blocks";
    case RunStep::BlankCheck: return "Blank check";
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
    case RunStep::CompareFlash: return "CompareFlash";
    case RunStep::ReadFlash: return "ReadFlash";
    case RunStep::CheckErased: return "CheckErased";
    case RunStep::BlankCheck: return "BlankCheck";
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
  return Pass(request, owner, library, nullptr, clock).Run();
}

int ProgrammingRun(const RunRequest& request, RunOwner& owner, SessionCalls& session, StepClock& clock) {
  return Pass(request, owner, session, &session, clock).Run();
}

int ProgrammingRun(const RunSettings& settings, RunOwner& owner, RunLibrary& library, StepClock& clock) {
  return RunSelections(settings, RunWork::Program, owner, library, clock);
}

int VerificationRun(const RunSettings& settings, RunOwner& owner, RunLibrary& library, StepClock& clock) {
  return RunSelections(settings, RunWork::Verify, owner, library, clock);
}

}  // namespace vintrax
