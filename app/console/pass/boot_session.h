// The console's own boot connection, for the work the library's exports do
// not offer: a read of any page range, the erase of the block of an
// address, a blank check, and a program that first reads what the device
// holds. It drives the library's layers, linked into vintrax on their own,
// with a link and an image of its own in static storage (never the shared
// library's record): the same way into the boot loader as a pass (probe,
// boot entry, synchronisation, version, ID check), the same pacing setting,
// trace, stop and abandon, and the same status codes. Its steps reach a run
// owner as a pass's do, so that the console shows them the same way.
//
// One session at a time: the link is one static record. The shared library
// holds no port while a session runs (no export is called meanwhile).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "programming_run.h"

namespace quillon {
struct LinkState;
struct LibraryImage;
struct ProcessorDefinition;
}  // namespace quillon

namespace vintrax::console {

struct SessionRequest {
  int portNumber = 0;
  int baudRate = 0;  // 0: automatic
  int processorCode = 3;
  bool bootMode = false;  // the device already runs its boot loader
};

class BootSession {
 public:
  // `owner` is told each step as a pass tells it; `interrupted` says whether
  // the user has asked to stop, `abandoned` whether to give up at once.
  BootSession(RunOwner& owner, std::function<bool()> interrupted, std::function<bool()> abandoned);
  // A connection still open is ended: the device reset (not after an
  // abandon) and the port closed.
  ~BootSession();
  BootSession(const BootSession&) = delete;
  BootSession& operator=(const BootSession&) = delete;

  // From the device's application (or its boot loader with bootMode) to an
  // open boot connection that passed the ID check; 0, or the status of the
  // step that failed (FailedStep), the connection then ended.
  int Open(const SessionRequest& request);
  // On the open connection: 0 or the library's status. Answer-paced
  // (--fast), a page read right after another goes without the status read
  // before it.
  int ReadPage(std::uint32_t page, std::uint8_t* destination);
  int EraseBlockAt(std::uint32_t address);
  // The closing step: the device reset and the port closed, logged as a
  // pass logs it; its status.
  int Close();
  // Ends the connection after a failure, without a step of its own.
  void EndAfterFailure();

  // Begins a work step (RunStep::ReadFlash): its log line, "<its name>...",
  // with `note` after it, and the owner told of it.
  void Begin(RunStep step, const std::string& note = {});
  void Log(const std::string& text) { owner_.AppendLog(text); }
  void Progress(int position) { owner_.SetProgress(position); }
  // The step under way; none before the first.
  const std::optional<RunStep>& Step() const { return step_; }

  bool Connected() const;
  // The device was told to enter its boot loader (or was said to sit there)
  // and no reset reached it.
  bool LeftInBootLoader() const;
  const std::string& BootVersion() const { return version_; }
  const quillon::ProcessorDefinition& Processor() const;
  // The session's link and image, for the library's flash operations.
  quillon::LinkState& Link();
  quillon::LibraryImage& Image();

 private:
  int Connect(const SessionRequest& request);

  RunOwner& owner_;
  std::function<bool()> interrupted_;
  std::function<bool()> abandoned_;
  std::optional<RunStep> step_;
  std::string version_;
  bool bootEntrySent_ = false;
  bool resetDone_ = false;
  bool afterPageRead_ = false;  // the last exchange was a page read that succeeded
};

}  // namespace vintrax::console
