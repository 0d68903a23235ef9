#include "preverify_pass.h"

#include <cstring>
#include <set>

#include "Quillon.h"
#include "boot_session.h"
#include "image.h"
#include "link_state.h"
#include "operations.h"
#include "processes.h"
#include "trace_scope.h"

namespace vintrax::console {

namespace {

std::string WithNumber(const char* format, unsigned long number) {
  char text[128];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

class Preverified {
 public:
  Preverified(const RunRequest& request, RunOwner& owner, PreverifyReport& report,
              const std::function<int()>& heldToDigest)
      : request_(request), owner_(owner), report_(report), heldToDigest_(heldToDigest),
        boot_(owner, [] { return InterruptCatcher::Requested(); }, [] { return InterruptCatcher::Abandoned(); }) {}

  void Run() {
    const bool succeeded = Drive();
    if (!succeeded) boot_.EndAfterFailure();
    report_.leftInBootLoader = boot_.LeftInBootLoader();
    if (succeeded) {
      RunOutcome success;
      success.succeeded = true;
      success.resetStatus = resetStatus_;
      owner_.RunEnded(success);
      owner_.ShowMessage(report_.verdict == vintrax::Preverified::Identical
                             ? "The device already holds the file."
                             : "Flash memory successfully written.",
                         "Success", MessageIcon::None);
    } else {
      owner_.RunEnded(outcome_);
      owner_.ShowMessage(kRunErrorText, "ERROR", MessageIcon::Error);
    }
    owner_.RunFinished();
  }

 private:
  bool Fail(RunStep step, LibraryCall call, int status, const char* line) {
    outcome_ = {false, step, call, status, 0};
    owner_.AppendLog(line);
    return false;
  }
  void Begin(RunStep step, const std::string& note = {}) {
    owner_.AppendLog(std::string(StepName(step)) + "..." + (note.empty() ? "" : " " + note) + "\r\n");
    owner_.StepStarted(step);
  }

  // The open connection's step that failed, as the run names its call.
  static LibraryCall CallOf(RunStep step) {
    switch (step) {
      case RunStep::OpenDevice: return LibraryCall::InitFix;
      case RunStep::OpenBootConnection: return LibraryCall::Jump;
      case RunStep::CheckProcessorId: return LibraryCall::IdCheck;
      default: return LibraryCall::Init;
    }
  }

  bool Drive() {
    SessionRequest session{request_.portNumber, request_.baudRate, request_.processorCode, request_.bootMode};
    if (const int opened = boot_.Open(session); opened != 0) {
      const RunStep step = boot_.Step().value_or(RunStep::InitializeBootConnection);
      outcome_ = {false, step, CallOf(step), opened, 0};
      return false;
    }
    quillon::LinkState& link = boot_.Link();
    quillon::LibraryImage& image = boot_.Image();
    const quillon::ProcessorDefinition& p = boot_.Processor();

    Begin(RunStep::LoadFile);
    const quillon::LoadReport load = quillon::ReadImageFile(image, p, request_.firmwarePath.c_str(), request_.fileFormat);
    const int loaded = load.status == 0 && heldToDigest_ ? heldToDigest_() : load.status;
    owner_.StepEnded(RunStep::LoadFile, loaded);
    if (loaded != 0) return Fail(RunStep::LoadFile, LibraryCall::ReadFile, loaded, "[ERROR] Could not load file!\r\n");
    owner_.AppendLog(WithNumber("File successfully loaded.\r\nProgram length: %lu Bytes\r\n", image.programLength));
    owner_.ProgramLengthKnown(static_cast<int>(image.programLength));

    // The image's pages as the device holds them.
    const auto walk = static_cast<std::uint32_t>(quillon::kPageCount - p.windowPageOffset);
    std::uint32_t pages = 0;
    for (std::uint32_t i = 0; i < walk; ++i) {
      if ((image.pageFlags[p.windowPageOffset + i] & quillon::kPageHasData) != 0) ++pages;
    }
    owner_.AppendLog(WithNumber("Compare flash memory with the file... %lu pages\r\n", pages));
    owner_.StepStarted(RunStep::VerifyFlash);
    std::set<unsigned> differing;
    std::uint32_t done = 0;
    quillon::ResetPageFlags(image, p, quillon::kPageRead, false);
    for (std::uint32_t i = 0; i < walk; ++i) {
      std::uint8_t& flags = image.pageFlags[p.windowPageOffset + i];
      if ((flags & quillon::kPageHasData) == 0) continue;
      const std::size_t index = p.windowOffset + quillon::kPageSize * i;
      if (const int status = boot_.ReadPage(p.flashBasePage + i, image.readBuffer.data() + index); status != 0) {
        return Fail(RunStep::VerifyFlash, LibraryCall::Verify, status, "[ERROR] Could not read flash memory!\r\n");
      }
      flags |= quillon::kPageRead;
      if (std::memcmp(image.imageBuffer.data() + index, image.readBuffer.data() + index, quillon::kPageSize) != 0) {
        differing.insert(*quillon::BlockOf(p, p.flashBase + quillon::kPageSize * i));
      }
      owner_.SetProgress(static_cast<int>(++done * 100ull / pages));
    }
    if (differing.empty()) {
      report_.verdict = vintrax::Preverified::Identical;
      report_.pagesWritten = 0;
      owner_.AppendLog("The device already holds the file: nothing to erase or write.\r\n");
      resetStatus_ = boot_.Close();
      return true;
    }
    report_.verdict = vintrax::Preverified::Differed;

    // Only the blocks that hold a difference are erased and written; the
    // pages of the others are left out of the write, and stay in the verify.
    std::string names;
    std::uint16_t mask = 0;
    for (const unsigned block : differing) {
      names += (names.empty() ? "" : ", ") + std::to_string(block);
      mask = static_cast<std::uint16_t>(mask | (1u << block));
    }
    const std::uint16_t fileMask = image.blockMask;
    image.blockMask = mask;
    const auto held = image.pageFlags;
    std::uint32_t toWrite = 0;
    for (std::uint32_t i = 0; i < walk; ++i) {
      std::uint8_t& flags = image.pageFlags[p.windowPageOffset + i];
      if ((flags & quillon::kPageHasData) == 0) continue;
      if (differing.count(*quillon::BlockOf(p, p.flashBase + quillon::kPageSize * i)) == 0) {
        flags = static_cast<std::uint8_t>(flags & ~quillon::kPageHasData);
      } else {
        ++toWrite;
      }
    }
    Begin(RunStep::EraseFlash, (differing.size() > 1 ? "blocks " : "block ") + names + " differ");
    int erased = 0;
    {
      const quillon::TraceCall call("KVBOOT_Erase");
      erased = quillon::ops::EraseBlocks(link, image);
    }
    owner_.StepEnded(RunStep::EraseFlash, erased);
    if (erased != 0) return Fail(RunStep::EraseFlash, LibraryCall::Erase, erased, "[ERROR] Could not erase flash memory!\r\n");
    report_.blocksErased = static_cast<std::uint32_t>(differing.size());

    Begin(RunStep::WriteFlash, WithNumber("%lu pages", toWrite));
    owner_.SetProgress(0);
    int written = 0;
    {
      const quillon::TraceCall call("KVBOOT_Program");
      written = quillon::ops::ProgramPages(link, image);
    }
    owner_.StepEnded(RunStep::WriteFlash, written);
    for (std::size_t i = 0; i < held.size(); ++i) {
      image.pageFlags[i] = static_cast<std::uint8_t>((image.pageFlags[i] & ~quillon::kPageHasData) |
                                                     (held[i] & quillon::kPageHasData));
    }
    image.blockMask = fileMask;
    if (written != 0) {
      return Fail(RunStep::WriteFlash, LibraryCall::Program, written, "[ERROR] Could not write to flash memory!\r\n");
    }
    owner_.SetProgress(100);
    report_.pagesWritten = toWrite;

    // Every page of the image, the ones left as they were included.
    Begin(RunStep::VerifyFlash, WithNumber("%lu pages", pages));
    int verified = 0;
    {
      const quillon::TraceCall call("KVBOOT_Verify");
      verified = quillon::ops::VerifyRanges(link, image);
    }
    owner_.StepEnded(RunStep::VerifyFlash, verified);
    if (verified != 0) return Fail(RunStep::VerifyFlash, LibraryCall::Verify, verified, "[ERROR] Verifing failed.\r\n");
    owner_.AppendLog("Flash memory successfully written.\r\n");
    resetStatus_ = boot_.Close();
    return true;
  }

  const RunRequest& request_;
  RunOwner& owner_;
  PreverifyReport& report_;
  const std::function<int()>& heldToDigest_;
  BootSession boot_;
  RunOutcome outcome_;
  int resetStatus_ = 0;
};

}  // namespace

void PreverifiedPass(const RunRequest& request, RunOwner& owner, PreverifyReport& report,
                     const std::function<int()>& heldToDigest) {
  Preverified(request, owner, report, heldToDigest).Run();
}

}  // namespace vintrax::console
