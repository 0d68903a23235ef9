#include "board_watch.h"

#include "Quillon.h"

namespace vintrax::console {

const char* BoardSignName(BoardSign sign) {
  switch (sign) {
    case BoardSign::Answers: return "answers";
    case BoardSign::Silent: return "silent";
    case BoardSign::NoPort: return "no-port";
  }
  return "silent";
}

std::optional<BoardSign> BoardSignNamed(const std::string& name) {
  for (const BoardSign sign : {BoardSign::Answers, BoardSign::Silent, BoardSign::NoPort}) {
    if (name == BoardSignName(sign)) return sign;
  }
  return std::nullopt;
}

BoardLooks::~BoardLooks() { Release(); }

void BoardLooks::Release() {
  // Closed without the reset: nothing more is sent.
  if (held_) library_.Close();
  held_ = false;
}

void BoardLooks::ResetHeld() {
  if (held_) library_.Reset();
  held_ = false;
}

bool BoardLooks::ProbeAnswers() {
  int found = 0;
  if (library_.InitFix(&found, s_.port, s_.baud) != 0) return false;
  library_.Close();
  return true;
}

bool BoardLooks::SyncAnswers() {
  if (library_.Init(s_.port, s_.baud, s_.processorCode) != 0) return false;
  held_ = true;
  return true;
}

BoardSign BoardLooks::ForArrival() {
  if (!portPresent_()) {
    Release();
    return BoardSign::NoPort;
  }
  if (held_) return BoardSign::Answers;
  const bool answers = s_.bootMode ? SyncAnswers() : ProbeAnswers();
  return answers ? BoardSign::Answers : BoardSign::Silent;
}

BoardSign BoardLooks::ForStay() {
  if (!portPresent_()) {
    if (held_) broken_ = true;
    Release();
    return BoardSign::NoPort;
  }
  if (held_) {
    char version[QUILLON_VERSION_TEXT_SIZE + 8] = {};
    if (library_.Vers(version) == 0) return BoardSign::Answers;
    broken_ = true;
    Release();
    return BoardSign::Silent;
  }
  // The probe's "A" is a command to a boot loader (the first byte of a page
  // program, which takes the next 258 bytes with it): after the probe no
  // synchronisation could reach one. So only a station whose boards come in
  // their boot loader looks for one, and before the probe.
  const bool answers = s_.bootMode ? (!broken_ && SyncAnswers()) || ProbeAnswers() : ProbeAnswers();
  return answers ? BoardSign::Answers : BoardSign::Silent;
}

int WatchBoard(BoardLooks& looks, WatchGoal goal, const WatchTiming& timing, const std::function<bool(int)>& pause,
               const std::function<bool()>& stopped, const std::function<void(BoardSign)>& report) {
  // A port whose device has gone is looked at at once.
  if (goal == WatchGoal::Departure && looks.PortThere() && !pause(timing.settleMs)) return kWatchStopped;
  std::optional<BoardSign> told;
  int silentLooks = 0;
  for (;;) {
    if (stopped()) return kWatchStopped;
    const BoardSign sign = goal == WatchGoal::Arrival ? looks.ForArrival() : looks.ForStay();
    if (sign != told) {
      report(sign);
      told = sign;
    }
    if (goal == WatchGoal::Arrival && sign == BoardSign::Answers) return kWatchReached;
    if (goal == WatchGoal::Departure) {
      // A port whose device went (its adapter unplugged) has lost its board.
      if (sign == BoardSign::NoPort) return kWatchReached;
      silentLooks = sign == BoardSign::Answers ? 0 : silentLooks + 1;
      if (silentLooks >= timing.departureLooks) return kWatchReached;
    }
    if (!pause(sign == BoardSign::NoPort ? timing.noPortPauseMs : timing.pauseMs)) return kWatchStopped;
  }
}

int HeldConnection::Init(int portNumber, int baud, int processorCode) {
  if (!held_) return inner_.Init(portNumber, baud, processorCode);
  held_ = false;
  return 0;
}

}  // namespace vintrax::console
