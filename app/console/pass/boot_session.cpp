#include "boot_session.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "Quillon.h"
#include "image.h"
#include "link_state.h"
#include "operations.h"
#include "trace_scope.h"

namespace vintrax::console {

namespace {

// The session's part of what the library keeps: a link and an image, in
// static storage as the library's own record is (their constructors rely on
// storage that is zero before they run). Each session starts from the
// load-time values.
struct SessionState : quillon::LinkState, quillon::LibraryImage {
  SessionState() noexcept;
};
SessionState::SessionState() noexcept = default;
SessionState g_state;
const SessionState g_loadTime;
bool g_inUse = false;

std::string WithNumber(const char* format, int number) {
  char text[96];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

}  // namespace

BootSession::BootSession(RunOwner& owner, std::function<bool()> interrupted, std::function<bool()> abandoned)
    : owner_(owner), interrupted_(std::move(interrupted)), abandoned_(std::move(abandoned)) {
  if (g_inUse) std::abort();  // one static link: never two sessions at once
  g_inUse = true;
  g_state = g_loadTime;
}

BootSession::~BootSession() {
  EndAfterFailure();
  g_inUse = false;
}

bool BootSession::Connected() const { return quillon::HasFlag(g_state, quillon::kStateBootOpen); }

bool BootSession::LeftInBootLoader() const { return bootEntrySent_ && !resetDone_; }

const quillon::ProcessorDefinition& BootSession::Processor() const { return g_state.processor; }
quillon::LinkState& BootSession::Link() { return g_state; }
quillon::LibraryImage& BootSession::Image() { return g_state; }

void BootSession::Begin(RunStep step, const std::string& note) {
  step_ = step;
  owner_.AppendLog(std::string(StepName(step)) + "..." + (note.empty() ? "" : " " + note) + "\r\n");
  owner_.StepStarted(step);
}

int BootSession::Open(const SessionRequest& request) {
  const int status = Connect(request);
  if (status != 0) EndAfterFailure();
  return status;
}

int BootSession::Connect(const SessionRequest& request) {
  int bootPort = request.portNumber;
  if (request.bootMode) {
    bootEntrySent_ = true;  // said to sit in its boot loader
  } else {
    owner_.AppendLog("-------\r\n");
    Begin(RunStep::OpenDevice);
    if (interrupted_()) return ERR_FAILED;  // nothing new is started with the device
    int found = 0;
    int probed = 0;
    {
      const quillon::TraceCall call("VUZA_InitFix");
      probed = quillon::ops::ProbeDevice(g_state, &found, request.portNumber, request.baudRate, true);
    }
    owner_.StepEnded(RunStep::OpenDevice, probed);
    if (probed != 0) {
      // No application answered: the device may sit in its boot loader.
      owner_.AppendLog("[WARNING] Could not open device, or device already in boot mode.\r\n");
      bootEntrySent_ = true;  // it may: only a connection can tell, and reset it
    } else {
      bootPort = found;
      owner_.AppendLog(WithNumber("Device found on COM%d:\r\n", bootPort));
      Begin(RunStep::OpenBootConnection);
      int jumped = ERR_FAILED;
      if (!interrupted_()) {
        const quillon::TraceCall call("KVBOOT_Jump");
        jumped = quillon::ops::JumpToBootLoader(g_state);
        bootEntrySent_ = true;
      }
      owner_.StepEnded(RunStep::OpenBootConnection, jumped);
      {
        const quillon::TraceCall call("VUZA_Close");
        quillon::ops::CloseApplicationPort(g_state);
      }
      if (jumped != 0) {
        owner_.AppendLog("[ERROR] Could not open boot connection.\r\n");
        return jumped;
      }
    }
  }

  Begin(RunStep::InitializeBootConnection);
  int opened = ERR_FAILED;
  if (!abandoned_()) {
    const quillon::TraceCall call("KVBOOT_Init");
    opened = quillon::ops::OpenBootConnection(g_state, g_state, bootPort, request.baudRate, request.processorCode);
  }
  owner_.StepEnded(RunStep::InitializeBootConnection, opened);
  if (opened != 0) {
    owner_.AppendLog("[ERROR] Could not initialize boot connection.\r\n");
    return opened;
  }
  std::array<char, 16> version{};
  {
    const quillon::TraceCall call("KVBOOT_Vers");
    quillon::ops::ReadVersion(g_state, version.data());
  }
  version.back() = '\0';
  version_ = version.data();
  owner_.AppendLog(WithNumber("Boot connection successfully established on COM%d:\r\nBoot monitor ", bootPort) +
                   version_ + "\r\n");
  owner_.BootVersionReceived(version_);

  Begin(RunStep::CheckProcessorId);
  int checked = ERR_FAILED;
  if (!interrupted_()) {
    const quillon::TraceCall call("KVBOOT_IDcheck");
    checked = quillon::ops::CheckId(g_state);
  }
  owner_.StepEnded(RunStep::CheckProcessorId, checked);
  if (checked != 0) {
    owner_.AppendLog("[ERROR] ID check failed!\r\n");
    return checked;
  }
  owner_.AppendLog("ID check ok.\r\n");
  return 0;
}

int BootSession::ReadPage(std::uint32_t page, std::uint8_t* destination) {
  if (interrupted_()) return ERR_FAILED;  // between pages: the stop's safe point
  const quillon::TraceCall call("ReadFlashPage");
  // Answer-paced, a page read right after another needs no ready wait.
  const int status = afterPageRead_ ? quillon::ops::ReadNextFlashPage(g_state, page, destination)
                                    : quillon::ops::ReadFlashPage(g_state, page, destination);
  afterPageRead_ = status == 0;
  return status;
}

int BootSession::EraseBlockAt(std::uint32_t address) {
  afterPageRead_ = false;
  if (interrupted_()) return ERR_FAILED;  // between blocks: none is left half erased by us
  const quillon::TraceCall call("EraseBlockHolding");
  return quillon::ops::EraseBlockHolding(g_state, address);
}

int BootSession::Close() {
  Begin(RunStep::ResetDevice);
  int reset = ERR_FAILED;
  {
    const quillon::TraceCall call("KVBOOT_Reset");
    reset = quillon::ops::ResetDevice(g_state);
  }
  resetDone_ = reset == 0;
  owner_.StepEnded(RunStep::ResetDevice, reset);
  owner_.AppendLog(reset == 0 ? "Connection closed.\r\n" : "[ERROR] Could not reset device.\r\n");
  return reset;
}

void BootSession::EndAfterFailure() {
  if (Connected() && !abandoned_()) {
    const quillon::TraceCall call("KVBOOT_Reset");
    resetDone_ = quillon::ops::ResetDevice(g_state) == 0;
  }
  quillon::ClosePort(g_state, true);  // the port is given back in every case
  quillon::SetFlag(g_state, quillon::kStateBootOpen, false);
}

}  // namespace vintrax::console
