// What several ports' passes show on the console. On a terminal the last
// lines are one row per port (the port, its progress bar and its step, or
// how it ended), redrawn in place, and the log lines scroll above them;
// elsewhere every line is printed once. Each log line has its port in
// front: "COM3| ID check ok.". A row knows nothing of rounds: a port whose
// pass has ended may show the next one.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "shown_run_log.h"

namespace vintrax::console {

struct DisplayStreams {
  std::ostream& out;  // logs, progress and the summary
  std::ostream& err;  // the children's notes and what they say on their standard error
  bool terminal;      // rows redrawn in place on `out` (RedrawsInPlace and cursor control)
  int columns;        // the terminal's width; every row stays below it
};

class PortsDisplay {
 public:
  PortsDisplay(DisplayStreams streams, const std::vector<std::string>& labels);
  // A log text of the port's run.
  void Log(std::size_t port, const std::string& text);
  // A step of the port's run began; its name, as the log gives it, becomes
  // the row's words.
  void Step(std::size_t port, RunStep step);
  // The boot loader's version that the port's run told.
  void Version(std::size_t port, const std::string& version);
  void Progress(std::size_t port, int position);
  void Box(std::size_t port, const std::string& caption, const std::string& text);
  // A note of the child, a line it wrote on its standard error, or one that
  // is no event; on `err`.
  void Note(std::size_t port, const std::string& line);
  // The words after the port's progress bar.
  void State(std::size_t port, const std::string& state);
  // How the port's pass ended; its progress bar gives way to these words
  // until the port's next State().
  void Ended(std::size_t port, const std::string& state);
  // Ends unfinished lines; the rows stay.
  void Finish();

 private:
  struct Row {
    std::string label;
    std::string partial;  // a log line not yet ended
    int position = 0;
    std::string state = "starting";
    bool ended = false;
    ShownRunLog log;
  };
  void Lines(std::size_t port, const std::string& text);  // complete lines of `text`, with the port in front
  void Release(std::size_t port);                         // a log text that waited for the version
  void EndPartial(std::size_t port);
  void Clear();
  void Draw();
  std::string RowText(const Row& row) const;

  DisplayStreams s_;
  std::vector<Row> rows_;
  bool drawn_ = false;
};

}  // namespace vintrax::console
