// What a production station shows: one row per port, meant to be read from
// a step away: the port, what it does (waiting for a board, programming
// with its percentage, PASS, FAIL and the step that failed) and how many
// boards passed and failed there. On a terminal the rows stand at the
// bottom and are redrawn in place (PASS and FAIL in colour), and the
// station's messages scroll above them; elsewhere (a pipe, a file,
// TERM=dumb, NO_COLOR) each change of a row is printed once as a plain
// line, the percentage in steps of ten.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ports_display.h"

namespace vintrax::console {

// What a port is doing.
enum class PortState {
  Starting,     // before its first look
  Waiting,      // for a board to come
  NoAdapter,    // its device is missing: retried
  Programming,  // a pass runs (a verify too)
  Passed,       // the last board passed; waiting for it to go
  Failed,       // the last board failed; waiting for it to go
  Stopped,      // the last pass was interrupted
  Stopping,     // the station ends: the port's work is being stopped
  Done,         // the station ended here
  Trouble,      // the port's watch cannot run; retried
};

// How many boards a port has seen end.
struct PortTally {
  int passes = 0;       // passes that ended
  int successes = 0;
  int failures = 0;
  int interrupted = 0;
};

struct StationRow {
  std::string label;  // "COM61"
  PortState state = PortState::Starting;
  int percent = 0;    // Programming
  std::string step;   // Failed, Stopped: the step under way, as the log names it
  PortTally tally;
};

// The row as text, at most `columns` - 1 characters on screen: the label
// padded to `labelWidth`, the state, then the counts. `inPlace` adds the
// progress bar and the colours of a terminal.
std::string StationRowText(const StationRow& row, std::size_t labelWidth, int columns, bool inPlace);

class StationDisplay {
 public:
  StationDisplay(DisplayStreams streams, const std::vector<std::string>& labels);

  void Set(std::size_t port, PortState state, const std::string& step = {});
  void Progress(std::size_t port, int percent);
  // The port's counts, shown with its next change.
  void Tally(std::size_t port, const PortTally& tally);
  // A message of the station about the port, above the rows on `out`:
  // "COM61| board 3: PASS in 14.4 s".
  void Line(std::size_t port, const std::string& text);
  // A line the port's child wrote on its standard error (or a note of it),
  // above the rows on `err`.
  void Note(std::size_t port, const std::string& text);
  // A message of the station itself, above the rows on `err`.
  void Message(const std::string& text);
  // The rows' last state; they stay on the terminal.
  void Finish();

  const StationRow& Row(std::size_t port) const { return rows_[port]; }

 private:
  void Changed(std::size_t port);
  void Above(std::ostream& stream, const std::string& line);
  void Clear();
  void Draw();

  DisplayStreams s_;
  std::vector<StationRow> rows_;
  std::vector<std::string> printed_;  // plain lines: the last one printed per row
  std::size_t labelWidth_ = 0;
  bool drawn_ = false;
};

}  // namespace vintrax::console
