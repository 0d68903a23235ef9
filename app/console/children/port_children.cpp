/*
 * Follows one child process per port and judges its pass from what it wrote and how it exited.
 * PortChild runs two reader threads, one per stream, which cut the bytes into lines and push them
 * into the shared ChildQueue. The thread that takes from the queue hands end marks to StreamEnded
 * and output lines to ChildTracker::Take. Once Ended is true, Finish combines the recorded events
 * with the exit into the port's record.
 */
#include "port_children.h"

#include <algorithm>
#include <utility>

namespace vintrax::console {

// --- ChildQueue ----------------------------------------------------------------------------

void ChildQueue::Push(ChildLine line) {
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Notified after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  ready_.notify_one();
}

std::deque<ChildLine> ChildQueue::Take(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // The predicate returns at once when lines are already waiting and ignores spurious wake-ups.
  // After a timeout the result is simply empty.
  ready_.wait_for(lock, wait, [this] { return !lines_.empty(); });
  std::deque<ChildLine> taken;
  taken.swap(lines_);
  return taken;
}

// --- PortChild -----------------------------------------------------------------------------

std::unique_ptr<ChildHandle> StartChildProcess(const std::vector<std::string>& arguments, std::string& error) {
  return ChildProcess::Start(arguments, error);
}

namespace {

// Reads one of the child's streams to its end: each whole line into the
// queue, then the end. A line cut off by the end is dropped (LineSplitter).
void ReadStream(ChildHandle& child, bool errors, std::size_t port, ChildQueue& queue) {
  LineSplitter splitter;
  char buffer[4096];
  std::vector<std::string> lines;
  for (;;) {
    const std::size_t n = errors ? child.ReadErrors(buffer, sizeof buffer) : child.ReadOutput(buffer, sizeof buffer);
    if (n == 0) break;
    splitter.Add(buffer, n, lines);
    const auto now = ChildClock::now();
    for (std::string& line : lines) queue.Push({port, errors, false, std::move(line), now});
    lines.clear();
  }
  // Pushed after the stream's last line, so whoever takes this mark has already been given every
  // whole line of that stream.
  queue.Push({port, errors, true, {}, ChildClock::now()});
}

}  // namespace

PortChild::PortChild(std::size_t port, std::unique_ptr<ChildHandle> child, ChildQueue& queue)
    : child_(std::move(child)) {
  // The threads hold a reference to the handle that child_ owns, so they must be joined before
  // child_ goes; the destructor does that.
  ChildHandle& handle = *child_;
  outputReader_ = std::thread([&handle, port, &queue] { ReadStream(handle, false, port, queue); });
  errorReader_ = std::thread([&handle, port, &queue] { ReadStream(handle, true, port, queue); });
}

PortChild::~PortChild() {
  // Its pipes end when it does.
  if (!exit_ && !child_->Poll()) child_->Kill();
  outputReader_.join();
  errorReader_.join();
}

void PortChild::StreamEnded(const ChildLine& end) {
  (end.errors ? errorsEnded_ : outputEnded_) = true;
  lastOutput_ = std::max(lastOutput_, end.at);
}

bool PortChild::Ended() {
  // The exit is asked for only after both end marks have been taken, so no line is still queued
  // when this turns true. The first exit learnt is kept, and Terminate, Kill and SendLine then do
  // nothing more.
  if (!(outputEnded_ && errorsEnded_)) return false;
  if (!exit_) exit_ = child_->Poll();
  return exit_.has_value();
}

void PortChild::Terminate() {
  if (!exit_) child_->Terminate();
}

void PortChild::Kill() {
  if (!exit_) child_->Kill();
}

bool PortChild::SendLine(const std::string& line) { return !exit_ && child_->SendLine(line); }

// --- ChildTracker --------------------------------------------------------------------------

ChildTracker::Taken ChildTracker::Take(const std::string& line, ChildEvent& event) {
  if (!headerSeen_) {
    std::string header = line;
    if (!header.empty() && header.back() == '\r') header.pop_back();
    if (header != kEventsHeader) return Taken::NotAnEvent;
    headerSeen_ = true;
    return Taken::Header;
  }
  const std::optional<ChildEvent> decoded = DecodeEvent(line);
  if (!decoded) return Taken::NotAnEvent;
  event = *decoded;
  switch (event.kind) {
    case EventKind::Step: recorder_.StepStarted(event.step); break;
    case EventKind::Version: recorder_.BootVersion(event.text); break;
    case EventKind::Length: recorder_.ProgramLength(event.number); break;
    case EventKind::Box: recorder_.Box(event.caption, event.text); break;
    case EventKind::Outcome: recorder_.Outcome(event.outcome); break;
    case EventKind::End: endCode_ = event.number; break;
    case EventKind::Interrupted: stopped_ = true; break;
    case EventKind::Preverified: preverified_ = event; break;
    case EventKind::Log:
    case EventKind::Note:
    case EventKind::Progress:
    case EventKind::Look:
    case EventKind::Board: break;
  }
  return Taken::Event;
}

// The order of the cases matters. Success needs three things to agree: the outcome, an end code of
// 0 and a good exit. An interrupt told by the child comes next; one known only to the parent
// counts only if no outcome arrived, so a failure already told stays Failed.
void ChildTracker::Finish(PassRecord& record, const std::optional<ChildExit>& exit, bool interrupted) const {
  const bool exitedWell = exit && exit->Succeeded();
  const std::string how = exit ? "the program " + exit->Describe() : "the program's end could not be learnt";
  const std::optional<RunOutcome>& outcome = recorder_.Outcome();
  const bool succeeded = outcome && outcome->succeeded;
  record.remark.clear();
  if (succeeded && endCode_ == 0 && exitedWell) {
    record.result = PassResult::Success;
  } else if (stopped_ || (interrupted && !outcome)) {
    record.result = PassResult::Interrupted;
  } else {
    record.result = PassResult::Failed;
    if (!headerSeen_) {
      record.remark = "no report of the pass: " + how;
    } else if (!outcome) {
      // The run ends by telling its outcome, then showing its closing box.
      record.remark = (recorder_.BoxShown() ? "the run told no outcome: " : "no closing box: ") + how;
    } else if (succeeded) {
      record.remark = "the pass succeeded, but " +
                      (endCode_ ? "the pass ended with " + std::to_string(*endCode_) + " and " : std::string()) + how;
    } else if (!exit || exit->signalled || exit->code != 1) {
      record.remark = how;
    }
  }
  // Runs for each result, so a failed or interrupted pass also keeps what was recorded before it
  // ended.
  recorder_.Fill(record);
  if (preverified_) FillPreverified(record, preverified_->preverified, preverified_->pagesWritten);
}

}  // namespace vintrax::console
