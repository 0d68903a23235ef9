#include "programming_run.h"

#include <array>
#include <cstdio>
#include <string>

#include "step_monitor.h"

namespace vintrax {

namespace {

constexpr char kErrorText[] = "An error occured!\n See the log for more information.";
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

// What a pass does to the flash once the file is loaded.
enum class Work { EraseWriteVerify, VerifyOnly };

class Pass {
 public:
  Pass(const RunSettings& settings, RunOwner& owner, RunLibrary& library, StepClock& clock, Work work)
      : settings_(settings), owner_(owner), library_(library), clock_(clock), work_(work) {}

  int Run();

 private:
  Ending Drive();
  Ending Connect();
  Ending LoadAndWrite();
  void Log(const std::string& text) { owner_.AppendLog(text); }
  // A refused start: the box, then the end of the run.
  int Refuse(const char* text, const char* caption);

  const RunSettings& settings_;
  RunOwner& owner_;
  RunLibrary& library_;
  StepClock& clock_;
  const Work work_;
  int selectedPort_ = 0;
  int bootPort_ = 0;
  int baudRate_ = 0;
  int processorCode_ = 0;
};

int Pass::Refuse(const char* text, const char* caption) {
  owner_.ShowMessage(text, caption, MessageIcon::Error);
  owner_.RunFinished();
  return kRunFailed;
}

int Pass::Run() {
  if (settings_.firmwarePath.empty()) return Refuse("Please first select a file!", "Error");
  owner_.ClearLog();
  const auto ports = static_cast<std::int64_t>(settings_.portList.size());
  if (settings_.portIndex < 1 || settings_.portIndex > ports) return Refuse("Please select a COM-port!", "ERROR");
  // The dialog's lists hold nothing else; any other index is refused
  // before the library is touched.
  if (settings_.processorIndex < 0 || settings_.processorIndex >= static_cast<std::int32_t>(std::size(kProcessorTable)) ||
      settings_.baudIndex < 0 || settings_.baudIndex >= static_cast<std::int32_t>(std::size(kBaudTable))) {
    return Refuse(kErrorText, "ERROR");
  }
  selectedPort_ = settings_.portList[static_cast<std::size_t>(settings_.portIndex - 1)];
  baudRate_ = kBaudTable[settings_.baudIndex].baudRate;
  processorCode_ = kProcessorTable[settings_.processorIndex].processorCode;

  const Ending ending = Drive();
  if (ending == Ending::Success) {
    owner_.BringToFront();
    owner_.ShowMessage(work_ == Work::VerifyOnly ? "Flash memory matches the file." : "Flash memory successfully written.",
                       "Success", MessageIcon::None);
    owner_.RunFinished();
    return kRunSucceeded;
  }
  if (ending == Ending::ResetAndError) library_.Reset();  // not judged: the run has failed already
  owner_.ShowMessage(kErrorText, "ERROR", MessageIcon::Error);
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
  if (settings_.bootMode) {
    bootPort_ = selectedPort_;
  } else {
    Log("-------\r\nTry to open device...\r\n");
    if (library_.InitFix(&bootPort_, selectedPort_, baudRate_) != 0) {
      // No application answered: the device may sit in its boot loader already.
      Log("[WARNING] Could not open device, or device already in boot mode.\r\n");
      bootPort_ = selectedPort_;
    } else {
      Log(WithNumber("Device found on COM%d:\r\n", bootPort_));
      Log("Try to open boot connection...\r\n");
      if (library_.Jump() != 0) {
        Log("[ERROR] Could not open boot connection.\r\n");
        library_.Close();
        return Ending::Error;
      }
      library_.Close();
    }
  }

  Log("Initialize boot connection...\r\n");
  if (library_.Init(bootPort_, baudRate_, processorCode_) != 0) {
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

  Log("Check processor ID...\r\n");
  if (library_.IdCheck() != 0) {
    Log("[ERROR] ID check failed!\r\n");
    return Ending::ResetAndError;
  }
  Log("ID check ok.\r\n");
  return Ending::Success;
}

// Load, erase, write (or only verify), verify and reset, on an open boot
// connection.
Ending Pass::LoadAndWrite() {
  Log("Loading file...\r\n");
  const std::string path = settings_.firmwarePath;
  if (library_.ReadFile(path.c_str(), settings_.fileFormat) != 0) {
    Log("[ERROR] Could not load file!\r\n");
    return Ending::ResetAndError;
  }
  Log("File successfully loaded.\r\nProgram length: ");
  int length = 0;
  library_.ProgLength(&length);  // cannot fail after a good load
  Log(WithNumber("%d Bytes\r\n", length));
  const auto programLength = static_cast<std::uint32_t>(length);

  if (work_ == Work::EraseWriteVerify) {
    Log("Erase flash memory...\r\n");
    if (library_.Erase() != 0) {
      Log("[ERROR] Could not erase flash memory!\r\n");
      return Ending::ResetAndError;
    }

    Log("Write to flash memory...\r\n");
    if (MonitorStep(owner_, clock_, WriteStepSeconds(programLength), [this] { return library_.Program(); }) != 0) {
      Log("[ERROR] Could not write to flash memory!\r\n");
      owner_.SetProgress(0);
      owner_.Refresh();
      return Ending::ResetAndError;
    }
  }

  Log("Verify flash memory...\r\n");
  if (MonitorStep(owner_, clock_, VerifyStepSeconds(programLength), [this] { return library_.Verify(); }) != 0) {
    Log("[ERROR] Verifing failed.\r\n");
    owner_.SetProgress(0);
    owner_.Refresh();
    return Ending::ResetAndError;
  }

  Log(work_ == Work::VerifyOnly ? "Flash memory matches the file.\r\n" : "Flash memory successfully written.\r\n");
  owner_.SetProgress(0);
  owner_.Refresh();
  Log("Close boot connection and reset device...\r\n");
  // The flash is written and verified: a failed reset is logged, and the
  // pass still ends in success.
  Log(library_.Reset() == 0 ? "Connection closed.\r\n" : "[ERROR] Could not reset device.\r\n");
  return Ending::Success;
}

}  // namespace

double WriteStepSeconds(std::uint32_t programLength) {
  return static_cast<double>(programLength / 2800u + 2u * (programLength / 11520u));
}

double VerifyStepSeconds(std::uint32_t programLength) {
  return static_cast<double>(programLength / 11520u + programLength / 8000u);
}

int ProgrammingRun(const RunSettings& settings, RunOwner& owner, RunLibrary& library, StepClock& clock) {
  return Pass(settings, owner, library, clock, Work::EraseWriteVerify).Run();
}

int VerificationRun(const RunSettings& settings, RunOwner& owner, RunLibrary& library, StepClock& clock) {
  return Pass(settings, owner, library, clock, Work::VerifyOnly).Run();
}

}  // namespace vintrax
