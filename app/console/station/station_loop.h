// The loop of a production station: every port, on its own, waits for a
// board, programs it, shows the result and waits for the board to be taken
// off before it takes the next one. The library serves one device per
// process, so each step that talks to a port runs in a child process of
// that port (port_children.h): a watch (board_watch.h) that ends when a
// board has come, the ordinary one-port pass (--child-events), then a watch
// that ends when the board has gone. A board that stays is never taken for
// a new one, so it is never programmed twice.
//
// This process alone writes the pass history: the start of a pass before
// its child is started (no board is touched by a pass whose start is not
// recorded), its end from the verdict on the outcome the child's run told.
// Before each pass the firmware file is held to its digest once more.
//
// The station ends
//   - on the user's interrupt: every child is asked to stop, as a several-
//     port pass asks them (a pass stops at its next safe point, resets its
//     device and gives its port back; a second interrupt abandons it), and
//     the passes that stopped are recorded as interrupted;
//   - when the history cannot be written, when the file is no longer the
//     one it began with, or once --boards passes have started: no pass
//     starts after that, the watches are stopped, and the passes under way
//     run to their end and are recorded.
// A port whose adapter is missing says so and is looked at again; a watch
// that cannot run is started again after a pause. Neither ends the others.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "history_writer.h"
#include "pass_record.h"
#include "port_children.h"
#include "port_targets.h"
#include "serial_options.h"
#include "station_display.h"

namespace vintrax::console {

struct StationPlan {
  std::vector<PortTarget> ports;
  // The pass child's arguments but --port, --child-events and its --trace:
  // the command, the file, the options.
  std::vector<std::string> passArguments;
  // The watch child's arguments but --port and --until.
  std::vector<std::string> watchArguments;
  PassRecord base;             // the fields every pass shares
  std::string file;            // the firmware file
  std::string sha256;          // its digest when the station began
  int boards = 0;              // no pass starts after this many (0: no limit)
  bool showLogs = false;       // the passes' log lines above the rows (--verbose)
  // The options of pass `pass` (1, 2, ...) on `port` alone: its trace.
  std::function<std::vector<std::string>(const PortTarget& port, int pass)> passOptions;
  // The file's digest now; nothing, with the words in `error`, when it
  // cannot be learnt.
  std::function<std::optional<std::string>(std::string& error)> currentDigest;
  // With serial numbers: the pass's number, taken when its start is
  // recorded; the pass child is told it with the word to go. It fills
  // `record.serial` from `taken` (a number the history took) or takes one
  // itself; false, with the words in `error`, when no number is to be had.
  std::function<bool(PassRecord& record, const std::optional<SerialNumber>& taken, std::string& error)> serialNumber;
  const SerialPlan* serial = nullptr;  // when the history hands out the numbers
};

struct StationTiming {
  std::chrono::milliseconds retry{1000};  // before a watch that could not run is started again
  // After the interrupt a pass has this long to stop and reset its device,
  // then it is asked again (to abandon), and killed after the second span.
  std::chrono::milliseconds terminateGrace{10000};
  std::chrono::milliseconds abandonGrace{5000};
};

// Why the station ended.
struct StationEnding {
  bool interrupted = false;    // the user's interrupt
  bool abandoned = false;      // a second one
  bool boardsDone = false;     // --boards passes started
  bool historyFailed = false;  // a pass could not be recorded
  bool fileChanged = false;    // the file is no longer the one the station began with
  bool serialsUsedUp = false;  // no serial number left to hand out
};

struct PortResults {
  std::string label;
  PortTally tally;
  std::vector<double> seconds;  // of each pass that ended, in order
};

struct StationResult {
  StationEnding ending;
  std::vector<PortResults> ports;  // in the order of the plan's ports
  std::vector<PassRecord> passes;  // every pass that ended, in the order they ended
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
};

// How far a pass has come, 0 to 100, from the step under way and that
// step's own progress (the run's bar restarts with each step it monitors):
// each step has its share of the whole, the write and the verify the
// largest, by the time they take.
int PassPercent(std::optional<RunStep> step, int stepPercent);

// The StationPlan's serialNumber for the numbers of `serial`: those the
// history took, or with `counted` those it counts in this process.
std::function<bool(PassRecord&, const std::optional<SerialNumber>&, std::string&)> StationSerialNumbers(
    const SerialPlan& serial, SerialCounter* counted);

// Runs the station until it ends. `history` may be null (none named).
StationResult RunStation(const StationPlan& plan, StationDisplay& display, HistoryWriter* history,
                         const ChildStarter& start = StartChildProcess, const StationTiming& timing = {});

}  // namespace vintrax::console
