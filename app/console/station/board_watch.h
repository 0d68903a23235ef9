// How a station learns that a board has come to a port or has left it,
// without touching it. A look at the port is the device application's probe
// at the application rate, after which the port is closed again; a board
// that is already in its boot loader (--boot-mode) is found by the boot
// loader's synchronisation instead. Nothing that enters the boot loader is
// ever sent.
//
// A boot loader takes the synchronisation once: it then runs at the
// connection's speed and never synchronises again until it is reset. So a
// connection a look has made is kept: the pass that follows takes it over
// (HeldConnection), and while a board is waited to go, the connection is
// asked for the boot loader's version; once that goes unanswered the board
// has left, and no new synchronisation is tried on that port in that wait
// (it would spoil a board put on meanwhile for its own pass).
//
// A board has come at its first answer. It has left when its port's device
// has gone (its adapter unplugged), or when it has not answered several
// looks in a row (or its connection broke), the first a
// moment after its pass, so that a board that is still there (restarting
// after its pass's reset, back in its boot loader, missing one probe) is
// never taken for the next one: whatever makes a board count as come also
// keeps it from counting as gone. A board whose failed pass left it in its
// boot loader (its reset did not reach it) answers no probe: it looks gone,
// and is not taken again either, since it answers no probe for a new board.
//
// The looks run in a station's child processes, one port each: the pass's
// own child waits for its board first (program --await-board) and the
// board's departure is watched by `vintrax board-watch`. Both tell their
// parent what they see as "look" events (child_protocol.h), each time that
// changes.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "forwarding_library.h"

namespace vintrax::console {

inline constexpr int kWatchReached = 0;  // the board came or left
inline constexpr int kWatchStopped = 1;  // a stop came first

// What one look at a port found.
enum class BoardSign {
  Answers,  // a board answered
  Silent,   // the port is there, nothing answered
  NoPort,   // the port's device is missing (an adapter unplugged)
};

// "answers", "silent", "no-port".
const char* BoardSignName(BoardSign sign);
std::optional<BoardSign> BoardSignNamed(const std::string& name);

enum class WatchGoal { Arrival, Departure };

struct WatchSettings {
  int port = 0;           // the library's port number
  int baud = 0;           // the application's rate as the pass uses it: 0 automatic
  int processorCode = 3;  // for the synchronisation
  bool bootMode = false;  // boards come already running their boot loader
};

// Looks at a port through the library. A boot connection it made and kept
// is closed when it goes (nothing sent), unless it was handed over.
class BoardLooks {
 public:
  // `portPresent` tells whether the port's device is there at all.
  BoardLooks(RunLibrary& library, WatchSettings settings, std::function<bool()> portPresent)
      : library_(library), s_(settings), portPresent_(std::move(portPresent)) {}
  ~BoardLooks();
  BoardLooks(const BoardLooks&) = delete;
  BoardLooks& operator=(const BoardLooks&) = delete;

  // Whether a board has come: the probe; with --boot-mode the
  // synchronisation, whose connection is kept.
  BoardSign ForArrival();
  // Whether the board is still there: a connection kept is asked for the
  // version; else the probe, and with --boot-mode first the
  // synchronisation (a board back in its boot loader after its pass's
  // reset), whose connection is kept.
  BoardSign ForStay();
  // Whether the port's device is there at all; nothing is opened or sent.
  bool PortThere() const { return portPresent_(); }
  // A boot connection is open.
  bool Held() const { return held_; }
  // The connection goes to the pass: it is no longer closed here.
  void HandOver() { held_ = false; }
  // Ends a connection kept with the reset, which leaves the board as a
  // synchronisation found it: ready for the next.
  void ResetHeld();

 private:
  bool ProbeAnswers();
  bool SyncAnswers();  // the connection is kept when it does
  void Release();
  RunLibrary& library_;
  WatchSettings s_;
  std::function<bool()> portPresent_;
  bool held_ = false;
  bool broken_ = false;  // a connection kept stopped answering: no new synchronisation
};

// What the watch waits with.
struct WatchTiming {
  int pauseMs = 500;         // between two looks
  int noPortPauseMs = 100;   // after a look that found no port: it opened nothing and sent nothing
  int settleMs = 1000;       // before the first look for a departure: a board restarts after its pass
  int departureLooks = 3;    // silent looks in a row that make a board gone: a second without an answer
};

// Looks at the port until `goal` is reached (kWatchReached) or a stop comes
// (kWatchStopped): `pause(ms)` waits that long, false when a stop came;
// `stopped()` is asked before each look. `report` hears of each change of
// what the looks find.
int WatchBoard(BoardLooks& looks, WatchGoal goal, const WatchTiming& timing, const std::function<bool(int)>& pause,
               const std::function<bool()>& stopped, const std::function<void(BoardSign)>& report);

// The run's library calls on a boot connection that a look made and handed
// over: the run's own KVBOOT_Init finds the boot loader synchronised and is
// not made again (the first call returns 0); everything else goes through.
class HeldConnection final : public ForwardingSessionCalls {
 public:
  HeldConnection(SessionCalls& inner, bool held) : ForwardingSessionCalls(inner), held_(held) {}

  int Init(int portNumber, int baud, int processorCode) override;

 private:
  bool held_;
};

}  // namespace vintrax::console
