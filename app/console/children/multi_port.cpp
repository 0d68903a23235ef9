#include "multi_port.h"

#include <chrono>
#include <memory>
#include <optional>

namespace vintrax::console {

namespace {

constexpr auto kWaitStep = std::chrono::milliseconds(50);
// After the interrupt a child has this long to end: it stops between two
// pages, resets the device (0.8 s) and closes its port. One that has not
// ended by then is asked a second time, to abandon its pass and only give
// its port back, and is killed only when even that has not ended it.
constexpr auto kTerminateGrace = std::chrono::seconds(10);
constexpr auto kAbandonGrace = std::chrono::seconds(5);

std::string FinalState(const PassRecord& record) {
  std::string state = ResultName(record.result);
  if (record.failedStep) state += ": " + std::string(StepName(*record.failedStep));
  return state;
}

// One port's pass.
struct Job {
  PassRecord record;
  std::unique_ptr<PortChild> child;
  ChildTracker tracker;
  bool interrupted = false;  // asked to end by the user's interrupt
  bool done = false;
};

}  // namespace

void ShowChildOutput(PortsDisplay& display, ChildTracker& tracker, std::size_t port, const std::string& line) {
  ChildEvent event;
  switch (tracker.Take(line, event)) {
    case ChildTracker::Taken::Header: return;
    case ChildTracker::Taken::NotAnEvent: display.Note(port, line); return;
    case ChildTracker::Taken::Event: break;
  }
  switch (event.kind) {
    case EventKind::Log: display.Log(port, event.text); break;
    case EventKind::Step: display.Step(port, event.step); break;
    case EventKind::Version: display.Version(port, event.text); break;
    case EventKind::Note: display.Note(port, event.text); break;
    case EventKind::Progress: display.Progress(port, event.number); break;
    case EventKind::Box: display.Box(port, event.caption, event.text); break;
    case EventKind::Length:
    case EventKind::Outcome:
    case EventKind::Interrupted:
    case EventKind::End:
    case EventKind::Look:
    case EventKind::Board:
    case EventKind::Preverified: break;
  }
}

std::vector<PassRecord> RunOnPorts(const std::vector<PortTarget>& ports, const std::vector<std::string>& childArguments,
                                   const PassRecord& base, DisplayStreams streams, const ChildStarter& start) {
  using Clock = ChildClock;
  std::vector<std::string> labels;
  for (const PortTarget& port : ports) labels.push_back(port.label);
  PortsDisplay display(streams, labels);
  ChildQueue queue;
  std::vector<Job> jobs(ports.size());

  for (std::size_t i = 0; i < ports.size(); ++i) {
    Job& job = jobs[i];
    job.record = base;
    job.record.port = ports[i].label;
    job.record.device = ports[i].device;
    // The child opens the device its port stands for here.
    std::vector<std::string> arguments = {"--port-device", std::to_string(ports[i].number) + "=" + ports[i].device};
    arguments.insert(arguments.end(), childArguments.begin(), childArguments.end());
    arguments.insert(arguments.end(), {"--port", std::to_string(ports[i].number), "--child-events"});
    arguments.insert(arguments.end(), ports[i].arguments.begin(), ports[i].arguments.end());
    std::string error;
    job.record.start = Clock::now();
    std::unique_ptr<ChildHandle> child = start(arguments, error);
    if (!child) {
      job.record.end = Clock::now();
      job.record.result = PassResult::Failed;
      job.record.remark = "the pass could not be started: " + error;
      job.done = true;
      display.Note(i, "vintrax: " + job.record.remark);
      display.Ended(i, FinalState(job.record));
      continue;
    }
    display.State(i, "running");
    job.child = std::make_unique<PortChild>(i, std::move(child), queue);
  }

  // 0: no request yet; 1: every child asked to stop; 2: asked to abandon.
  int asked = 0;
  Clock::time_point nextAt;
  const auto askChildren = [&jobs, &asked, &nextAt](int level) {
    asked = level;
    nextAt = Clock::now() + (level == 1 ? kTerminateGrace : kAbandonGrace);
    // A child that has told its end is left to finish.
    for (Job& job : jobs) {
      if (job.done || job.tracker.EndSeen() || job.child->Exit()) continue;
      job.interrupted = true;
      job.child->Terminate();
    }
  };
  for (;;) {
    for (const ChildLine& line : queue.Take(kWaitStep)) {
      Job& job = jobs[line.port];
      if (line.ended) {
        job.child->StreamEnded(line);
      } else if (line.errors) {
        display.Note(line.port, line.text);
      } else {
        ShowChildOutput(display, job.tracker, line.port, line.text);
      }
    }

    // Each child is asked as often as this process was: once to stop, twice
    // to abandon; one that outlasts its grace is asked again, and at last
    // killed.
    if (asked == 0 && InterruptCatcher::Requested()) askChildren(1);
    if (asked == 1 && (InterruptCatcher::Abandoned() || Clock::now() >= nextAt)) askChildren(2);
    if (asked == 2 && Clock::now() >= nextAt) {
      for (Job& job : jobs) {
        if (!job.done) job.child->Kill();
      }
      nextAt = Clock::time_point::max();
    }

    bool allDone = true;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      Job& job = jobs[i];
      if (job.done) continue;
      if (!job.child->Ended()) {
        allDone = false;
        continue;
      }
      // A child ended by the Ctrl-C its terminal gave every process counts
      // as interrupted too, even before this loop saw the request.
      const bool interrupted = job.interrupted || (InterruptCatcher::Requested() && !job.tracker.EndSeen());
      job.record.end = job.child->LastOutput();
      job.tracker.Finish(job.record, job.child->Exit(), interrupted);
      job.done = true;
      display.Ended(i, FinalState(job.record));
    }
    if (allDone) break;
  }
  display.Finish();

  std::vector<PassRecord> records;
  for (Job& job : jobs) records.push_back(job.record);
  return records;
}

}  // namespace vintrax::console
