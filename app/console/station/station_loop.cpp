#include "station_loop.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "board_watch.h"
#include "file_digest.h"
#include "processes.h"

namespace vintrax::console {

namespace {

using Clock = ChildClock;
constexpr auto kWaitStep = std::chrono::milliseconds(50);

// What a port's child does, or what the port waits for.
enum class Phase {
  Arrival,    // a pass's child waits for its board to come
  Pass,       // its pass runs
  Departure,  // a watch for the board to go
  Retry,      // no child: a watch starts again at retryAt
  Done,       // the station has ended here
};

struct Port {
  PortTarget target;
  std::optional<RunStep> step;   // of the pass under way
  int percent = 0;               // how far it has come: never back
  Phase phase = Phase::Arrival;
  Phase retryPhase = Phase::Arrival;  // the watch that Retry starts again
  std::unique_ptr<PortChild> child;
  ChildTracker tracker;          // of its child
  std::optional<BoardSign> sign;  // what the watches saw last
  PassRecord record;             // of the pass under way
  std::optional<long long> historyId;
  int passes = 0;                // started here
  bool asked = false;            // its child was asked to end
  Clock::time_point askedAt;
  Clock::time_point retryAt;
  bool resultShown = false;      // its row shows how its last pass ended
  PortResults results;
};

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// "pass 3: PASS in 14.4 s", "pass 4: FAIL at Check processor ID (KVBOOT_IDcheck -115 ERR_ID) after 1.3 s".
std::string PassLine(int number, const PassRecord& record) {
  std::string line = "pass " + std::to_string(number) + ": ";
  switch (record.result) {
    case PassResult::Success:
      return line + "PASS in " + Seconds(record.Seconds()) +
             (record.serial ? ", serial number " + record.serial->text : std::string());
    case PassResult::Failed: line += "FAIL"; break;
    case PassResult::Interrupted: line += "STOPPED"; break;
  }
  if (record.failedStep) line += " at " + std::string(StepName(*record.failedStep));
  if (record.failedCall && record.status) {
    line += std::string(" (") + ExportName(*record.failedCall) + " " + std::to_string(*record.status) + ")";
  }
  if (!record.remark.empty()) line += ": " + record.remark;
  line += " after " + Seconds(record.Seconds());
  if (record.serial) line += ", serial number " + record.serial->text;
  return line;
}

class Station {
 public:
  Station(const StationPlan& plan, StationDisplay& display, HistoryWriter* history, const ChildStarter& start,
          const StationTiming& timing)
      : plan_(plan), display_(display), history_(history), start_(start), timing_(timing) {
    for (const PortTarget& target : plan.ports) {
      Port port;
      port.target = target;
      port.results.label = target.label;
      ports_.push_back(std::move(port));
    }
  }

  StationResult Run();

 private:
  void StartWatch(std::size_t i, Phase goal);
  void Retry(std::size_t i, Phase goal);
  // Whether the file still has the digest the station began with; when
  // not, says so and ends the station.
  bool FileUnchanged();
  bool MayStartPass(std::size_t i);
  void StartPass(std::size_t i);
  void PassEnded(std::size_t i);
  void WatchEnded(std::size_t i);
  // The board that the pass's child waited for has come.
  void BoardCame(std::size_t i);
  void TakeLine(const ChildLine& line);
  // What a child's look at the port found.
  void Looked(std::size_t i, BoardSign sign);
  void Done(std::size_t i);
  // No pass starts from now on; the watches are asked to end.
  void EndStation();
  // The user's interrupt, asked `level` times.
  void AskChildren(int level);
  bool Ending() const {
    return ending_.interrupted || ending_.boardsDone || ending_.historyFailed || ending_.fileChanged ||
           ending_.serialsUsedUp;
  }

  const StationPlan& plan_;
  StationDisplay& display_;
  HistoryWriter* history_;
  const ChildStarter& start_;
  const StationTiming timing_;
  ChildQueue queue_;
  std::vector<Port> ports_;
  StationResult result_;
  StationEnding& ending_ = result_.ending;
  int started_ = 0;  // passes started on every port
  int asked_ = 0;    // 0: no interrupt yet; 1: every child asked to stop; 2: to abandon
  Clock::time_point nextAt_;
};

void Station::Done(std::size_t i) {
  Port& port = ports_[i];
  port.phase = Phase::Done;
  port.child.reset();
  if (!port.resultShown) display_.Set(i, PortState::Done);
}

void Station::Retry(std::size_t i, Phase goal) {
  Port& port = ports_[i];
  port.child.reset();
  port.phase = Phase::Retry;
  port.retryPhase = goal;
  port.retryAt = Clock::now() + timing_.retry;
  if (goal == Phase::Arrival || !port.resultShown) display_.Set(i, PortState::Trouble);
}

void Station::StartWatch(std::size_t i, Phase goal) {
  Port& port = ports_[i];
  port.child.reset();
  port.asked = false;
  if (goal == Phase::Arrival) {
    port.resultShown = false;
    if (port.sign != BoardSign::NoPort) display_.Set(i, PortState::Waiting);
  }
  // The child opens the device its port stands for here.
  std::vector<std::string> arguments = {"--port-device",
                                        std::to_string(port.target.number) + "=" + port.target.device};
  if (goal == Phase::Arrival) {
    // The next pass's own child: it waits for the board and for the word to go.
    arguments.insert(arguments.end(), plan_.passArguments.begin(), plan_.passArguments.end());
    arguments.insert(arguments.end(),
                     {"--port", std::to_string(port.target.number), "--child-events", "--await-board"});
    if (plan_.passOptions) {
      const std::vector<std::string> options = plan_.passOptions(port.target, port.passes + 1);
      arguments.insert(arguments.end(), options.begin(), options.end());
    }
  } else {
    arguments.insert(arguments.end(), plan_.watchArguments.begin(), plan_.watchArguments.end());
    arguments.insert(arguments.end(), {"--port", std::to_string(port.target.number)});
  }
  port.tracker = ChildTracker();
  std::string error;
  std::unique_ptr<ChildHandle> child = start_(arguments, error);
  if (!child) {
    display_.Note(i, "vintrax: the port's " + std::string(goal == Phase::Arrival ? "pass" : "watch") +
                         " could not be started: " + error + "; it is tried again");
    Retry(i, goal);
    return;
  }
  port.phase = goal;
  port.child = std::make_unique<PortChild>(i, std::move(child), queue_);
}

bool Station::FileUnchanged() {
  std::string error;
  const std::optional<std::string> digest = plan_.currentDigest(error);
  if (digest && *digest == plan_.sha256) return true;
  display_.Message("vintrax: station: " +
                   (digest ? DigestMismatch(plan_.file, *digest, plan_.sha256) + " any more (it changed)"
                           : "the firmware file cannot be read: " + error) +
                   "; no further pass starts, the station ends");
  ending_.fileChanged = true;
  EndStation();
  return false;
}

bool Station::MayStartPass(std::size_t i) {
  if (Ending()) return false;
  if (!FileUnchanged()) return false;
  std::string error;
  Port& port = ports_[i];
  port.record = plan_.base;
  port.record.port = port.target.label;
  port.record.device = port.target.device;
  port.record.start = Clock::now();
  port.historyId.reset();
  // A number counted here is the pass's before its start is recorded, with it.
  if (plan_.serialNumber && plan_.serial == nullptr && !plan_.serialNumber(port.record, std::nullopt, error)) {
    display_.Message("vintrax: " + error + "; the board on " + port.target.label +
                     " was not touched; no further pass starts, the station ends");
    ending_.serialsUsedUp = true;
    EndStation();
    return false;
  }
  std::optional<SerialNumber> taken;
  if (history_ != nullptr) {
    // The number the history hands out goes where the plan puts it.
    if (plan_.serial != nullptr) port.record.serialAddress = plan_.serial->address;
    port.historyId = history_->Begin(port.record, error, plan_.serial, &taken);
    if (!port.historyId) {
      display_.Message("vintrax: " + error + "; the board on " + port.target.label +
                       " was not touched; no further pass starts, the station ends");
      // A list that the history has handed out whole is no failure of the history.
      std::string ignored;
      const bool usedUp = plan_.serial != nullptr && history_->NextSerial(*plan_.serial, ignored) == "none";
      (usedUp ? ending_.serialsUsedUp : ending_.historyFailed) = true;
      EndStation();
      return false;
    }
  }
  if (plan_.serialNumber && plan_.serial != nullptr && !plan_.serialNumber(port.record, taken, error)) {
    display_.Message("vintrax: " + error + "; the board on " + port.target.label +
                     " was not touched; no further pass starts, the station ends");
    ending_.serialsUsedUp = true;
    if (port.historyId) {
      PassRecord stopped = port.record;
      stopped.end = Clock::now();
      stopped.remark = "not started: " + error;
      SettleSerialState(stopped);
      std::string ignored;
      history_->End(*port.historyId, stopped, ignored);
      port.historyId.reset();
    }
    EndStation();
    return false;
  }
  return true;
}

void Station::StartPass(std::size_t i) {
  Port& port = ports_[i];
  ++port.passes;
  ++started_;
  port.step.reset();
  port.percent = 0;
  port.phase = Phase::Pass;
  display_.Progress(i, 0);
  // A child that has gone meanwhile ends the pass as one that told no
  // outcome: it is judged when its end comes through.
  if (port.record.serial) {
    const SerialNumber& serial = *port.record.serial;
    port.child->SendLine("serial " + (serial.number ? std::to_string(*serial.number) : serial.text));
  }
  port.child->SendLine("go");
  if (plan_.boards > 0 && started_ >= plan_.boards) {
    ending_.boardsDone = true;
    EndStation();
  }
}

void Station::PassEnded(std::size_t i) {
  Port& port = ports_[i];
  PassRecord& record = port.record;
  if (port.child) {
    // A pass ended by the Ctrl-C its terminal gave every process counts as
    // interrupted too, even before this loop saw the request.
    const bool interrupted = port.asked || (InterruptCatcher::Requested() && !port.tracker.EndSeen());
    record.end = port.child->LastOutput();
    port.tracker.Finish(record, port.child->Exit(), interrupted);
    port.child.reset();
  }
  SettleSerialState(record);
  result_.passes.push_back(record);
  PortTally& tally = port.results.tally;
  ++tally.passes;
  PortState state = PortState::Passed;
  switch (record.result) {
    case PassResult::Success: ++tally.successes; break;
    case PassResult::Failed:
      ++tally.failures;
      state = PortState::Failed;
      break;
    case PassResult::Interrupted:
      ++tally.interrupted;
      state = PortState::Stopped;
      break;
  }
  port.results.seconds.push_back(record.Seconds());
  display_.Line(i, PassLine(port.passes, record));
  display_.Tally(i, tally);
  const bool named = record.result != PassResult::Success && record.failedStep;
  display_.Set(i, state, named ? StepName(*record.failedStep) : std::string());
  port.resultShown = true;
  if (port.historyId) {
    std::string error;
    if (!history_->End(*port.historyId, record, error)) {
      display_.Message("vintrax: " + error + "; no further pass starts, the station ends");
      ending_.historyFailed = true;
      EndStation();
    }
    port.historyId.reset();
  }
  if (Ending()) {
    Done(i);
  } else {
    StartWatch(i, Phase::Departure);
  }
}

void Station::WatchEnded(std::size_t i) {
  Port& port = ports_[i];
  const std::optional<ChildExit> exit = port.child->Exit();
  const Phase phase = port.phase;
  port.child.reset();
  if (Ending()) {
    Done(i);
    return;
  }
  // A waiting pass reads the file when it starts, and ends at once when it
  // is no longer the station's: then the station ends, rather than start
  // it again and again.
  if (phase == Phase::Arrival && !FileUnchanged()) {
    Done(i);
    return;
  }
  // A pass's child ends before its pass only when it is asked to; a watch
  // ends well once the board has gone.
  if (phase == Phase::Arrival || !exit || exit->signalled || exit->code != kWatchReached) {
    display_.Note(i, std::string("vintrax: the port's ") + (phase == Phase::Arrival ? "waiting pass " : "watch ") +
                         (exit ? exit->Describe() : std::string("ended")) + "; it starts again");
    Retry(i, phase);
    return;
  }
  StartWatch(i, Phase::Arrival);
}

void Station::BoardCame(std::size_t i) {
  if (MayStartPass(i)) {
    StartPass(i);
    return;
  }
  // The child ends without touching the board further; the port is done
  // once it has.
  ports_[i].child->SendLine("stop");
}

void Station::TakeLine(const ChildLine& line) {
  const std::size_t i = line.port;
  Port& port = ports_[i];
  if (line.ended) {
    if (port.child) port.child->StreamEnded(line);
    return;
  }
  if (line.errors) {
    display_.Note(i, line.text);
    return;
  }
  ChildEvent event;
  switch (port.tracker.Take(line.text, event)) {
    case ChildTracker::Taken::Header: return;
    case ChildTracker::Taken::NotAnEvent: display_.Note(i, line.text); return;
    case ChildTracker::Taken::Event: break;
  }
  if (event.kind == EventKind::Note) {
    display_.Note(i, event.text);
    return;
  }
  if (event.kind == EventKind::Look) {
    if (const std::optional<BoardSign> sign = BoardSignNamed(event.text)) Looked(i, *sign);
    return;
  }
  if (event.kind == EventKind::Board) {
    if (port.phase == Phase::Arrival) BoardCame(i);
    return;
  }
  if (port.phase == Phase::Pass) {
    // The run's bar starts again with each step it follows, and goes back
    // to 0 at a step's end: the row shows the pass's progress, never back.
    if (event.kind == EventKind::Step) port.step = event.step;
    if (event.kind == EventKind::Step || event.kind == EventKind::Progress) {
      port.percent =
          std::max(port.percent, PassPercent(port.step, event.kind == EventKind::Progress ? event.number : 0));
      display_.Progress(i, port.percent);
    }
    if (event.kind == EventKind::Log && plan_.showLogs) {
      std::string text = event.text;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (!text.empty()) display_.Line(i, text);
    }
  }
}

void Station::Looked(std::size_t i, BoardSign sign) {
  Port& port = ports_[i];
  if (sign == BoardSign::NoPort && port.sign != BoardSign::NoPort) {
    display_.Line(i, "no adapter: " + port.target.device + " is not there; looked at again until it is");
  } else if (sign != BoardSign::NoPort && port.sign == BoardSign::NoPort) {
    display_.Line(i, "the adapter is back");
  }
  port.sign = sign;
  // While the last board is taken off, its result stays in view.
  if (port.phase == Phase::Arrival) display_.Set(i, sign == BoardSign::NoPort ? PortState::NoAdapter : PortState::Waiting);
}

void Station::EndStation() {
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    Port& port = ports_[i];
    if (port.phase == Phase::Retry) {
      Done(i);
    } else if ((port.phase == Phase::Arrival || port.phase == Phase::Departure) && port.child && !port.asked) {
      port.asked = true;
      port.askedAt = Clock::now();
      port.child->Terminate();
      if (!port.resultShown) display_.Set(i, PortState::Stopping);
    }
  }
}

void Station::AskChildren(int level) {
  asked_ = level;
  nextAt_ = Clock::now() + (level == 1 ? timing_.terminateGrace : timing_.abandonGrace);
  ending_.interrupted = true;
  if (level == 2) ending_.abandoned = InterruptCatcher::Abandoned();
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    Port& port = ports_[i];
    if (port.phase == Phase::Retry) {
      Done(i);
      continue;
    }
    if (!port.child || port.child->Exit()) continue;
    // A pass that has told its end is left to finish.
    if (port.phase == Phase::Pass && port.tracker.EndSeen()) continue;
    if (port.phase == Phase::Pass) display_.Set(i, PortState::Stopping);
    port.asked = true;
    port.askedAt = Clock::now();
    port.child->Terminate();
  }
}

StationResult Station::Run() {
  result_.start = Clock::now();
  for (std::size_t i = 0; i < ports_.size(); ++i) StartWatch(i, Phase::Arrival);
  for (;;) {
    for (const ChildLine& line : queue_.Take(kWaitStep)) TakeLine(line);

    // Each child is asked as often as this process was: once to stop, twice
    // to abandon; one that outlasts its grace is asked again, and at last
    // killed.
    if (asked_ == 0 && InterruptCatcher::Requested()) AskChildren(1);
    if (asked_ == 1 && (InterruptCatcher::Abandoned() || Clock::now() >= nextAt_)) AskChildren(2);
    if (asked_ == 2 && Clock::now() >= nextAt_) {
      for (Port& port : ports_) {
        if (port.child) port.child->Kill();
      }
      nextAt_ = Clock::time_point::max();
    }

    bool allDone = true;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
      Port& port = ports_[i];
      if (port.phase == Phase::Done) continue;
      allDone = false;
      if (port.phase == Phase::Retry) {
        if (Ending()) {
          Done(i);
        } else if (Clock::now() >= port.retryAt) {
          StartWatch(i, port.retryPhase);
        }
        continue;
      }
      if (!port.child) continue;
      // A watch that a stop does not end is ended.
      if (port.phase != Phase::Pass && port.asked && asked_ == 0 &&
          Clock::now() >= port.askedAt + timing_.terminateGrace) {
        port.child->Kill();
      }
      if (!port.child->Ended()) continue;
      if (port.phase == Phase::Pass) {
        PassEnded(i);
      } else {
        WatchEnded(i);
      }
    }
    if (allDone) break;
  }
  display_.Finish();
  result_.end = Clock::now();
  for (Port& port : ports_) result_.ports.push_back(port.results);
  return result_;
}

}  // namespace

int PassPercent(std::optional<RunStep> step, int stepPercent) {
  // Where each step's share begins: the steps before the erase take a few
  // seconds of a pass, the erase about a tenth, the write about half, the
  // verify about a quarter (18 KiB: 1 s, 8 s and 3 s of 13 s).
  struct Share {
    RunStep step;
    int from;
    int to;
  };
  constexpr Share kShares[] = {
      {RunStep::OpenDevice, 0, 1},         {RunStep::OpenBootConnection, 1, 2}, {RunStep::InitializeBootConnection, 2, 3},
      {RunStep::CheckProcessorId, 3, 4},   {RunStep::LoadFile, 4, 5},           {RunStep::EraseFlash, 5, 12},
      {RunStep::WriteFlash, 12, 75},       {RunStep::VerifyFlash, 75, 98},      {RunStep::ResetDevice, 98, 99},
  };
  if (!step) return 0;
  stepPercent = stepPercent < 0 ? 0 : stepPercent > 100 ? 100 : stepPercent;
  for (const Share& share : kShares) {
    if (share.step == *step) return share.from + (share.to - share.from) * stepPercent / 100;
  }
  return 0;
}

std::function<bool(PassRecord&, const std::optional<SerialNumber>&, std::string&)> StationSerialNumbers(
    const SerialPlan& serial, SerialCounter* counted) {
  return [&serial, counted](PassRecord& record, const std::optional<SerialNumber>& taken, std::string& error) {
    record.serial = counted != nullptr ? counted->Take(error) : taken;
    if (counted == nullptr && taken) record.serialState = SerialState::Void;  // held until the pass ends
    record.serialAddress = serial.address;
    if (!record.serial && error.empty()) error = "the history handed out no serial number";
    return record.serial.has_value();
  };
}

StationResult RunStation(const StationPlan& plan, StationDisplay& display, HistoryWriter* history,
                         const ChildStarter& start, const StationTiming& timing) {
  Station station(plan, display, history, start, timing);
  return station.Run();
}

}  // namespace vintrax::console
