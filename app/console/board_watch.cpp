/*
 * Turns looks at a port into a short stream of text lines, written only when the finding changes.
 * WatchBoard drives the loop: each round it takes one sign from BoardLooks, writes it through
 * WatchLine if it is new, and then decides whether the goal is reached. WatchLineSign reads those
 * lines back, and both directions take their words from BoardSignName.
 */
#include "board_watch.h"

#include <ostream>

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
  // A sign missing from this list could still be written by WatchLine but would not be read back.
  for (const BoardSign sign : {BoardSign::Answers, BoardSign::Silent, BoardSign::NoPort}) {
    if (name == BoardSignName(sign)) return sign;
  }
  return std::nullopt;
}

std::string WatchLine(BoardSign sign) { return std::string("look\t") + BoardSignName(sign) + "\n"; }

std::optional<BoardSign> WatchLineSign(const std::string& rawLine) {
  std::string line = rawLine;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  constexpr char kLead[] = "look\t";
  if (line.rfind(kLead, 0) != 0) return std::nullopt;
  // sizeof counts the closing '\0', so 6 - 1 = 5 characters are cut: "look\tsilent" leaves
  // "silent".
  return BoardSignNamed(line.substr(sizeof kLead - 1));
}

bool BoardLooks::ProbeAnswers() {
  int found = 0;
  if (library_.InitFix(&found, s_.port, s_.baud) != 0) return false;
  library_.Close();
  return true;
}

bool BoardLooks::SyncAnswers() {
  if (library_.Init(s_.port, s_.baud, s_.processorCode) != 0) return false;
  // Closed without the reset: the boot loader stays as it was, and nothing
  // more is sent.
  library_.Close();
  return true;
}

BoardSign BoardLooks::ForArrival() {
  if (!portPresent_()) return BoardSign::NoPort;
  const bool answers = s_.bootMode ? SyncAnswers() : ProbeAnswers();
  return answers ? BoardSign::Answers : BoardSign::Silent;
}

BoardSign BoardLooks::ForStay() {
  if (!portPresent_()) return BoardSign::NoPort;
  // The second attempt runs only when the first one got no answer.
  const bool answers = s_.bootMode ? SyncAnswers() || ProbeAnswers() : ProbeAnswers() || SyncAnswers();
  return answers ? BoardSign::Answers : BoardSign::Silent;
}

int WatchBoard(BoardLooks& looks, WatchGoal goal, const WatchTiming& timing, const std::function<bool(int)>& pause,
               const std::function<bool()>& stopped, std::ostream& out) {
  out << kWatchHeader << '\n' << std::flush;
  std::optional<BoardSign> told;
  int silentLooks = 0;
  for (;;) {
    if (stopped()) return kWatchStopped;
    const BoardSign sign = goal == WatchGoal::Arrival ? looks.ForArrival() : looks.ForStay();
    // `told` starts empty, so the first look is written whatever it finds.
    if (sign != told) {
      out << WatchLine(sign) << std::flush;
      told = sign;
    }
    if (goal == WatchGoal::Arrival && sign == BoardSign::Answers) return kWatchReached;
    if (goal == WatchGoal::Departure) {
      // A missing port counts like silence: with departureLooks 3, silent, no-port, silent ends
      // the watch.
      silentLooks = sign == BoardSign::Answers ? 0 : silentLooks + 1;
      if (silentLooks >= timing.departureLooks) return kWatchReached;
    }
    if (!pause(timing.pauseMs)) return kWatchStopped;
  }
}

}  // namespace vintrax::console
