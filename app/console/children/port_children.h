// The children of a pass on several ports: one process per port, this
// program again running the one-port pass with --child-events, which tells
// its pass as events on its standard output (child_protocol.h).
//
// A PortChild runs one such process: two threads read its standard output
// and its standard error and put every whole line, and each stream's end,
// into the ChildQueue that one loop reads for every port. A ChildTracker
// makes one child's events into the record of its pass, judged from the
// outcome the child's run told. Neither holds more than one pass: a port
// may have one child after another, each with a tracker of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_protocol.h"
#include "pass_record.h"
#include "pass_recorder.h"
#include "processes.h"

namespace vintrax::console {

using ChildClock = std::chrono::system_clock;

// A line that a child wrote, without its '\n', or the end of one of its
// streams.
struct ChildLine {
  std::size_t port = 0;  // the index of the child's port
  bool errors = false;   // from its standard error
  bool ended = false;    // the stream has ended: no text
  std::string text;
  ChildClock::time_point at;  // when it was read
};

// Lines from every child, in the order they were read.
class ChildQueue {
 public:
  void Push(ChildLine line);
  // Everything queued, after waiting at most `wait` for the first.
  std::deque<ChildLine> Take(std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ChildLine> lines_;
};

// Starts this program again with `arguments`; nothing, and why in `error`,
// when it cannot. The default starts a ChildProcess.
using ChildStarter =
    std::function<std::unique_ptr<ChildHandle>(const std::vector<std::string>& arguments, std::string& error)>;
std::unique_ptr<ChildHandle> StartChildProcess(const std::vector<std::string>& arguments, std::string& error);

// One child process of port `port` and the two threads that read it into
// `queue`.
class PortChild {
 public:
  PortChild(std::size_t port, std::unique_ptr<ChildHandle> child, ChildQueue& queue);
  // Kills a child that has not ended, then waits for its readers.
  ~PortChild();
  PortChild(const PortChild&) = delete;
  PortChild& operator=(const PortChild&) = delete;

  // The queue brought the end of one of its streams.
  void StreamEnded(const ChildLine& end);
  // Both streams have ended and the child's exit is known; polls for the
  // exit without waiting.
  bool Ended();
  // How it ended, once Ended().
  const std::optional<ChildExit>& Exit() const { return exit_; }
  // When its last stream ended.
  ChildClock::time_point LastOutput() const { return lastOutput_; }
  // Asks it to end (again: to abandon its pass); nothing once it has ended.
  void Terminate();
  // Ends it at once, unless it has ended.
  void Kill();
  // Sends it a line on its standard input; false when that cannot be done.
  bool SendLine(const std::string& line);

 private:
  std::unique_ptr<ChildHandle> child_;
  std::thread outputReader_;
  std::thread errorReader_;
  bool outputEnded_ = false;
  bool errorsEnded_ = false;
  ChildClock::time_point lastOutput_;
  std::optional<ChildExit> exit_;
};

// What the parent makes of one child's standard output and end.
class ChildTracker {
 public:
  enum class Taken { Header, Event, NotAnEvent };
  // One line of the child's standard output, without its '\n'. An event is
  // recorded and returned in `event` for the display; a line that is no
  // event (or comes before the header) is shown as it is and changes nothing.
  Taken Take(const std::string& line, ChildEvent& event);
  bool EndSeen() const { return endCode_.has_value(); }
  const PassRecorder& Recorder() const { return recorder_; }
  // Completes `record` once the child has ended: success only after the
  // run's outcome said so, the child's own exit code 0 and its exit with
  // status 0. `exit` is how it ended; `interrupted` when the user's
  // interrupt came before the run's outcome. A child that says the
  // interrupt stopped its pass counts as interrupted, its failed outcome
  // notwithstanding. What program --preverify's comparison found, when the
  // child told it, stands in the record with the pages it wrote.
  void Finish(PassRecord& record, const std::optional<ChildExit>& exit, bool interrupted) const;

 private:
  bool headerSeen_ = false;
  std::optional<int> endCode_;
  bool stopped_ = false;  // the child said the interrupt stopped its pass
  PassRecorder recorder_;
  std::optional<ChildEvent> preverified_;
};

}  // namespace vintrax::console
