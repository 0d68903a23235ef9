// What a child process of a several-port pass tells its parent: one event per
// line on its standard output. The first line is the header; then the run's
// log texts, the facts it tells beside them (the step that begins, the boot
// loader's version text, the program length, and how the run ended: its
// outcome), progress positions and closing box as the run reports them, in
// between the lines the child would write on its standard error as notes
// (so that they keep their place among the log texts), and last the child's
// exit code:
//
//   vintrax-events 2
//   version<TAB>VER.1.00
//   length<TAB>18212
//   log<TAB>Check processor ID...%0D%0A
//   step<TAB>CheckProcessorId
//   note<TAB>vintrax: KVBOOT_IDcheck() -> 0 success
//   progress<TAB>42
//   outcome<TAB>failed<TAB>CheckProcessorId<TAB>KVBOOT_IDcheck<TAB>-115
//   preverified<TAB>identical<TAB>0
//   box<TAB>error<TAB>ERROR<TAB>An error occured!%0A See the log for more information.
//   interrupted
//   end<TAB>1
//
// A station's children tell it first what they see of their port's board
// (board_watch.h), each time that changes, and when the board they wait for
// has come:
//
//   look<TAB>silent
//   look<TAB>answers
//   board
//
// program --preverify tells what its comparison found ("identical" or
// "differed") and, once its write has completed, the pages it wrote.
//
// A step travels as its token (StepToken: "WriteFlash"), never as the text
// the log gives it, and a library call as its export's name: both are
// values the parent knows again whatever the log says.
//
// The outcome is the one the parent judges the pass from: "outcome<TAB>failed"
// with the step that failed, the library call that failed and that call's
// status, or "outcome<TAB>success" with the status of the closing reset (0
// when it went well). "interrupted"
// comes when the user's interrupt stopped the pass (the outcome and the
// error box before it are the stopped pass's own).
//
// An event is a kind and its fields; a new kind needs its line in
// EncodeEvent and DecodeEvent, and the parent passes over kinds it does not
// know as lines that are no event.
// Inside a field every byte below 0x20, 0x7F and '%' is written as %XX (two
// upper-case hexadecimal digits), so a field holds no tab and no line end and
// any text travels unchanged. A line that does not end in '\n' is not an
// event: a child that dies in the middle of a line leaves nothing half read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pass_record.h"
#include "programming_run.h"
#include "windowless_owner.h"

namespace vintrax::console {

inline constexpr char kEventsHeader[] = "vintrax-events 2";

enum class EventKind {
  Log, Note, Progress, Box, Interrupted, End, Step, Version, Length, Outcome, Look, Board, Preverified,
};

struct ChildEvent {
  ChildEvent(EventKind kind = EventKind::Log, std::string text = {}, std::string caption = {},
             MessageIcon icon = MessageIcon::None, int number = 0, RunOutcome outcome = {})
      : kind(kind), text(std::move(text)), caption(std::move(caption)), icon(icon), number(number), outcome(outcome) {}

  EventKind kind = EventKind::Log;
  std::string text;     // Log: the log text; Note: one line, without its end; Box: the box's text;
                        // Version: the boot loader's version text;
                        // Look: what the look at the port found (BoardSignName)
  std::string caption;  // Box
  MessageIcon icon = MessageIcon::None;  // Box
  int number = 0;       // Progress: 0..100; End: the exit code; Length: the program length
  RunOutcome outcome;   // Outcome
  RunStep step = RunStep::OpenDevice;  // Step: the step that began
  Preverified preverified = Preverified::Differed;  // Preverified: what the comparison found,
  std::optional<std::uint32_t> pagesWritten;        //   and the pages written, once the write completed
};

// The event of a step that began.
ChildEvent StepEvent(RunStep step);
// The event of the run's outcome.
ChildEvent OutcomeEvent(const RunOutcome& outcome);
// The event of program --preverify's comparison.
ChildEvent PreverifiedEvent(Preverified verdict, std::optional<std::uint32_t> pagesWritten);

// The line of an event, with its '\n'.
std::string EncodeEvent(const ChildEvent& event);

// The event of a line (without its '\n'; a '\r' before it is allowed);
// nothing when the line is not a well-formed event.
std::optional<ChildEvent> DecodeEvent(const std::string& line);

std::string EscapeField(const std::string& text);
std::optional<std::string> UnescapeField(const std::string& field);

// Cuts a byte stream into lines. Bytes after the last '\n' wait for the
// rest of their line; a line longer than kMaxLine is dropped whole.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLine = 1 << 20;
  // Appends the complete lines in `data` (without their '\n') to `lines`.
  void Add(const char* data, std::size_t size, std::vector<std::string>& lines);
  // Bytes of an unfinished line are waiting.
  bool Pending() const { return !pending_.empty() || dropping_; }

 private:
  std::string pending_;
  bool dropping_ = false;  // inside a line that is too long
};

// The child's owner of the run: every report becomes an event on `out`.
class EventOwner final : public WindowlessOwner {
 public:
  explicit EventOwner(std::ostream& out);

  void AppendLog(const std::string& text) override;
  void SetProgress(int position) override;
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;
  void StepStarted(RunStep step) override;
  void BootVersionReceived(const std::string& version) override;
  void ProgramLengthKnown(int length) override;
  void RunEnded(const RunOutcome& outcome) override;

  // A line the child would write on its standard error, without its end.
  // Any thread.
  void Note(const std::string& line);
  // The user's interrupt stopped the pass.
  void Interrupted();
  // The last event: the child's exit code.
  void End(int exitCode);
  // What a look at the port found ("answers", "silent", "no-port").
  void Look(const std::string& sign);
  // The board waited for has come.
  void Board();
  // What program --preverify's comparison found, and the pages it wrote.
  void Preverify(Preverified verdict, std::optional<std::uint32_t> pagesWritten);

 private:
  void Send(const ChildEvent& event);
  std::ostream& out_;
  std::mutex mutex_;  // notes come from the step threads too
  int position_ = -1;
};

}  // namespace vintrax::console
