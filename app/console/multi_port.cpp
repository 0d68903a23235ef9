/*
 * Runs one child process per port at the same time, and shows and records their passes together.
 * Two reader threads per child push raw bytes into a ChunkQueue; the loop in RunOnPorts, on the
 * calling thread, is the one taker. It splits them into lines, lets ChildTracker keep what the
 * record needs and PortsDisplay show the progress, and passes interrupts on to the children. A
 * child counts as ended once both its pipes have closed and its exit is known. The display and the
 * trackers need no lock, as the reader threads never touch them.
 */
#include "multi_port.h"

#include "console_text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string_view>
#include <thread>

namespace vintrax::console {

namespace {

using Clock = std::chrono::system_clock;

constexpr int kBarWidth = 20;        // the bar's body when there is room
constexpr std::size_t kBarFrame = 7;  // "[", "] " and the percentage, "100%"
// The longest a round of the loop sleeps for output, and so about how late an interrupt or an exit
// is noticed.
constexpr auto kWaitStep = std::chrono::milliseconds(50);
// After the interrupt a child has this long to end: it stops between two
// pages, resets the device (0.8 s) and closes its port. One that has not
// ended by then is asked a second time, to abandon its pass and only give
// its port back, and is killed only when even that has not ended it.
constexpr auto kTerminateGrace = std::chrono::seconds(10);
constexpr auto kAbandonGrace = std::chrono::seconds(5);

// The box as one line: "ERROR: An error occured! See the log for more information."
std::string BoxLine(const std::string& caption, const std::string& text) {
  std::string line = caption + ": ";
  bool space = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
      space = true;
      continue;
    }
    // White space is written only when a further character follows, so a run of it shrinks to one
    // space and none trails. The caption's own space already ends `line`, so leading white space
    // adds nothing.
    if (space && line.back() != ' ') line += ' ';
    space = false;
    line += c;
  }
  return line;
}

std::string FinalState(const PassRecord& record) {
  std::string state = ResultName(record.result);
  if (!record.failedStep.empty()) state += ": " + record.failedStep;
  return state;
}

// Bytes from one of a child's pipes, or the pipe's end.
struct Chunk {
  std::size_t job = 0;
  bool errors = false;  // from standard error
  bool ended = false;
  std::string data;
  Clock::time_point at;
};

// Passes chunks from the reader threads to the loop; chunks from one pipe keep their order, as one
// thread pushes them all.
class ChunkQueue {
 public:
  void Push(Chunk chunk) {
    {
      std::lock_guard lock(mutex_);
      chunks_.push_back(std::move(chunk));
    }
    ready_.notify_one();
  }
  // Everything queued, after waiting at most `wait` for the first.
  std::deque<Chunk> Take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // The condition guards against waking for nothing; when the time runs out the result is empty,
    // and the loop goes on to its other checks.
    ready_.wait_for(lock, wait, [this] { return !chunks_.empty(); });
    std::deque<Chunk> taken;
    taken.swap(chunks_);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Chunk> chunks_;
};

// One port's pass. `child` is null when the start failed; such a job is `done` from the outset,
// and the loop looks at `done` before it uses `child`. `exit` stays empty until both pipes have
// ended.
struct Job {
  PortTarget target;
  PassRecord record;
  std::unique_ptr<ChildProcess> child;
  ChildTracker tracker;
  LineSplitter outputLines;
  LineSplitter errorLines;
  bool outputEnded = false;
  bool errorsEnded = false;
  Clock::time_point lastEnd;
  std::optional<ChildExit> exit;
  bool interrupted = false;
  bool done = false;
};

}  // namespace

// --- ChildTracker --------------------------------------------------------------------------

ChildTracker::Taken ChildTracker::Take(const std::string& line, ChildEvent& event) {
  // Until the header has come, a line is no event, even if it would decode as one; this also tells
  // Finish whether the child ever began its report.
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
    case EventKind::Step: recorder_.StepStarted(event.text); break;
    case EventKind::Version: recorder_.BootVersion(event.text); break;
    case EventKind::Length: recorder_.ProgramLength(event.number); break;
    case EventKind::Box: recorder_.Box(event.caption, event.text); break;
    case EventKind::End: endCode_ = event.number; break;
    case EventKind::Interrupted: stopped_ = true; break;
    case EventKind::Log:
    case EventKind::Note:
    case EventKind::Progress: break;
  }
  return Taken::Event;
}

void ChildTracker::Finish(PassRecord& record, const std::optional<ChildExit>& exit, bool interrupted) const {
  const bool exitedWell = exit && exit->Succeeded();
  const std::string how = exit ? "the program " + exit->Describe() : "the program's end could not be learnt";
  record.remark.clear();
  // Success needs three witnesses: the success box, an end code of 0 and a good exit.
  if (recorder_.SuccessBox() && endCode_ == 0 && exitedWell) {
    record.result = PassResult::Success;
  } else if (stopped_ || (interrupted && !recorder_.BoxShown())) {
    // Either the child said so itself, or it was interrupted and showed no box. One that was asked
    // to stop but, without saying so, still brought a failure box counts as Failed.
    record.result = PassResult::Interrupted;
  } else {
    record.result = PassResult::Failed;
    if (!headerSeen_) {
      record.remark = "no report of the pass: " + how;
    } else if (!recorder_.BoxShown()) {
      record.remark = "no closing box: " + how;
    } else if (recorder_.SuccessBox()) {
      // The box and the rest disagree, for instance when the child crashed after it; `endCode_` is
      // empty if no end event came.
      record.remark = "the success box came, but " +
                      (endCode_ ? "the pass ended with " + std::to_string(*endCode_) + " and " : std::string()) + how;
    } else if (!exit || exit->signalled || exit->code != 1) {
      // An exit with code 1 after a failure box is the ordinary failed pass and needs no remark;
      // this is one that ended otherwise.
      record.remark = how;
    }
  }
  recorder_.Fill(record);
}

// --- PortsDisplay --------------------------------------------------------------------------

PortsDisplay::PortsDisplay(DisplayStreams streams, const std::vector<std::string>& labels) : s_(streams) {
  for (const std::string& label : labels) rows_.push_back({label, {}, 0, "starting", false});
  if (s_.terminal) Draw();
}

// Pads the label to the widest one so that the bars line up, and cuts the row to one column less
// than the terminal has.
std::string PortsDisplay::RowText(const Row& row) const {
  std::size_t width = 0;
  for (const Row& other : rows_) width = std::max(width, other.label.size());
  // A line that wrapped would spoil the redrawing.
  const std::size_t limit = s_.columns > 1 ? static_cast<std::size_t>(s_.columns - 1) : 79;
  std::string text = row.label + std::string(width - row.label.size(), ' ') + " ";
  if (row.ended) {
    text += EscapeControls(row.state);
  } else {
    // The bar's body gives way first on a narrow terminal, down to nothing.
    const std::size_t frame = text.size() + kBarFrame;
    // With 20 columns the limit is 19; labels 5 wide and a space make the frame 6 + 7 = 13, so the
    // body gets 6 characters, and at 50% three of them are '#'. The test keeps the unsigned
    // subtraction from wrapping.
    const int body = limit > frame ? std::min(kBarWidth, static_cast<int>(limit - frame)) : 0;
    const int filled = row.position * body / 100;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", row.position);
    text += '[';
    text.append(static_cast<std::size_t>(filled), '#');
    text.append(static_cast<std::size_t>(body - filled), '.');
    text += std::string("] ") + percent + "  " + EscapeControls(row.state);
  }
  if (text.size() > limit) text.resize(limit);
  return text;
}

// Moves up one line per row and erases to the end of the screen. It counts on the cursor standing
// just below the rows, so whatever prints on a terminal calls Clear first and Draw after. `drawn_`
// makes a second Clear do nothing.
void PortsDisplay::Clear() {
  if (!drawn_) return;
  s_.out << "\r\x1b[" << rows_.size() << "A\x1b[J";
  drawn_ = false;
}

void PortsDisplay::Draw() {
  for (const Row& row : rows_) s_.out << RowText(row) << '\n';
  s_.out.flush();
  drawn_ = true;
}

// Holds text back until its line is complete, so that lines of different ports do not mix: "ab"
// and then "c\nd" print "abc" behind the label and keep "d".
void PortsDisplay::Lines(std::size_t port, const std::string& text) {
  Row& row = rows_[port];
  row.partial += text;
  std::string complete;
  std::size_t start = 0;
  for (std::size_t end; (end = row.partial.find('\n', start)) != std::string::npos; start = end + 1) {
    complete += row.label + "| " + EscapeControls(std::string_view(row.partial).substr(start, end - start)) + "\n";
  }
  row.partial.erase(0, start);
  if (complete.empty()) return;
  if (s_.terminal) Clear();
  s_.out << complete;
  if (s_.terminal) {
    Draw();
  } else {
    s_.out.flush();
  }
}

void PortsDisplay::EndPartial(std::size_t port) {
  if (!rows_[port].partial.empty()) Lines(port, "\n");
}

void PortsDisplay::Log(std::size_t port, const std::string& text) { Lines(port, ShownLog(text)); }

void PortsDisplay::Progress(std::size_t port, int position) {
  Row& row = rows_[port];
  // Off a terminal a repeated position is printed again; on one it would only redraw the same
  // rows.
  if (position == row.position && s_.terminal) return;
  row.position = position;
  if (s_.terminal) {
    Clear();
    Draw();
    return;
  }
  // The start of a log line still held back came before this report and has to be printed before
  // it.
  EndPartial(port);
  s_.out << row.label << "| progress: " << position << "%\n" << std::flush;
}

void PortsDisplay::Box(std::size_t port, const std::string& caption, const std::string& text) {
  EndPartial(port);
  Lines(port, ConsoleText(caption + ": " + text + "\n"));
}

void PortsDisplay::Note(std::size_t port, const std::string& line) {
  if (s_.terminal) Clear();
  // Output and errors may go to the same place; flushing first keeps their order.
  s_.out.flush();
  std::string_view shown = line;
  if (!shown.empty() && shown.back() == '\r') shown.remove_suffix(1);  // a Windows child's line end
  s_.err << rows_[port].label << "| " << EscapeControls(shown) << '\n' << std::flush;
  if (s_.terminal) Draw();
}

// The state shows in the row alone, so off a terminal it is stored but not printed.
void PortsDisplay::State(std::size_t port, const std::string& state) {
  if (rows_[port].state == state) return;
  rows_[port].state = state;
  if (s_.terminal) {
    Clear();
    Draw();
  }
}

void PortsDisplay::Ended(std::size_t port, const std::string& state) {
  rows_[port].ended = true;
  // `ended` changes the row even if the text is the same; an emptied state keeps State from
  // returning before the redraw.
  rows_[port].state.clear();
  State(port, state);
}

void PortsDisplay::Finish() {
  for (std::size_t port = 0; port < rows_.size(); ++port) EndPartial(port);
  s_.out.flush();
}

// --- a child's output ---------------------------------------------------------------------

void ShowChildOutput(PortsDisplay& display, ChildTracker& tracker, std::size_t port, const std::string& line) {
  ChildEvent event;
  switch (tracker.Take(line, event)) {
    case ChildTracker::Taken::Header: return;
    case ChildTracker::Taken::NotAnEvent: display.Note(port, line); return;
    case ChildTracker::Taken::Event: break;
  }
  switch (event.kind) {
    case EventKind::Log: display.Log(port, event.text); break;
    case EventKind::Step: display.State(port, event.text); break;
    case EventKind::Note: display.Note(port, event.text); break;
    case EventKind::Progress: display.Progress(port, event.number); break;
    case EventKind::Box: display.Box(port, event.caption, event.text); break;
    // These four show nothing; the tracker has already taken them in.
    case EventKind::Version:
    case EventKind::Length:
    case EventKind::Interrupted:
    case EventKind::End: break;
  }
}

// --- RunOnPorts ----------------------------------------------------------------------------

std::vector<PassRecord> RunOnPorts(const std::vector<PortTarget>& ports, const std::vector<std::string>& childArguments,
                                   const PassRecord& base, DisplayStreams streams) {
  std::vector<std::string> labels;
  for (const PortTarget& port : ports) labels.push_back(port.label);
  PortsDisplay display(streams, labels);
  ChunkQueue queue;
  std::vector<Job> jobs(ports.size());
  std::vector<std::thread> readers;

  for (std::size_t i = 0; i < ports.size(); ++i) {
    Job& job = jobs[i];
    job.target = ports[i];
    job.record = base;
    job.record.port = ports[i].label;
    job.record.device = ports[i].device;
    std::vector<std::string> arguments = childArguments;
    arguments.insert(arguments.end(), {"--port", std::to_string(ports[i].number), "--child-events"});
    arguments.insert(arguments.end(), ports[i].arguments.begin(), ports[i].arguments.end());
    std::string error;
    job.record.start = Clock::now();
    job.child = ChildProcess::Start(arguments, error);
    if (!job.child) {
      job.record.end = Clock::now();
      job.record.result = PassResult::Failed;
      job.record.remark = "the pass could not be started: " + error;
      job.done = true;
      display.Note(i, "vintrax: " + job.record.remark);
      display.Ended(i, FinalState(job.record));
      continue;
    }
    display.State(i, "running");
    // The threads use this plain pointer and the queue by reference; both outlive them because the
    // threads are joined before the return.
    ChildProcess* child = job.child.get();
    // One thread per pipe: a child that fills one pipe while a single reader waits on the other
    // would stall.
    for (const bool errors : {false, true}) {
      readers.emplace_back([&queue, child, i, errors] {
        char buffer[4096];
        for (;;) {
          const std::size_t n = errors ? child->ReadErrors(buffer, sizeof buffer) : child->ReadOutput(buffer, sizeof buffer);
          if (n == 0) break;
          queue.Push({i, errors, false, std::string(buffer, n), Clock::now()});
        }
        // An empty chunk with `ended` set tells the loop that this pipe will bring no more.
        queue.Push({i, errors, true, {}, Clock::now()});
      });
    }
  }

  // 0: no request yet; 1: every child asked to stop; 2: asked to abandon.
  int asked = 0;
  Clock::time_point nextAt;
  const auto askChildren = [&jobs, &asked, &nextAt](int level) {
    // Sets the level and its deadline together, then asks. A child whose exit is known or whose
    // end event came is skipped and not marked interrupted.
    asked = level;
    nextAt = Clock::now() + (level == 1 ? kTerminateGrace : kAbandonGrace);
    // A child that has told its end is left to finish.
    for (Job& job : jobs) {
      if (job.done || job.tracker.EndSeen() || job.exit) continue;
      job.interrupted = true;
      job.child->Terminate();
    }
  };
  for (;;) {
    for (Chunk& chunk : queue.Take(kWaitStep)) {
      Job& job = jobs[chunk.job];
      std::vector<std::string> lines;
      if (chunk.ended) {
        (chunk.errors ? job.errorsEnded : job.outputEnded) = true;
        // The later of the two ends, stamped by the readers, becomes the pass's end time, so the
        // loop's own delay does not count.
        job.lastEnd = std::max(job.lastEnd, chunk.at);
        continue;
      }
      (chunk.errors ? job.errorLines : job.outputLines).Add(chunk.data.data(), chunk.data.size(), lines);
      for (const std::string& line : lines) {
        if (chunk.errors) {
          display.Note(chunk.job, line);
        } else {
          ShowChildOutput(display, job.tracker, chunk.job, line);
        }
      }
    }

    // Each child is asked as often as this process was: once to stop, twice
    // to abandon; one that outlasts its grace is asked again, and at last
    // killed.
    if (asked == 0 && InterruptCatcher::Requested()) askChildren(1);
    // After one request a child that does not end is asked again at 10 s and killed at 15 s; a
    // second interrupt skips what is left of the first grace.
    if (asked == 1 && (InterruptCatcher::Abandoned() || Clock::now() >= nextAt)) askChildren(2);
    if (asked == 2 && Clock::now() >= nextAt) {
      for (Job& job : jobs) {
        if (!job.done && !job.exit) job.child->Kill();
      }
      // Puts the deadline out of reach, so the kill happens once.
      nextAt = Clock::time_point::max();
    }

    bool allDone = true;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      Job& job = jobs[i];
      if (job.done) continue;
      // Polled only after both pipes have ended, so the last output has been handled before Finish
      // judges the pass.
      if (job.outputEnded && job.errorsEnded && !job.exit) job.exit = job.child->Poll();
      if (!(job.outputEnded && job.errorsEnded && job.exit)) {
        allDone = false;
        continue;
      }
      // A child ended by the Ctrl-C its terminal gave every process counts
      // as interrupted too, even before this loop saw the request.
      const bool interrupted = job.interrupted || (InterruptCatcher::Requested() && !job.tracker.EndSeen());
      job.record.end = job.lastEnd;
      job.tracker.Finish(job.record, job.exit, interrupted);
      job.done = true;
      display.Ended(i, FinalState(job.record));
    }
    if (allDone) break;
  }
  for (std::thread& reader : readers) reader.join();
  display.Finish();

  std::vector<PassRecord> records;
  for (Job& job : jobs) records.push_back(job.record);
  return records;
}

// --- Summary -------------------------------------------------------------------------------

void WriteSummary(std::ostream& out, const std::vector<PassRecord>& records) {
  struct Cells {
    std::string port, result, time, step, box;
  };
  std::vector<Cells> table = {{"Port", "Result", "Time", "Failed step", "Closing box"}};
  for (const PassRecord& record : records) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", record.Seconds());
    std::string box = record.boxShown ? BoxLine(record.boxCaption, record.boxText) : "-";
    if (!record.remark.empty()) box += " (" + record.remark + ")";
    table.push_back({record.port, ResultName(record.result), seconds,
                     record.failedStep.empty() ? "-" : EscapeControls(record.failedStep), EscapeControls(box)});
  }
  std::size_t widths[4] = {};
  for (const Cells& row : table) {
    widths[0] = std::max(widths[0], row.port.size());
    widths[1] = std::max(widths[1], row.result.size());
    widths[2] = std::max(widths[2], row.time.size());
    widths[3] = std::max(widths[3], row.step.size());
  }
  // `width` must not be less than the text, or the subtraction wraps; the widths are maxima over
  // the whole table, headings included. The last column is left unpadded.
  const auto pad = [](const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); };
  // Aligned to the right, so that 9.5 s and 12.0 s have their decimal points in one column.
  const auto padLeft = [](const std::string& text, std::size_t width) {
    return std::string(width - text.size(), ' ') + text;
  };
  out << "\nSummary:\n";
  for (const Cells& row : table) {
    out << "  " << pad(row.port, widths[0]) << "  " << pad(row.result, widths[1]) << "  " << padLeft(row.time, widths[2])
        << "  " << pad(row.step, widths[3]) << "  " << row.box << '\n';
  }
  std::string failed;
  std::string interrupted;
  for (const PassRecord& record : records) {
    std::string& list = record.result == PassResult::Interrupted ? interrupted : failed;
    if (record.result == PassResult::Success) continue;
    list += (list.empty() ? "" : ", ") + record.port;
  }
  if (failed.empty() && interrupted.empty()) {
    out << "All " << records.size() << " ports ended in the success box.\n";
  } else {
    if (!failed.empty()) out << "Failed: " << failed << '\n';
    if (!interrupted.empty()) out << "Interrupted: " << interrupted << '\n';
  }
  out.flush();
}

}  // namespace vintrax::console
