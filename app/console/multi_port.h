// One pass on several ports at once. The library keeps one device per
// process, so every port gets a child process: this program again, running
// the ordinary one-port pass with --child-events, which reports on its
// standard output (child_protocol.h). The parent shows the children's logs
// with their port in front, a progress line per port on a terminal, and at
// the end a summary table; a child's failure, death or silence stays with
// its own port.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "child_protocol.h"
#include "pass_record.h"
#include "port_targets.h"
#include "processes.h"

namespace vintrax::console {

struct DisplayStreams {
  std::ostream& out;  // logs, progress and the summary
  std::ostream& err;  // the children's notes and what they say on their standard error
  bool terminal;      // progress lines redrawn in place on `out` (RedrawsInPlace and cursor control)
  int columns;        // the terminal's width; every row stays below it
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
  // success box, the child's own exit code 0 and its exit with status 0.
  // `exit` is how it ended; `interrupted` when the user's interrupt came
  // before its closing box. A child that says the interrupt stopped its pass
  // counts as interrupted, its error box notwithstanding.
  void Finish(PassRecord& record, const std::optional<ChildExit>& exit, bool interrupted) const;

 private:
  bool headerSeen_ = false;
  std::optional<int> endCode_;
  bool stopped_ = false;  // the child said the interrupt stopped its pass
  PassRecorder recorder_;
};

// The children's reports on the console. On a terminal the last lines are
// one progress line per port, redrawn in place, and the log lines scroll
// above them; elsewhere every line is printed once. Each log line has its
// port in front: "COM3| ID check ok.".
class PortsDisplay {
 public:
  PortsDisplay(DisplayStreams streams, const std::vector<std::string>& labels);
  void Log(std::size_t port, const std::string& text);
  void Progress(std::size_t port, int position);
  void Box(std::size_t port, const std::string& caption, const std::string& text);
  // A note of the child, a line it wrote on its standard error, or one that
  // is no event; on `err`.
  void Note(std::size_t port, const std::string& line);
  // The words after the port's progress bar: its step.
  void State(std::size_t port, const std::string& state);
  // How the port ended; its progress bar gives way to these words.
  void Ended(std::size_t port, const std::string& state);
  // Ends unfinished lines; the progress lines stay.
  void Finish();

 private:
  struct Row {
    std::string label;
    std::string partial;  // a log line not yet ended
    int position = 0;
    std::string state = "starting";
    bool ended = false;
  };
  void Lines(std::size_t port, const std::string& text);  // complete lines of `text`, with the port in front
  void EndPartial(std::size_t port);
  void Clear();
  void Draw();
  std::string RowText(const Row& row) const;

  DisplayStreams s_;
  std::vector<Row> rows_;
  bool drawn_ = false;
};

// One line of a child's standard output (without its '\n'): the tracker
// takes it, and the display shows it in its place, a note among the logs.
void ShowChildOutput(PortsDisplay& display, ChildTracker& tracker, std::size_t port, const std::string& line);

// Runs the pass on every port at once: `childArguments` are the child's
// arguments but for --port and --child-events (the command, the file, the
// options), `base` the record fields every port shares. Returns one record
// per port, in the order of `ports`.
std::vector<PassRecord> RunOnPorts(const std::vector<PortTarget>& ports, const std::vector<std::string>& childArguments,
                                   const PassRecord& base, DisplayStreams streams);

// The summary table: per port the result, the time taken, the step that
// failed and the closing box; then the ports that failed or were interrupted.
void WriteSummary(std::ostream& out, const std::vector<PassRecord>& records);

}  // namespace vintrax::console
