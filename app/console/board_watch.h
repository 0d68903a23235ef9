// How a station learns that a board has come to a port or has left it,
// without touching it: a look at the port is the device application's probe
// at the application rate (on a board that is already in its boot loader,
// --boot-mode, the boot loader's synchronisation, after which the port is
// closed without a reset: the board stays where it was). Nothing is ever
// sent that enters the boot loader.
//
// A board has come at its first answer. It has left only when it has not
// answered several looks in a row, neither to the probe nor to the
// synchronisation, so that a board that is still there (restarting after
// its pass's reset, held in its boot loader, missing one probe) is never
// taken for the next one: whatever makes a board count as come also keeps
// it from counting as gone.
//
// The watch runs in a child process of the station, one per port, and tells
// its parent what it sees on its standard output, one line each time that
// changes:
//
//   vintrax-watch 1
//   look<TAB>silent
//   look<TAB>no-port
//   look<TAB>answers
//
// and ends with exit code 0 when the board it waited for has come (or
// left), 1 when it was asked to stop first.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "programming_run.h"

namespace vintrax::console {

inline constexpr char kWatchHeader[] = "vintrax-watch 1";
inline constexpr int kWatchReached = 0;  // the exit code when the board came or left
inline constexpr int kWatchStopped = 1;  // the exit code when a stop came first

// What one look at a port found.
enum class BoardSign {
  Answers,  // a board answered
  Silent,   // the port is there, nothing answered
  NoPort,   // the port's device is missing (an adapter unplugged)
};

// "answers", "silent", "no-port".
const char* BoardSignName(BoardSign sign);
std::optional<BoardSign> BoardSignNamed(const std::string& name);

// The line that tells a sign, with its '\n'; the sign of a line (without
// its '\n'), nothing when it is no such line.
std::string WatchLine(BoardSign sign);
std::optional<BoardSign> WatchLineSign(const std::string& line);

enum class WatchGoal { Arrival, Departure };

struct WatchSettings {
  int port = 0;           // the library's port number
  int baud = 0;           // the application's rate as the pass uses it: 0 automatic
  int processorCode = 3;  // for the synchronisation
  bool bootMode = false;  // boards come already running their boot loader
};

// Looks at a port through the library.
class BoardLooks {
 public:
  // `portPresent` tells whether the port's device is there at all.
  BoardLooks(RunLibrary& library, WatchSettings settings, std::function<bool()> portPresent)
      : library_(library), s_(settings), portPresent_(std::move(portPresent)) {}

  // Whether a board has come: the probe (the synchronisation with --boot-mode).
  BoardSign ForArrival();
  // Whether the board is still there: the probe and, when it is silent, the
  // synchronisation (with --boot-mode the other way round).
  BoardSign ForStay();

 private:
  bool ProbeAnswers();
  bool SyncAnswers();
  RunLibrary& library_;
  WatchSettings s_;
  std::function<bool()> portPresent_;
};

// What the watch waits with.
struct WatchTiming {
  int pauseMs = 500;        // between two looks
  int departureLooks = 3;   // silent looks in a row that make a board gone
};

// Looks at the port until `goal` is reached (kWatchReached) or `pause`
// tells of a stop (kWatchStopped). `pause(ms)` waits that long, false when
// a stop came; `stopped()` is asked before each look. Each change of what
// the looks find goes to `out` as a line, after the header.
int WatchBoard(BoardLooks& looks, WatchGoal goal, const WatchTiming& timing, const std::function<bool(int)>& pause,
               const std::function<bool()>& stopped, std::ostream& out);

}  // namespace vintrax::console
