// What the console's commands share while one of them runs: the streams,
// library and clock it was given, the progress bar's line, --verbose, and
// how a command says what went wrong (on standard error, or as a note to the
// parent when it runs as a child of a several-port pass).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bar_line.h"
#include "child_protocol.h"
#include "ports.h"
#include "console_app.h"
#include "trace_option.h"

namespace vintrax::console {

class ConsoleSession {
 public:
  ConsoleSession(ConsoleContext& context, bool verbose) : context_(context), verbose_(verbose) {}
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  ConsoleContext& Context() { return context_; }
  bool Verbose() const { return verbose_; }
  BarLine& Bar() { return bar_; }
  // The device each port number of this command opens, as the library's
  // session is given it.
  PortTable& Ports() { return ports_; }
  // Where the library decorator writes every call with --verbose.
  std::ostream& CallTrace() { return callTrace_; }

  // A message ends the progress bar: it comes when the pass is over.
  void Fail(const std::string& text) {
    bar_.Close();
    Message("vintrax: " + text);
  }
  // A line for standard error; in a child, a note to the parent instead.
  void Message(const std::string& line);
  // While set, messages are notes to the parent through `events`.
  void ReportTo(EventOwner* events) { events_ = events; }

  // Sets `library`'s trace of the line while it lives: into `option`
  // (--trace) when given, else into a QUILLON_TRACE that the user set (a
  // child of a several-port pass traces only into the --trace its parent
  // gave it). A file that cannot take it, or is one of `claims` (the
  // command's inputs, its port, its other outputs), is warned about, and the
  // pass runs without.
  std::unique_ptr<TraceSetting> LineTrace(DeviceLibrary& library, const std::string& option,
                                          const std::vector<FileClaim>& claims);

 private:
  ConsoleContext& context_;
  const bool verbose_;
  BarLine bar_;                   // the terminal's progress bar, if one is shown
  PortTable ports_;
  EventOwner* events_ = nullptr;  // set while a child reports its pass
  LineStream callTrace_{[this](const std::string& line) { Message(line); }};
};

// A child of a several-port pass reports everything as events on its
// standard output, from its first line on: when `on`, the events' owner
// lives as long as this, and the session's messages are notes through it.
class ChildEvents {
 public:
  ChildEvents(ConsoleSession& session, bool on) : session_(session) {
    if (!on) return;
    events_.emplace(session.Context().out);
    session.ReportTo(&*events_);
  }
  ~ChildEvents() {
    if (events_) session_.ReportTo(nullptr);
  }
  ChildEvents(const ChildEvents&) = delete;
  ChildEvents& operator=(const ChildEvents&) = delete;

  explicit operator bool() const { return events_.has_value(); }
  EventOwner& operator*() { return *events_; }
  EventOwner* operator->() { return &*events_; }

 private:
  ConsoleSession& session_;
  std::optional<EventOwner> events_;
};

}  // namespace vintrax::console
