// The parts of a several-port pass that need no device: the children's
// event lines, what the parent makes of a child's output and end (also of a
// child that dies in the middle of a line or claims a success it did not
// finish), the record kept from the run's facts, the JSON writer, the summary
// table, the per-port display, the children's reading and the loop over
// them, with children that are test doubles.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_protocol.h"
#include "display_mode.h"
#include "multi_port.h"
#include "iso_time.h"
#include "json_text.h"
#include "pass_record.h"
#include "pass_recorder.h"
#include "pass_summary.h"
#include "port_children.h"
#include "ports_display.h"
#include "processes.h"
#include "progress_bar.h"
#include "record_json.h"
#include "support/text_file.h"

namespace vintrax::console {
namespace {

using quillon::testing::Contains;

// Splits on '\n' alone, so a '\r' stays in its line. "a\nb" and "a\nb\n" both give {"a", "b"}: a
// test that has to know whether the last line was ended must look at the text itself.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two lines, the second starting with a space. The display tests expect that space at the front of
// a line of its own ("COM12|  See the log..."), while the summary puts the whole text on one line,
// so changing the line end or the space here changes expectations in several tests.
const std::string kErrorText = "An error occured!\n See the log for more information.";

// The texts a whole programming run logs, as the run writes them, each with
// the fact the run tells right after it, if any.
struct RunText {
  // One call's worth of log text, which need not be one line: it may hold two lines, or stop in
  // the middle of one.
  std::string text;
  // Empty for a text that tells the recorder nothing, such as "ID check ok."; those texts still
  // count when a test asks for the first n entries.
  std::optional<ChildEvent> fact;
};
ChildEvent StepFact(RunStep step) { return StepEvent(step); }
// A success carries the status of the closing reset as well. A status other than 0, as in
// Succeeded(-108), leaves it a success.
RunOutcome Succeeded(int resetStatus = 0) {
  RunOutcome outcome;
  outcome.succeeded = true;
  outcome.resetStatus = resetStatus;
  return outcome;
}
// Leaves `succeeded` at its default, which must be false: EncodeEvent writes such an outcome as
// "outcome\tfailed\t...", and the tests branch on that member.
RunOutcome FailedAt(RunStep step, LibraryCall call, int status) {
  RunOutcome outcome;
  outcome.failedStep = step;
  outcome.failedCall = call;
  outcome.status = status;
  return outcome;
}
// The position of an entry matters, because tests name a moment of the run by how many entries
// have been logged: 6 is inside the ID check, 9 and 10 lie on either side of the program's length,
// 11 is the erase, 12 the write, 13 the verify and 16 the whole run. An entry put in or taken out
// in the middle shifts those counts in the ChildTracker and PassRecorder cases. The entry ending
// in "Program length: " has no line end on purpose; the next one completes the line.
const std::vector<RunText> kRunTexts = {
    {"-------\r\nTry to open device...\r\n", StepFact(RunStep::OpenDevice)},
    {"Device found on COM3:\r\n", std::nullopt},
    {"Try to open boot connection...\r\n", StepFact(RunStep::OpenBootConnection)},
    {"Initialize boot connection...\r\n", StepFact(RunStep::InitializeBootConnection)},
    {"Boot connection successfully established on COM3:\r\nBoot monitor VER.1.00\r\n",
     ChildEvent{EventKind::Version, "VER.1.00", {}, MessageIcon::None, 0}},
    {"Check processor ID...\r\n", StepFact(RunStep::CheckProcessorId)},
    {"ID check ok.\r\n", std::nullopt},
    {"Loading file...\r\n", StepFact(RunStep::LoadFile)},
    {"File successfully loaded.\r\nProgram length: ", std::nullopt},
    {"18212 Bytes\r\n", ChildEvent{EventKind::Length, {}, {}, MessageIcon::None, 18212}},
    {"Erase flash memory...\r\n", StepFact(RunStep::EraseFlash)},
    {"Write to flash memory...\r\n", StepFact(RunStep::WriteFlash)},
    {"Verify flash memory...\r\n", StepFact(RunStep::VerifyFlash)},
    {"Flash memory successfully written.\r\n", std::nullopt},
    {"Close boot connection and reset device...\r\n", StepFact(RunStep::ResetDevice)},
    {"Connection closed.\r\n", std::nullopt},
};

// A fact as the recorder is told it.
void Tell(PassRecorder& recorder, const ChildEvent& fact) {
  // Handles just the three kinds that occur as facts in kRunTexts. Outcome and box reach a
  // recorder through calls of their own, so a new kind of fact in the table needs a case here or
  // it is dropped silently.
  switch (fact.kind) {
    case EventKind::Step: recorder.StepStarted(fact.step); break;
    case EventKind::Version: recorder.BootVersion(fact.text); break;
    case EventKind::Length: recorder.ProgramLength(fact.number); break;
    default: break;
  }
}

// --- the event lines ----------------------------------------------------------------------

TEST(ChildProtocol, EveryEventComesBackAsItWasSentWhateverItsTextHolds) {
  // Each text could break a format of one line per event with tabs between fields: line ends,
  // tabs, a nul, bytes that are not UTF-8, and a "%0A" that must come back as three characters and
  // not as a line end. The text with the nul is given its length of 15, since a plain C string
  // would stop at the nul after "nul ".
  const std::string awkward[] = {"",
                                 "plain",
                                 "Check processor ID...\r\n",
                                 kErrorText,
                                 "100% done\tand a tab",
                                 std::string("nul \0 and DEL \x7F", 15),
                                 "%0A is no line end",
                                 "\xC3\xBC and a stray \xFF byte"};
  for (const std::string& text : awkward) {
    // The same text is sent through each kind that carries text, and for the box in both fields,
    // so that an escape applied to one field alone would show.
    const ChildEvent events[] = {{EventKind::Log, text, {}, MessageIcon::None, 0},
                                 {EventKind::Note, text, {}, MessageIcon::None, 0},
                                 {EventKind::Box, text, text + "!", MessageIcon::Error, 0},
                                 {EventKind::Box, text, "Success", MessageIcon::None, 0},
                                 {EventKind::Version, text, {}, MessageIcon::None, 0},
                                 {EventKind::Interrupted, {}, {}, MessageIcon::None, 0}};
    for (ChildEvent sent : events) {
      if (sent.kind == EventKind::Interrupted) sent.text.clear();
      // EncodeEvent gives the line with its '\n', while DecodeEvent wants it without, as
      // LineSplitter hands it over. That is why the last character is cut off before decoding here
      // and in the helpers below.
      const std::string line = EncodeEvent(sent);
      ASSERT_EQ(line.back(), '\n');
      EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per event";
      EXPECT_EQ(line.find('\r'), std::string::npos);
      const std::optional<ChildEvent> got = DecodeEvent(line.substr(0, line.size() - 1));
      // ASSERT, not EXPECT: the next lines read through `got`, which must not be done when the
      // line was refused.
      ASSERT_TRUE(got) << line;
      EXPECT_EQ(got->kind, sent.kind);
      EXPECT_EQ(got->text, sent.text);
      EXPECT_EQ(got->caption, sent.caption);
      EXPECT_EQ(got->icon, sent.icon);
    }
  }
  // 0 and 100 are the two ends of the accepted range; -1 and 101 are among the refused lines
  // further down.
  for (const int number : {0, 1, 57, 100}) {
    const std::string line = EncodeEvent({EventKind::Progress, {}, {}, MessageIcon::None, number});
    const auto got = DecodeEvent(line.substr(0, line.size() - 1));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, EventKind::Progress);
    EXPECT_EQ(got->number, number);
  }
  // Unlike progress, a length is not held to 100; 1 << 20 is 1048576. A length of 0 is also a
  // value in its own right.
  for (const int length : {0, 18212, 1 << 20}) {
    const std::string line = EncodeEvent({EventKind::Length, {}, {}, MessageIcon::None, length});
    const auto got = DecodeEvent(line.substr(0, line.size() - 1));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, EventKind::Length);
    EXPECT_EQ(got->number, length);
  }
  for (const int code : {0, 1, 2, 3}) {
    // Built by hand because EncodeEvent ends its lines in '\n' alone. One '\r' at the very end is
    // accepted, while a '\r' inside a field makes the line malformed, as "log\traw\rreturn" shows
    // in the test of refused lines.
    const auto got = DecodeEvent("end\t" + std::to_string(code) + "\r");  // a Windows line end is allowed
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, EventKind::End);
    EXPECT_EQ(got->number, code);
  }
}

// A step travels as its token, whatever the log calls it, and comes back as
// the same value: every step, alone and in a failed outcome with every call.
TEST(ChildProtocol, EveryStepAndCallTravelsAsItsValue) {
  // Two tokens are written out in full. The loop below compares with StepToken itself, so it would
  // still pass if a token were renamed on both sides; these two lines would not.
  EXPECT_EQ(EncodeEvent(StepEvent(RunStep::WriteFlash)), "step\tWriteFlash\n");
  EXPECT_EQ(EncodeEvent(StepEvent(RunStep::BlankCheck)), "step\tBlankCheck\n");
  std::vector<std::string> tokens;
  for (const RunStep step : kRunSteps) {
    SCOPED_TRACE(StepName(step));
    const std::string line = EncodeEvent(StepEvent(step));
    EXPECT_EQ(line, "step\t" + std::string(StepToken(step)) + "\n");
    const std::optional<ChildEvent> got = DecodeEvent(line.substr(0, line.size() - 1));
    ASSERT_TRUE(got) << line;
    EXPECT_EQ(got->kind, EventKind::Step);
    EXPECT_EQ(got->step, step);
    tokens.push_back(StepToken(step));
    // Each step is paired with each call, also pairs a run may never produce: the two fields are
    // independent on the line, and neither may change how the other is read. The status is
    // negative so that its sign is tested along with them.
    for (const LibraryCall call : kLibraryCalls) {
      const std::string outcome = EncodeEvent(OutcomeEvent(FailedAt(step, call, -108)));
      const std::optional<ChildEvent> back = DecodeEvent(outcome.substr(0, outcome.size() - 1));
      ASSERT_TRUE(back) << outcome;
      EXPECT_EQ(back->outcome.failedStep, step) << outcome;
      EXPECT_EQ(back->outcome.failedCall, call) << outcome;
      EXPECT_EQ(back->outcome.status, -108) << outcome;
    }
  }
  // adjacent_find compares neighbours only, so the tokens have to be sorted first for two equal
  // ones to meet.
  std::sort(tokens.begin(), tokens.end());
  EXPECT_EQ(std::adjacent_find(tokens.begin(), tokens.end()), tokens.end()) << "a token names one step";
  // The step's log text is no token.
  EXPECT_FALSE(DecodeEvent("step\tWrite to flash memory"));
}

// program --preverify's comparison reaches the parent with the pages it
// wrote.
TEST(ChildProtocol, WhatPreverifyFoundTravelsWithThePagesItWrote) {
  // The page count is an optional last field. Without a count the field is left out altogether, so
  // "preverified\tdiffered" comes back as an unknown number of pages and not as 0.
  const std::pair<ChildEvent, std::string> cases[] = {
      {PreverifiedEvent(Preverified::Identical, 0), "preverified\tidentical\t0"},
      {PreverifiedEvent(Preverified::Differed, 12), "preverified\tdiffered\t12"},
      {PreverifiedEvent(Preverified::Differed, std::nullopt), "preverified\tdiffered"},
  };
  for (const auto& [event, line] : cases) {
    EXPECT_EQ(EncodeEvent(event), line + "\n");
    const std::optional<ChildEvent> got = DecodeEvent(line);
    ASSERT_TRUE(got) << line;
    EXPECT_EQ(got->kind, EventKind::Preverified);
    EXPECT_EQ(got->preverified, event.preverified) << line;
    EXPECT_EQ(got->pagesWritten, event.pagesWritten) << line;
  }
  // In turn: no finding at all, an unknown word, a negative count, a count followed by a letter,
  // and one field too many. The whole line is refused each time, and no part of it is used.
  for (const char* refused : {"preverified", "preverified\tsame\t0", "preverified\tidentical\t-1",
                              "preverified\tidentical\t0x", "preverified\tdiffered\t2\t0"}) {
    EXPECT_FALSE(DecodeEvent(refused)) << refused;
  }
}

TEST(ChildProtocol, TheRunsOutcomeTravelsWithItsStepCallAndStatus) {
  // The two forms differ in length: a success has one field after its word, the reset's status,
  // and a failure has three, which are step, call and status. The expected lines are spelled out,
  // so a changed token or call name fails here even when both ends agree on it.
  const std::pair<RunOutcome, std::string> cases[] = {
      {Succeeded(), "outcome\tsuccess\t0"},
      {Succeeded(-108), "outcome\tsuccess\t-108"},
      {FailedAt(RunStep::CheckProcessorId, LibraryCall::IdCheck, -115),
       "outcome\tfailed\tCheckProcessorId\tKVBOOT_IDcheck\t-115"},
      {FailedAt(RunStep::WriteFlash, LibraryCall::Program, -1), "outcome\tfailed\tWriteFlash\tKVBOOT_Program\t-1"},
      {FailedAt(RunStep::OpenBootConnection, LibraryCall::Jump, -105),
       "outcome\tfailed\tOpenBootConnection\tKVBOOT_Jump\t-105"},
      {FailedAt(RunStep::ReadFlash, LibraryCall::Verify, -108), "outcome\tfailed\tReadFlash\tKVBOOT_Verify\t-108"},
  };
  for (const auto& [outcome, line] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(EncodeEvent(OutcomeEvent(outcome)), line + "\n");
    const std::optional<ChildEvent> got = DecodeEvent(line);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, EventKind::Outcome);
    EXPECT_EQ(got->outcome.succeeded, outcome.succeeded);
    EXPECT_EQ(got->outcome.resetStatus, outcome.resetStatus);
    // A success line has no room for a failed step, call or status, so there is nothing sent that
    // these could be compared with.
    if (!outcome.succeeded) {
      EXPECT_EQ(got->outcome.failedStep, outcome.failedStep);
      EXPECT_EQ(got->outcome.failedCall, outcome.failedCall);
      EXPECT_EQ(got->outcome.status, outcome.status);
    }
  }
  // The child's owner sends it when the run tells it, before the box.
  std::ostringstream out;
  {
    EventOwner owner(out);
    // RunEnded comes before ShowMessage because that is the order the parent reads: the outcome
    // decides the result, and the box follows it.
    owner.RunEnded(FailedAt(RunStep::EraseFlash, LibraryCall::Erase, -124));
    owner.ShowMessage(kErrorText, "ERROR", MessageIcon::Error);
  }
  EXPECT_EQ(Lines(out.str())[1], "outcome\tfailed\tEraseFlash\tKVBOOT_Erase\t-124");
}

TEST(ChildProtocol, LinesThatAreNoWellFormedEventAreRefused) {
  // Every entry breaks one rule of the format: the exact number of fields for its kind, two hex
  // digits after a '%', no raw control character in a field, numbers that are digits to the end
  // and in range, and words that match in upper and lower case. The header is in the list too,
  // since it is no event; ChildTracker recognises it separately. An entry that should become valid
  // has to leave this list.
  const char* refused[] = {"",
                           "log",
                           "log\tone\ttwo",
                           "log\ttruncated %4",
                           "log\tbad %G0 digits",
                           "log\traw\rreturn",
                           "progress\t101",
                           "progress\t-1",
                           "progress\t5x",
                           "progress\t",
                           "length\t",
                           "length\t12 bytes",
                           "step",
                           "step\traw\rreturn",
                           "step\tCheck processor ID",
                           "step\twriteflash",
                           "step\tWriteFlash\tWriteFlash",
                           "version\tone\ttwo",
                           "box\tnone\tSuccess",
                           "box\twarning\tSuccess\tFlash memory successfully written.",
                           "end\t",
                           "end\tzero",
                           "LOG\tupper case",
                           "note",
                           "note\tone\ttwo",
                           "note\traw \x1b escape",
                           kEventsHeader,
                           "Success: Flash memory successfully written.",
                           "outcome",
                           "outcome\tsuccess",
                           "outcome\tsuccess\tzero",
                           "outcome\tdone\t0",
                           "outcome\tfailed\tCheckProcessorId\tKVBOOT_IDcheck",
                           "outcome\tfailed\tCheckProcessorId\tKVBOOT_IDcheck\t-115\t0",
                           "outcome\tfailed\tCheckTheWeather\tKVBOOT_IDcheck\t-115",
                           "outcome\tfailed\tCheck processor ID\tKVBOOT_IDcheck\t-115",
                           "outcome\tfailed\tCheckProcessorId\tKVBOOT_Weather\t-115",
                           "outcome\tfailed\tCheckProcessorId\tKVBOOT_IDcheck\t-115x"};
  for (const char* line : refused) EXPECT_FALSE(DecodeEvent(line)) << line;
}

TEST(ChildProtocol, TheSplitterGivesWholeLinesOnlyHoweverTheBytesArrive) {
  // Four whole lines and a fifth that is cut off inside its text. The fifth must stay inside the
  // splitter and not be handed out as a line.
  const std::string stream = std::string(kEventsHeader) + "\nlog\tA%0D%0A\nprogress\t5\nend\t0\nbox\tnone\tSucc";
  const std::vector<std::string> expected = {kEventsHeader, "log\tA%0D%0A", "progress\t5", "end\t0"};
  // Runs from single bytes up to the whole stream in one piece, so that the cuts fall at many
  // places: inside a word, just before a '\n' and just after one.
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      // The last piece is usually shorter than the others, hence the min. Add appends to `lines`,
      // which therefore collects the lines of all the calls.
      splitter.Add(stream.data() + at, std::min(piece, stream.size() - at), lines);
    }
    EXPECT_EQ(lines, expected) << "pieces of " << piece;
    EXPECT_TRUE(splitter.Pending()) << "the unfinished last line waits";
  }
  // A line beyond the limit is dropped whole; the next one counts again.
  LineSplitter splitter;
  std::vector<std::string> lines;
  // Ten characters over the limit and without a line end, so the splitter must give up the line
  // before it knows where it stops.
  const std::string huge(LineSplitter::kMaxLine + 10, 'x');
  splitter.Add(huge.data(), huge.size(), lines);
  // The first of the 7 bytes ends the oversized line, and the rest is an ordinary one. Only
  // "end\t1" may come out: neither the dropped text nor an empty line in its place.
  splitter.Add("\nend\t1\n", 7, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"end\t1"}));
  EXPECT_FALSE(splitter.Pending());
}

TEST(ChildProtocol, TheChildsOwnerSendsTheHeaderThenEveryReport) {
  std::ostringstream out;
  {
    // Nothing here asks for the header, yet it must be the first line out: ChildTracker believes
    // no success box that comes without it.
    EventOwner owner(out);
    owner.AppendLog("Erase flash memory...\r\n");
    // Holds a tab and a percent sign, the two characters the format needs for itself. They must
    // leave as %09 and %25, so "success\t100%" becomes "success%09100%25".
    owner.Note("vintrax: KVBOOT_Erase() -> 0 success\t100%");
    owner.SetProgress(0);
    owner.SetProgress(0);  // unchanged: not sent again
    // Beyond the range, so it is sent as 100. The sender has to clamp, because DecodeEvent refuses
    // a progress above 100 and the parent would then lose the report.
    owner.SetProgress(140);
    owner.ShowMessage(kErrorText, "ERROR", MessageIcon::Error);
    owner.End(1);
  }
  // Seven lines for seven reports sent: the second SetProgress(0) adds none, and the header makes
  // up for it.
  EXPECT_EQ(Lines(out.str()), (std::vector<std::string>{
                                  kEventsHeader,
                                  "log\tErase flash memory...%0D%0A",
                                  "note\tvintrax: KVBOOT_Erase() -> 0 success%09100%25",
                                  "progress\t0",
                                  "progress\t100",
                                  "box\terror\tERROR\tAn error occured!%0A See the log for more information.",
                                  "end\t1",
                              }));
}

// --- what the parent makes of a child ------------------------------------------------------

std::string LogLine(const std::string& text) {
  // Cuts off the '\n', so the result is a line as the tracker receives it from the splitter.
  const std::string line = EncodeEvent({EventKind::Log, text, {}, MessageIcon::None, 0});
  return line.substr(0, line.size() - 1);
}
// Takes the caption first and the text second, while ChildEvent has them the other way round. The
// icon follows from the caption: "Success" has none and any other caption gets the error icon.
std::string BoxEvent(const std::string& caption, const std::string& text) {
  const std::string line =
      EncodeEvent({EventKind::Box, text, caption, caption == "Success" ? MessageIcon::None : MessageIcon::Error, 0});
  return line.substr(0, line.size() - 1);
}

// The general form of the two helpers above, for events that are built elsewhere, such as a
// StepFact or an OutcomeEvent.
std::string EventLine(const ChildEvent& event) {
  const std::string line = EncodeEvent(event);
  return line.substr(0, line.size() - 1);
}

// The output of a child that got as far as the first `texts` entries of kRunTexts: the header,
// then each text with its fact after it. 0 gives the header alone, and a number above the table's
// size gives the whole table. No outcome, box or end is added, so the result stands for a child
// that stopped there unless the test appends them.
std::vector<std::string> RunLines(std::size_t texts) {
  std::vector<std::string> lines = {kEventsHeader};
  for (std::size_t i = 0; i < texts && i < kRunTexts.size(); ++i) {
    lines.push_back(LogLine(kRunTexts[i].text));
    if (kRunTexts[i].fact) lines.push_back(EventLine(*kRunTexts[i].fact));
  }
  return lines;
}

// Lets a case read as "the run up to here" + "its ending". The left side is taken by value and
// returned, so neither operand is changed.
std::vector<std::string> operator+(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

struct TrackerCase {
  const char* name;
  std::vector<std::string> output;  // the child's output
  // Empty when the parent could not find out how the process ended, which is not the same as an
  // exit with status 0.
  std::optional<ChildExit> exit;
  // Whether the user interrupted the pass, as the parent knows it. The child's own "interrupted"
  // line is part of `output`, and the two are tested apart.
  bool interrupted;
  PassResult result;
  // Expected to be empty for a success, and also when no step was believed because the header did
  // not come.
  std::optional<RunStep> failedStep;
  // Whether a box was taken from the child, whatever its caption says; a failed pass has it true
  // as well.
  bool boxShown;
  const char* remark;  // a part of the remark, or "" for none
};

// The first member tells whether a signal ended the process; the second is then the signal's
// number, otherwise the exit status. So {false, 1} is "exited with status 1" and {true, 9} is
// "ended by signal 9".
const ChildExit kExited0{false, 0};
const ChildExit kExited1{false, 1};
const ChildExit kKilled{true, 9};
const ChildExit kTerminated{true, 15};

// The run's outcome decides, not the box's caption.
TEST(ChildTracker, OnlyTheSuccessOutcomeTheChildsExitCodeZeroAndItsExitWithZeroMakeASuccess) {
  const std::string success = BoxEvent("Success", "Flash memory successfully written.");
  const std::string error = BoxEvent("ERROR", kErrorText);
  const std::string ok = EventLine(OutcomeEvent(Succeeded()));
  // Makes the event line of a failed outcome, so that a case can name the step, call and status it
  // expects back.
  const auto failed = [](RunStep step, LibraryCall call, int status) {
    return EventLine(OutcomeEvent(FailedAt(step, call, status)));
  };
  // The cases start from a whole pass and take away one sign of success at a time: the outcome,
  // the child's own code, the exit. Each loss must turn the result to Failed, with a remark that
  // names the sign. Where no failed outcome was told, the failed step is the last one started, so
  // a run of 16 texts that is not believed fails at ResetDevice. For an interrupt, the child's
  // "interrupted" line decides whether an error it reported belongs to the stopped pass or stands
  // as a failure of its own.
  const TrackerCase cases[] = {
      {"a whole pass", RunLines(16) + std::vector<std::string>{ok, success, "end\t0"}, kExited0, false,
       PassResult::Success, std::nullopt, true, ""},
      {"success box, then killed before its exit code", RunLines(16) + std::vector<std::string>{ok, success}, kKilled,
       false, PassResult::Failed, RunStep::ResetDevice, true, "signal 9"},
      {"success box and exit code 0, but the process ended by a signal",
       RunLines(16) + std::vector<std::string>{ok, success, "end\t0"}, kKilled, false, PassResult::Failed,
       RunStep::ResetDevice, true, "signal 9"},
      {"success box, but the child's own code is 1", RunLines(16) + std::vector<std::string>{ok, success, "end\t1"},
       kExited1, false, PassResult::Failed, RunStep::ResetDevice, true, "ended with 1"},
      {"success box and exit code 0 but exit status 1",
       RunLines(16) + std::vector<std::string>{ok, success, "end\t0"}, kExited1, false, PassResult::Failed,
       RunStep::ResetDevice, true, "status 1"},
      {"no success box, yet exit 0", RunLines(16) + std::vector<std::string>{"end\t0"}, kExited0, false,
       PassResult::Failed, RunStep::ResetDevice, false, "no closing box"},
      {"a success box without the run's outcome is no success",
       RunLines(16) + std::vector<std::string>{success, "end\t0"}, kExited0, false, PassResult::Failed,
       RunStep::ResetDevice, true, "the run told no outcome"},
      {"a failed outcome with a success box is a failure",
       RunLines(13) + std::vector<std::string>{failed(RunStep::VerifyFlash, LibraryCall::Verify, -108), success,
                                               "end\t0"},
       kExited0, false, PassResult::Failed, RunStep::VerifyFlash, true, "exited with status 0"},
      {"a success box without the header is not believed",
       std::vector<std::string>{LogLine("Write to flash memory...\r\n"), ok, success, "end\t0"}, kExited0, false,
       PassResult::Failed, std::nullopt, false, "no report of the pass"},
      {"the erase fails",
       RunLines(11) + std::vector<std::string>{LogLine("[ERROR] Could not erase flash memory!\r\n"),
                                               failed(RunStep::EraseFlash, LibraryCall::Erase, -124), error, "end\t1"},
       kExited1, false, PassResult::Failed, RunStep::EraseFlash, true, ""},
      {"the ID check fails",
       RunLines(6) + std::vector<std::string>{LogLine("[ERROR] ID check failed!\r\n"),
                                              failed(RunStep::CheckProcessorId, LibraryCall::IdCheck, -115), error,
                                              "end\t1"},
       kExited1, false, PassResult::Failed, RunStep::CheckProcessorId, true, ""},
      {"dies during the write", RunLines(12), kKilled, false, PassResult::Failed, RunStep::WriteFlash, false,
       "no closing box"},
      {"garbage between the events changes nothing",
       RunLines(12) + std::vector<std::string>{"Segmentation fault", "box\tnone", "outcome\tsuccess", ok, success,
                                               "end\t0"},
       kExited0, false, PassResult::Success, std::nullopt, true, ""},
      {"interrupted during the write", RunLines(12), kTerminated, true, PassResult::Interrupted,
       RunStep::WriteFlash, false, ""},
      {"interrupted after its error box: the failure stands",
       RunLines(6) + std::vector<std::string>{LogLine("[ERROR] ID check failed!\r\n"),
                                              failed(RunStep::CheckProcessorId, LibraryCall::IdCheck, -115), error},
       kTerminated, true, PassResult::Failed, RunStep::CheckProcessorId, true, "signal 15"},
      {"stopped by the interrupt: its error box is the stopped pass's",
       RunLines(12) + std::vector<std::string>{LogLine("[ERROR] Could not write to flash memory!\r\n"),
                                               failed(RunStep::WriteFlash, LibraryCall::Program, -1), error,
                                               "interrupted", "end\t1"},
       kExited1, true, PassResult::Interrupted, RunStep::WriteFlash, true, ""},
      {"its end unknown", RunLines(16) + std::vector<std::string>{ok, success, "end\t0"}, std::nullopt, false,
       PassResult::Failed, RunStep::ResetDevice, true, "could not be learnt"},
      {"nothing at all", {}, kExited1, false, PassResult::Failed, std::nullopt, false, "no report of the pass"},
  };
  for (const TrackerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChildTracker tracker;
    // What Take returns is left aside here, because some cases feed it lines that are no events on
    // purpose. The tracker has to keep its state right regardless, and Finish is called once,
    // after the last line.
    for (const std::string& line : c.output) {
      ChildEvent event;
      tracker.Take(line, event);
    }
    PassRecord record;
    tracker.Finish(record, c.exit, c.interrupted);
    // Compared by name, so that a failing case prints words. One side is made a std::string, so
    // the texts are compared and not two pointers.
    EXPECT_EQ(ResultName(record.result), std::string(ResultName(c.result)));
    EXPECT_EQ(record.failedStep, c.failedStep);
    EXPECT_EQ(record.boxShown, c.boxShown);
    // The empty remark needs a check of its own: an empty text is contained in any remark, so
    // Contains could not fail on it.
    if (std::string(c.remark).empty()) {
      EXPECT_EQ(record.remark, "");
    } else {
      EXPECT_TRUE(Contains(record.remark, c.remark)) << record.remark;
    }
  }
}

// The record of a preverified child's pass holds what its comparison found
// and the pages it wrote, in place of a whole write's counts.
TEST(ChildTracker, APreverifiedPassKeepsWhatItsChildTold) {
  ChildTracker tracker;
  ChildEvent event;
  // The header must come first, and it has an answer of its own, so a caller can tell it from an
  // event and from a line it should show as it came.
  EXPECT_EQ(tracker.Take(kEventsHeader, event), ChildTracker::Taken::Header);
  for (const std::string& line :
       {EventLine(StepFact(RunStep::VerifyFlash)), EventLine(PreverifiedEvent(Preverified::Identical, 0)),
        EventLine(OutcomeEvent(Succeeded())), BoxEvent("Success", "The device already holds the file."),
        std::string("end\t0")}) {
    EXPECT_EQ(tracker.Take(line, event), ChildTracker::Taken::Event) << line;
  }
  PassRecord record;
  record.pagesSkipped = 20;  // as a whole write would count them
  tracker.Finish(record, ChildExit{false, 0}, false);
  EXPECT_EQ(record.result, PassResult::Success);
  EXPECT_EQ(record.preverified, Preverified::Identical);
  // The count comes from the child's "identical\t0" line. It is a known 0, while pagesSkipped, set
  // to 20 above, has to be cleared: a comparison that wrote no page has no count of pages left
  // out.
  EXPECT_EQ(record.pagesWritten, 0u);
  EXPECT_EQ(record.pagesSkipped, std::nullopt);
}

TEST(ChildTracker, AChildThatDiesInTheMiddleOfALineLeavesNothingHalfRead) {
  // The bytes as they came, the last line cut off by the child's death.
  std::string stream;
  for (const std::string& line : RunLines(12)) stream += line + "\n";
  // Twenty characters are "box\tnone\tSuccess\tFla", which has all four fields of a box event and
  // would pass as a success box with a short text. Only the line end that never came tells the
  // parent that it is incomplete, so the splitter must hold it back.
  stream += BoxEvent("Success", "Flash memory successfully written.").substr(0, 20);
  LineSplitter splitter;
  std::vector<std::string> lines;
  splitter.Add(stream.data(), stream.size(), lines);
  ChildTracker tracker;
  for (const std::string& line : lines) {
    ChildEvent event;
    // The lines that did get through are whole ones: the header or well-formed events. NotAnEvent
    // here would mean that a part of the cut line had been handed on.
    EXPECT_NE(tracker.Take(line, event), ChildTracker::Taken::NotAnEvent) << line;
  }
  PassRecord record;
  tracker.Finish(record, kKilled, false);
  EXPECT_EQ(record.result, PassResult::Failed);
  EXPECT_FALSE(record.boxShown);
  // With neither box nor outcome, the last step told is what remains: 12 texts end with the start
  // of the write.
  EXPECT_EQ(record.failedStep, RunStep::WriteFlash);
}

// --- the record kept from the run's facts ---------------------------------------------------

TEST(PassRecorder, KeepsTheStepTheVersionAndTheLengthTheRunTells) {
  struct Case {
    // The recorder is told the facts of these entries only. It does not see the log texts, so a
    // change of wording in the log cannot change the record.
    std::size_t texts;  // how many of kRunTexts have been logged
    std::optional<RunStep> step;
    std::optional<std::string> version;
    std::optional<long long> length;
  };
  // The counts are chosen around the places where something changes. Between 4 and 5 the version
  // arrives while the step stays the same; between 9 and 10 the length does. The earlier facts
  // must survive each later step.
  const Case cases[] = {
      {0, std::nullopt, std::nullopt, std::nullopt},
      {1, RunStep::OpenDevice, std::nullopt, std::nullopt},
      {3, RunStep::OpenBootConnection, std::nullopt, std::nullopt},
      {4, RunStep::InitializeBootConnection, std::nullopt, std::nullopt},
      {5, RunStep::InitializeBootConnection, "VER.1.00", std::nullopt},
      {6, RunStep::CheckProcessorId, "VER.1.00", std::nullopt},
      {9, RunStep::LoadFile, "VER.1.00", std::nullopt},
      {10, RunStep::LoadFile, "VER.1.00", 18212},
      {11, RunStep::EraseFlash, "VER.1.00", 18212},
      {12, RunStep::WriteFlash, "VER.1.00", 18212},
      {13, RunStep::VerifyFlash, "VER.1.00", 18212},
      {16, RunStep::ResetDevice, "VER.1.00", 18212},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts);
    PassRecorder recorder;
    for (std::size_t i = 0; i < c.texts; ++i) {
      if (kRunTexts[i].fact) Tell(recorder, *kRunTexts[i].fact);
    }
    PassRecord record;
    // Set before Fill, since Fill reads the result: it names a failed step for a pass that failed
    // and none for one that succeeded.
    record.result = PassResult::Failed;
    recorder.Fill(record);
    // With no text logged, Step() is empty and not the first step, so a pass that died before it
    // began does not blame OpenDevice.
    EXPECT_EQ(recorder.Step(), c.step);
    EXPECT_EQ(record.failedStep, c.step);
    EXPECT_EQ(record.bootVersion, c.version);
    EXPECT_EQ(record.programLength, c.length);
  }
}

TEST(PassRecorder, OddVersionTextsAndLengthsAreTakenAsTheyStand) {
  PassRecorder recorder;
  recorder.BootVersion("");  // a device that sent no version; no length told yet
  PassRecord record;
  recorder.Fill(record);
  // An empty version is one that was told, and it must differ from no version at all: JSON shows
  // null for the second.
  EXPECT_EQ(record.bootVersion, "");
  EXPECT_EQ(record.programLength, std::nullopt);

  // Told a second time, which replaces the empty version. The quote stays as it is, while the
  // control byte 0x01 turns into the four characters \x01.
  recorder.BootVersion("V\"2\x01");
  recorder.ProgramLength(0);
  record.result = PassResult::Success;
  recorder.Box("Success", "Flash memory successfully written.");
  recorder.Outcome(Succeeded());
  // Fills the same record again: what the recorder has learnt since then must replace the earlier
  // values, and a length of 0 must be kept as a length.
  recorder.Fill(record);
  EXPECT_EQ(record.bootVersion, "V\"2\\x01") << "kept as the console shows it";
  EXPECT_EQ(record.programLength, 0);
  EXPECT_EQ(record.failedStep, std::nullopt) << "a success has no failed step";
  ASSERT_TRUE(recorder.Outcome());
  EXPECT_TRUE(recorder.Outcome()->succeeded);
}

// What failed comes from the run's outcome: its step, call and status; with
// no outcome the step under way, and neither call nor status.
TEST(PassRecorder, TheFailedStepCallAndStatusComeFromTheOutcome) {
  struct Case {
    const char* name;
    std::optional<RunOutcome> outcome;
    PassResult result;
    std::optional<RunStep> step;
    std::optional<LibraryCall> call;
    std::optional<int> status;
  };
  // The step under way is WriteFlash in each case, so the failed erase shows that the outcome's
  // step wins over it. In the last case the run told a success but the pass was judged failed: the
  // outcome then says nothing about what failed, so the step under way is used and call and status
  // stay empty. The status of 0 in the first case is that of the reset.
  const Case cases[] = {
      {"success", Succeeded(), PassResult::Success, std::nullopt, std::nullopt, 0},
      {"the erase failed", FailedAt(RunStep::EraseFlash, LibraryCall::Erase, -124), PassResult::Failed,
       RunStep::EraseFlash, LibraryCall::Erase, -124},
      {"stopped by the interrupt", FailedAt(RunStep::WriteFlash, LibraryCall::Program, -1), PassResult::Interrupted,
       RunStep::WriteFlash, LibraryCall::Program, -1},
      {"no outcome", std::nullopt, PassResult::Failed, RunStep::WriteFlash, std::nullopt, std::nullopt},
      {"a success the child did not finish", Succeeded(), PassResult::Failed, RunStep::WriteFlash, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassRecorder recorder;
    recorder.StepStarted(RunStep::WriteFlash);
    // Left out when the case has none, as with a child that died before its run ended.
    if (c.outcome) recorder.Outcome(*c.outcome);
    PassRecord record;
    record.result = c.result;
    recorder.Fill(record);
    EXPECT_EQ(record.failedStep, c.step);
    EXPECT_EQ(record.failedCall, c.call);
    EXPECT_EQ(record.status, c.status);
  }
}

// --- JSON ----------------------------------------------------------------------------------

TEST(Json, StringsAreEscapedAndAlwaysValidUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"COM3", "\"COM3\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\fw\\a.mot", "\"C:\\\\fw\\\\a.mot\""},
      {"a\r\nb\tc", "\"a\\r\\nb\\tc\""},
      {std::string("\0\x01\x1F", 3), "\"\\u0000\\u0001\\u001F\""},
      {"/ and \x7F", "\"/ and \x7F\""},
      {"gr\xC3\xBC\xC3\x9F", "\"gr\xC3\xBC\xC3\x9F\""},              // UTF-8 as it is
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xFF", "\"\\u00FF\""},                                          // not UTF-8: Latin-1
      {"\xC3", "\"\\u00C3\""},                                          // cut short
      {"\xC0\x80", "\"\\u00C0\\u0080\""},                               // overlong
      {"\xED\xA0\x80", "\"\\u00ED\\u00A0\\u0080\""},                    // a surrogate
      {"\xF4\x90\x80\x80", "\"\\u00F4\\u0090\\u0080\\u0080\""},         // above U+10FFFF
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json);
}

TEST(Json, TimesAreIso8601InUtcWithMilliseconds) {
  using std::chrono::milliseconds;
  // Milliseconds since 1970. The values test the padding to three digits (.001), the last
  // millisecond of a leap day, and 2100, which begins a century year without one.
  const std::pair<long long, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1709251199999, "2024-02-29T23:59:59.999Z"},
      {1735689600001, "2025-01-01T00:00:00.001Z"},
      {4102444800000, "2100-01-01T00:00:00.000Z"},
  };
  for (const auto& [ms, text] : cases) {
    EXPECT_EQ(IsoUtc(std::chrono::system_clock::time_point(milliseconds(ms))), text);
  }
}

// Fills what every record in these tests needs. The file name holds quotes, so the JSON writer
// must escape it each time. Status, version, box, remark and page counts are left at their
// defaults, which the JSON test expects to appear as null.
PassRecord Record(const std::string& port, PassResult result, std::optional<RunStep> step, long long startMs,
                  long long endMs) {
  PassRecord record;
  record.operation = PassOperation::Program;
  record.port = port;
  record.device = "/dev/" + port;
  record.file = "fw \"1\".mot";
  record.processor = "M16P";
  record.result = result;
  record.failedStep = step;
  record.start = std::chrono::system_clock::time_point(std::chrono::milliseconds(startMs));
  record.end = std::chrono::system_clock::time_point(std::chrono::milliseconds(endMs));
  return record;
}

TEST(Json, OneRecordPerPortWithNullForWhatIsNotKnown) {
  // The times lie 14251 ms apart and cross midnight at the end of February in a leap year, which
  // gives the expected duration of 14.251 and an end on 1 March.
  PassRecord done = Record("COM3", PassResult::Success, std::nullopt, 1709251199999, 1709251214250);
  done.status = 0;
  done.programLength = 18212;
  done.bootVersion = "VER.1.00";
  done.boxShown = true;
  done.boxCaption = "Success";
  done.boxText = "Flash memory successfully written.";
  done.pagesWritten = 72;
  // A known 0, which must be written as 0. The second record leaves the count unset and must show
  // null.
  done.pagesSkipped = 0;
  PassRecord dead = Record("COM4", PassResult::Failed, RunStep::WriteFlash, 1709251199999, 1709251201000);
  dead.remark = "no closing box: the program was ended by signal 9 (Killed)";
  // The only pacing set by hand here; the first record keeps the default and is expected to show
  // "prescribed".
  dead.pacing = RunPacing::Fast;
  std::ostringstream out;
  WriteJsonRecords(out, {done, dead});
  // The whole text is compared, so the order of the keys, the spacing and one record per line are
  // part of what is promised to readers of the output. A new key has to be added here at its exact
  // place. The version is taken from kVintraxVersion, so a new number does not break the test.
  EXPECT_EQ(out.str(),
            "[\n"
            "  {\"port\": \"COM3\", \"device\": \"/dev/COM3\", \"operation\": \"program\", \"file\": \"fw \\\"1\\\".mot\", "
            "\"program_length\": 18212, \"processor\": \"M16P\", \"pacing\": \"prescribed\", \"pages_written\": 72, "
            "\"pages_skipped\": 0, \"boot_version\": \"VER.1.00\", "
            "\"result\": \"success\", "
            "\"failed_step\": null, \"failed_call\": null, \"status\": 0, \"status_name\": \"success\", "
            "\"box_caption\": \"Success\", \"box_text\": \"Flash memory successfully written.\", "
            "\"remark\": null, \"start\": \"2024-02-29T23:59:59.999Z\", \"end\": \"2024-03-01T00:00:14.250Z\", "
            "\"duration_s\": 14.251, \"file_sha256\": null, \"vintrax_version\": \"" + std::string(kVintraxVersion) +
            "\"},\n"
            "  {\"port\": \"COM4\", \"device\": \"/dev/COM4\", \"operation\": \"program\", \"file\": \"fw \\\"1\\\".mot\", "
            "\"program_length\": null, \"processor\": \"M16P\", \"pacing\": \"fast\", \"pages_written\": null, "
            "\"pages_skipped\": null, \"boot_version\": null, "
            "\"result\": \"failed\", "
            "\"failed_step\": \"Write to flash memory\", \"failed_call\": null, \"status\": null, \"status_name\": null, "
            "\"box_caption\": null, \"box_text\": null, "
            "\"remark\": \"no closing box: the program was ended by signal 9 (Killed)\", "
            "\"start\": \"2024-02-29T23:59:59.999Z\", \"end\": \"2024-03-01T00:00:01.000Z\", \"duration_s\": 1.001, "
            "\"file_sha256\": null, \"vintrax_version\": \"" + std::string(kVintraxVersion) + "\"}\n"
            "]\n");
  // No records still make a valid, empty array and not an empty text.
  std::ostringstream none;
  WriteJsonRecords(none, {});
  EXPECT_EQ(none.str(), "[\n]\n");
}

// The page counts stand once the write step has completed: after a
// success, or a failure in the verify or the reset; --fast counts the pages
// the erase left blank as left out.
TEST(Json, PageCountsStandOnceTheWriteStepHasCompleted) {
  struct Case {
    PassOperation operation;
    PassResult result;
    std::optional<RunStep> failedStep;
    RunPacing pacing;
    // Empty means that the count is not known and has to be absent from the record, not 0.
    std::optional<std::uint32_t> written, skipped;
  };
  // The first number is the image's pages, the second how many of them are blank. The prescribed
  // pacing writes all 73 and leaves out 0; the fast one writes 73 - 20 = 53 and leaves out 20.
  const ImagePages pages{73, 20};
  for (const Case& c : {
           Case{PassOperation::Program, PassResult::Success, std::nullopt, RunPacing::Prescribed, 73, 0},
           Case{PassOperation::Program, PassResult::Success, std::nullopt, RunPacing::Fast, 53, 20},
           Case{PassOperation::Program, PassResult::Failed, RunStep::VerifyFlash, RunPacing::Fast, 53, 20},
           Case{PassOperation::Program, PassResult::Interrupted, RunStep::VerifyFlash, RunPacing::Prescribed, 73, 0},
           Case{PassOperation::Program, PassResult::Failed, RunStep::WriteFlash, RunPacing::Fast, std::nullopt,
                std::nullopt},
           Case{PassOperation::Program, PassResult::Interrupted, RunStep::EraseFlash, RunPacing::Fast, std::nullopt,
                std::nullopt},
           Case{PassOperation::Program, PassResult::Failed, std::nullopt, RunPacing::Fast, std::nullopt, std::nullopt},
           Case{PassOperation::Verify, PassResult::Success, std::nullopt, RunPacing::Fast, std::nullopt, std::nullopt},
       }) {
    PassRecord record = Record("COM3", c.result, c.failedStep, 0, 1000);
    record.operation = c.operation;
    record.pacing = c.pacing;
    // A value from before, which FillPageCounts has to replace or clear. The cases that expect no
    // count would otherwise pass simply because none was ever set.
    record.pagesWritten = 1;  // from nothing but this pass
    FillPageCounts(record, pages);
    // Names the case in the failure message; a case without a failed step shows "-", since
    // StepName needs a step.
    const std::string which = std::string(OperationName(c.operation)) + " " +
                              (c.failedStep ? StepName(*c.failedStep) : "-") + " " + PacingName(c.pacing);
    EXPECT_EQ(record.pagesWritten, c.written) << which;
    EXPECT_EQ(record.pagesSkipped, c.skipped) << which;
  }
}

// A failed pass's record names the call that failed it and its status, by
// name too; the status's name is the library's own for any status.
TEST(Json, AFailedPassNamesItsCallAndStatus) {
  PassRecord rejected = Record("COM12", PassResult::Failed, RunStep::CheckProcessorId, 0, 1300);
  rejected.failedCall = LibraryCall::IdCheck;
  rejected.status = -115;
  // -2 has no name of its own, so the record must still give a status_name, the library's words
  // for an unknown status, and not null.
  PassRecord odd = Record("COM13", PassResult::Interrupted, RunStep::WriteFlash, 0, 1300);
  odd.failedCall = LibraryCall::Program;
  odd.status = -2;
  std::ostringstream out;
  WriteJsonRecords(out, {rejected, odd});
  const std::vector<std::string> lines = Lines(out.str());
  // The opening bracket, one line for each of the two records, and the closing bracket. ASSERT,
  // because the lines are then read by index.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(Contains(lines[1], "\"failed_step\": \"Check processor ID\", \"failed_call\": \"KVBOOT_IDcheck\", "
                                 "\"status\": -115, \"status_name\": \"ERR_ID\", "))
      << lines[1];
  EXPECT_TRUE(Contains(lines[2], "\"failed_call\": \"KVBOOT_Program\", \"status\": -2, "
                                 "\"status_name\": \"an unknown status\", "))
      << lines[2];
}

// --- the summary ---------------------------------------------------------------------------

TEST(Summary, NamesEveryPortsResultAndTheFailedOnes) {
  PassRecord good = Record("COM3", PassResult::Success, std::nullopt, 0, 14250);
  good.boxShown = true;
  good.boxCaption = "Success";
  good.boxText = "Flash memory successfully written.";
  PassRecord rejected = Record("COM12", PassResult::Failed, RunStep::CheckProcessorId, 0, 1300);
  rejected.boxShown = true;
  rejected.boxCaption = "ERROR";
  rejected.boxText = kErrorText;
  PassRecord stopped = Record("COM5", PassResult::Interrupted, RunStep::EraseFlash, 0, 3000);
  // Has neither box nor failed step. Both columns show "-", and the remark follows in parentheses
  // as the only explanation of what went wrong.
  PassRecord dead = Record("COM6", PassResult::Failed, std::nullopt, 0, 100);
  dead.remark = "no report of the pass: the program exited with status 127";

  std::ostringstream out;
  WriteSummary(out, {good, rejected, stopped, dead});
  // The columns are as wide as their widest entry, here "COM12", "interrupted" and "Check
  // processor ID", so a longer port or step name moves the ones to its right. The box's two lines
  // are joined into one. An interrupted port is listed apart and not under "Failed".
  EXPECT_EQ(Lines(out.str()),
            (std::vector<std::string>{
                "",
                "Summary:",
                "  Port   Result         Time  Failed step         Closing box",
                "  COM3   success      14.2 s  -                   Success: Flash memory successfully written.",
                "  COM12  failed        1.3 s  Check processor ID  ERROR: An error occured! See the log for more information.",
                "  COM5   interrupted   3.0 s  Erase flash memory  -",
                "  COM6   failed        0.1 s  -                   - (no report of the pass: the program exited with status 127)",
                "Failed: COM12, COM6",
                "Interrupted: COM5",
            }));

  std::ostringstream all;
  // The same record twice is enough, as the closing line needs only the number of ports and the
  // fact that none failed.
  WriteSummary(all, {good, good});
  EXPECT_EQ(Lines(all.str()).back(), "All 2 ports ended in the success box.");
}

// --- the display ---------------------------------------------------------------------------

TEST(PortsDisplay, ElsewhereEveryLineIsPrintedOnceWithItsPort) {
  std::ostringstream out, err;
  // The target is the two streams, whether rows may be redrawn in place, and the width in columns.
  // Here the display is not in place, so no rows are drawn and the width is not tested.
  PortsDisplay display({out, err, false, 80}, {"COM3", "COM12"});
  // The second line is not finished, so it must wait. Port 1 logs before the rest arrives, and
  // printing the half line at once would mix the two ports on one line.
  display.Log(0, "File successfully loaded.\r\nProgram length: ");
  display.Log(1, "Check processor ID...\r\n");
  display.Log(0, "18212 Bytes\r\n");
  display.Progress(0, 12);
  display.Log(1, "[ERROR] ID check failed!\r\n");
  display.Box(1, "ERROR", kErrorText);
  display.Note(1, "vintrax: KVBOOT_IDcheck failed");
  // Begins a line that is never ended. Finish has to print it as it stands, otherwise the last
  // words of a child that died would be lost.
  display.Log(0, "Program length: ");
  display.Finish();
  // The lines come in the order in which they were completed, not begun: "Program length: 18212
  // Bytes" stands after port 1's line although it started first.
  EXPECT_EQ(Lines(out.str()), (std::vector<std::string>{
                                  "COM3| File successfully loaded.",
                                  "COM12| Check processor ID...",
                                  "COM3| Program length: 18212 Bytes",
                                  "COM3| progress: 12%",
                                  "COM12| [ERROR] ID check failed!",
                                  "COM12| ERROR: An error occured!",
                                  "COM12|  See the log for more information.",
                                  "COM3| Program length: ",
                              }));
  EXPECT_EQ(err.str(), "COM12| vintrax: KVBOOT_IDcheck failed\n");
  EXPECT_FALSE(Contains(out.str(), "\x1b")) << "no cursor movements outside a terminal";
}

TEST(PortsDisplay, OnATerminalTheProgressLinesStayLastAndAreRedrawnInPlace) {
  std::ostringstream out, err;
  PortsDisplay display({out, err, true, 40}, {"COM3", "COM12"});
  display.State(0, "Write to flash memory");
  display.Progress(0, 50);
  // Kept so that what the next calls add can be looked at alone: `before` holds the first drawings
  // of the rows, `after` what follows the log line.
  const std::string before = out.str();
  display.Log(1, "ID check ok.\r\n");
  display.Ended(1, "failed: Check processor ID");
  display.Finish();
  // The rows, each kept below the terminal's width.
  EXPECT_TRUE(Contains(before, "COM3  [##########..........]  50%  Writ\n")) << before;
  // Both rows are cut to 39 characters, one less than the width: label and space 6, bar 22,
  // percentage 5, two spaces and four letters of the words. "star" is the beginning of the words a
  // row shows before State is called for its port. The shorter label is padded, so the bars stand
  // below each other.
  EXPECT_TRUE(Contains(before, "COM12 [....................]   0%  star\n")) << before;
  // A log line goes above the rows: they are wiped (two lines up, clear) and drawn again below it.
  const std::string after = out.str().substr(before.size());
  // Compared from the first character (position 0), so that nothing may be printed between the old
  // rows and the wipe. Two ports mean two rows, hence the 2 in the sequence that moves the cursor
  // up.
  EXPECT_EQ(after.rfind("\r\x1b[2A\x1b[JCOM12| ID check ok.\nCOM3 ", 0), 0u) << after;
  EXPECT_TRUE(Contains(after, "COM12 failed: Check processor ID\n")) << after;
  const std::string wipe = "\r\x1b[2A\x1b[J";
  // A copy, because the wipe is cut from its front: the sequence takes no room on the screen and
  // must not count towards the width.
  for (std::string line : Lines(out.str())) {
    if (line.rfind(wipe, 0) == 0) line.erase(0, wipe.size());
    // A row as wide as the terminal could wrap onto a second line. Moving up by the number of rows
    // would then stop short and leave old rows standing.
    EXPECT_LT(line.size(), 40u) << line;
  }
}


TEST(PortsDisplay, NoCursorControlOnADumbTerminalWithNoColorOrElsewhere) {
  // `term` and `noColor` stand for the values of TERM and NO_COLOR, with nullptr for a variable
  // that is not set. They are passed in as arguments, so the test does not touch its own
  // environment.
  struct Case {
    const char* name;
    bool terminal;
    const char* term;
    const char* noColor;
    bool inPlace;
  };
  const Case cases[] = {{"an ordinary terminal", true, "xterm", nullptr, true},
                        {"TERM=dumb", true, "dumb", nullptr, false},
                        {"NO_COLOR", true, "xterm", "1", false},
                        {"not a terminal", false, "xterm", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err;
    {
      // RedrawsInPlace makes the choice and the display only follows it, so this tests the two
      // together, as a caller would use them.
      PortsDisplay display({out, err, RedrawsInPlace(c.terminal, c.term, c.noColor), 80}, {"COM3", "COM4"});
      display.State(0, "running");
      display.Log(0, "Write to flash memory...\r\n");
      for (int position = 0; position <= 100; position += 10) {
        display.Progress(0, position);
        // Port 1 runs at half the pace, up to 50. Both ports thus change in turns, which makes the
        // rows redraw often in place and gives separate lines elsewhere.
        display.Progress(1, position / 2);
      }
      display.Note(1, "vintrax: KVBOOT_Program() -> 0 success");
      display.Ended(0, "success");
      display.Ended(1, "failed: Write to flash memory");
      display.Finish();
    }
    const std::string all = out.str() + err.str();
    EXPECT_EQ(all.find('\x1b') != std::string::npos, c.inPlace) << all;
    // The log texts sent above end in "\r\n", so this also shows that their '\r' is taken off and
    // not passed on.
    EXPECT_EQ(all.find('\r') != std::string::npos, c.inPlace) << all;
    // The progress line and the rows exclude each other: a terminal that redraws in place shows
    // the percentage in its row alone.
    EXPECT_EQ(Contains(out.str(), "COM3| progress: 50%\n"), !c.inPlace) << out.str();
  }
}

TEST(PortsDisplay, WhatAChildSendsCannotMoveTheCursor) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "in place" : "as lines");
    std::ostringstream out, err;
    {
      PortsDisplay display({out, err, terminal, 80}, {"COM3"});
      // The escape sequence would clear a terminal's screen. It sits in the middle of a line, and
      // the text around it must stay readable.
      display.Log(0, "Boot connection successfully established on COM3:\r\nBoot monitor \x1b[2JV1\r\n");
      display.State(0, "Step \x1b[2J");
      display.Log(0, "\x1b[31mred\r\n");
      display.Note(0, "vintrax: \x1b[H\x07");
      // A '\r' at the end of a note is a line end and is dropped, whereas control characters
      // elsewhere are shown escaped; the last expectation below has no \x0D in it.
      display.Note(0, "a Windows line end\r");
      display.Box(0, "ERROR\x1b", "An error\x1b[2J");
      display.Ended(0, "failed: \x1b[2J");
      display.Finish();
    }
    // A copy from which the display's own wipes can be taken out. Each is 8 bytes long: one for
    // the '\r', four for the move up and three for the clearing. With a single port the move is
    // one line.
    std::string shown = out.str();
    // The rows' own wipes are the only sequences.
    for (std::size_t at; (at = shown.find("\r\x1b[1A\x1b[J")) != std::string::npos;) shown.erase(at, 8);
    for (const std::string& text : {shown, err.str()}) {
      // The cast matters where char is signed: a byte from 0x80 up would be negative there, count
      // as less than 0x20 and fail the test although it is no control character.
      for (const char c : text) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << text;
    }
    EXPECT_TRUE(Contains(shown, "COM3| Boot monitor \\x1B[2JV1\n")) << shown;
    EXPECT_TRUE(Contains(shown, "COM3| \\x1B[31mred\n"));
    EXPECT_TRUE(Contains(shown, "COM3| ERROR\\x1B: An error\\x1B[2J\n"));
    // The words of State and Ended appear in a row only, so there is nothing to look for when the
    // display prints lines.
    if (terminal) {
      EXPECT_TRUE(Contains(shown, "COM3 failed: \\x1B[2J\n")) << "the row's words";
    }
    EXPECT_EQ(err.str(), "COM3| vintrax: \\x1B[H\\x07\nCOM3| a Windows line end\n");
  }
}

TEST(PortsDisplay, TheRowsFitNarrowTerminals) {
  for (const int columns : {20, 24, 30, 40, 80}) {
    SCOPED_TRACE(columns);
    std::ostringstream out, err;
    PortsDisplay display({out, err, true, columns}, {"COM3", "COM12"});
    display.State(0, "Write to flash memory");
    display.Progress(0, 100);
    display.Progress(1, 42);
    display.Log(1, "Check processor ID...\r\n");
    const std::vector<std::string> lines = Lines(out.str());
    // The checks below count back from the end, where the two rows stand after the log line has
    // been drawn above them.
    ASSERT_GE(lines.size(), 2u);
    const std::string wipe = "\r\x1b[2A\x1b[J";
    for (std::string line : lines) {
      if (line.rfind(wipe, 0) == 0) line.erase(0, wipe.size());
      // A log line is told from a row by the "| " after its port; a row has a space and its bar
      // there. Log lines are not cut to the width.
      if (line.rfind("COM12| ", 0) == 0) continue;  // a log line above the rows
      EXPECT_LE(line.size(), static_cast<std::size_t>(columns - 1)) << line;
    }
    // The percentage stays in sight: the bar's body gives way first.
    EXPECT_TRUE(Contains(lines[lines.size() - 2], "] 100%")) << lines[lines.size() - 2];
    // The number is set to the right in three places, so "42" has one space more before it than
    // "100" and the percent signs line up.
    EXPECT_TRUE(Contains(lines[lines.size() - 1], "]  42%")) << lines[lines.size() - 1];
  }
  std::ostringstream out, err;
  PortsDisplay display({out, err, true, 20}, {"COM3", "COM12"});
  display.Progress(0, 100);
  // Of 20 columns 19 are used: 6 for the label, 2 for the brackets and 5 for the percentage leave
  // 6 for the bar, and no words fit. The wipe in front shows that rows were already drawn before
  // this first Progress. The row of COM3 is the last but one, as COM12's follows it.
  EXPECT_EQ(Lines(out.str()).end()[-2], "\r\x1b[2A\x1b[JCOM3  [######] 100%");
}

// The lines a display shows of one child's output, with standard output
// and standard error on one terminal; `tracker` takes the child's events.
std::vector<std::string> ShownOnOneTerminal(const std::vector<std::string>& child, const std::string& label,
                                            ChildTracker& tracker) {
  // One stream is passed as both output and error, so the result shows the order in which log
  // lines and notes were written, which two streams would hide.
  std::ostringstream terminal;
  PortsDisplay display({terminal, terminal, false, 80}, {label});
  // Feeds raw lines, as the splitter would give them. ShowChildOutput passes each to the tracker
  // and shows what is meant to be seen; index 0 is the only port.
  for (const std::string& line : child) ShowChildOutput(display, tracker, 0, line);
  display.Finish();
  return Lines(terminal.str());
}

TEST(PortsDisplay, AChildsNotesKeepTheirPlaceAmongItsLogLines) {
  // Header, step, outcome and end are for the parent alone and must leave no line. Text, notes and
  // box are shown, and lines that cannot be decoded are shown too, so that a crash message from
  // the child is not swallowed.
  const std::vector<std::string> child = {
      kEventsHeader,
      LogLine("Check processor ID...\r\n"),
      EventLine(StepFact(RunStep::CheckProcessorId)),
      "note\tvintrax: KVBOOT_IDcheck() -> -115 ERR_ID",
      LogLine("[ERROR] ID check failed!\r\n"),
      "note\tvintrax: KVBOOT_Reset() -> 0 success",
      EventLine(OutcomeEvent(FailedAt(RunStep::CheckProcessorId, LibraryCall::IdCheck, -115))),
      BoxEvent("ERROR", kErrorText),
      "Segmentation fault",      // no event: shown as it came
      "later\tan unknown kind",  // a kind this parent does not know: the same
      "note\tvintrax: KVBOOT_IDcheck failed with -115 (ERR_ID)",
      "end\t1",
  };
  ChildTracker tracker;
  EXPECT_EQ(ShownOnOneTerminal(child, "COM7", tracker), (std::vector<std::string>{
                                       "COM7| Check processor ID...",
                                       "COM7| vintrax: KVBOOT_IDcheck() -> -115 ERR_ID",
                                       "COM7| [ERROR] ID check failed!",
                                       "COM7| vintrax: KVBOOT_Reset() -> 0 success",
                                       "COM7| ERROR: An error occured!",
                                       "COM7|  See the log for more information.",
                                       "COM7| Segmentation fault",
                                       "COM7| later\\x09an unknown kind",
                                       "COM7| vintrax: KVBOOT_IDcheck failed with -115 (ERR_ID)",
                                   }));
  // Showing the output must also have fed the tracker: the lines it could not decode have not
  // disturbed the record. The child's "end\t1" and the exit status 1 agree, so there is no remark.
  PassRecord record;
  tracker.Finish(record, ChildExit{false, 1}, false);
  EXPECT_EQ(record.failedStep, RunStep::CheckProcessorId);
  EXPECT_TRUE(record.boxShown);
  EXPECT_EQ(record.remark, "");
}

TEST(Summary, ControlCharactersInARecordAreShownEscaped) {
  PassRecord odd = Record("COM3", PassResult::Failed, RunStep::WriteFlash, 0, 1000);
  odd.boxShown = true;
  odd.boxCaption = "ERROR";
  odd.boxText = "bell\x07";
  odd.remark = "the program said \x1b[2J";
  std::ostringstream out;
  WriteSummary(out, {odd});
  // The remark follows the box's text in parentheses, and both are escaped: each comes from
  // outside, as the child's or the program's words.
  EXPECT_TRUE(Contains(out.str(), "  Write to flash memory  ERROR: bell\\x07 (the program said \\x1B[2J)\n"))
      << out.str();
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
  EXPECT_EQ(out.str().find('\x07'), std::string::npos);
}

}  // namespace
}  // namespace vintrax::console

namespace vintrax::console {
namespace {

// --- a version with a line end, on several ports ---------------------------------------------

TEST(PortsDisplay, ABootLoadersVersionStaysOnItsLineWhateverItHolds) {
  // The device's version contains a line end. In the log text, the line ends after "COM3:" and
  // after "1.0" close lines, while the one after "VER" belongs to the version and must be shown as
  // \x0D\x0A. Otherwise "1.0" would stand on a line of its own, as if the run had logged it.
  const std::vector<std::string> child = {
      kEventsHeader,
      LogLine("Initialize boot connection...\r\n"),
      EventLine(StepFact(RunStep::InitializeBootConnection)),
      "note\tvintrax: KVBOOT_Init(port 3, baud 0, processor 3) -> 0 success",
      LogLine("Boot connection successfully established on COM3:\r\nBoot monitor VER\r\n1.0\r\n"),
      EventLine({EventKind::Version, "VER\r\n1.0", {}, MessageIcon::None, 0}),
      LogLine("Check processor ID...\r\n"),
  };
  ChildTracker tracker;
  EXPECT_EQ(ShownOnOneTerminal(child, "COM3", tracker), (std::vector<std::string>{
                                       "COM3| Initialize boot connection...",
                                       "COM3| vintrax: KVBOOT_Init(port 3, baud 0, processor 3) -> 0 success",
                                       "COM3| Boot connection successfully established on COM3:",
                                       "COM3| Boot monitor VER\\x0D\\x0A1.0",
                                       "COM3| Check processor ID...",
                                   }));
}

// --- the children --------------------------------------------------------------------------

// What a fake child did, seen after it has gone.
struct FakeLog {
  // One log is shared by all the fake children of a test, and they may be called from different
  // threads.
  std::mutex mutex;
  std::vector<std::vector<std::string>> starts;  // the arguments of every start
  // Counted per call and not per child, so asking the same child twice gives 2; the interrupt test
  // relies on that.
  int terminations = 0;
  int kills = 0;
};

// A child whose streams are scripted. With `blocks` its standard output
// waits after `output` until it is asked to end (Terminate or Kill), then
// gives `afterEnd`; `onBlock` runs once, when it starts to wait.
class FakeChild final : public ChildHandle {
 public:
  // `exit` is what Poll reports once both streams are read to their end, unless Kill was called.
  // The log is held by reference and must outlive the child.
  FakeChild(FakeLog& log, std::string output, std::string errors, ChildExit exit, bool blocks = false,
            std::string afterEnd = {}, std::function<void()> onBlock = {})
      : log_(log), output_(std::move(output)), errors_(std::move(errors)), exit_(exit), blocks_(blocks),
        afterEnd_(std::move(afterEnd)), onBlock_(std::move(onBlock)) {}

  std::size_t ReadOutput(char* buffer, std::size_t size) override {
    std::unique_lock lock(mutex_);
    // The wait starts only when all of `output` has been handed out, so the reader has seen the
    // scripted beginning before the hook runs.
    if (outputAt_ == output_.size() && blocks_) {
      if (onBlock_) {
        // Moved out and cleared first, so that it cannot run twice. The lock is released around
        // the call because the hook may lead to Terminate or Kill, which take the same mutex.
        auto hook = std::move(onBlock_);
        onBlock_ = nullptr;
        lock.unlock();
        hook();
        lock.lock();
      }
      // Bounded, so that a loop that never asks fails its test instead of hanging it.
      asked_.wait_for(lock, std::chrono::seconds(20), [this] { return endAsked_; });
      // Added to the text not yet read, so the same Piece call goes on from the old position.
      // Clearing `blocks_` makes the next end of the text a real one.
      output_ += afterEnd_;
      blocks_ = false;
    }
    return Piece(output_, outputAt_, buffer, size, outputDone_);
  }
  // The error stream does not wait, also for a child that blocks, so the two streams may end at
  // very different times.
  std::size_t ReadErrors(char* buffer, std::size_t size) override {
    std::lock_guard lock(mutex_);
    return Piece(errors_, errorsAt_, buffer, size, errorsDone_);
  }
  // No exit is known until both readers have had their empty read, as with a process whose pipes
  // close before it is waited for. A killed child reports signal 9 in place of its scripted exit.
  std::optional<ChildExit> Poll() override {
    std::lock_guard lock(mutex_);
    if (!outputDone_ || !errorsDone_) return std::nullopt;
    return killed_ ? ChildExit{true, 9} : exit_;
  }
  void Terminate() override {
    Ask([this] { ++log_.terminations; });
  }
  void Kill() override {
    Ask([this] {
      ++log_.kills;
      killed_ = true;
    });
  }

 private:
  // Seven bytes at most, so that lines arrive in pieces.
  static std::size_t Piece(const std::string& text, std::size_t& at, char* buffer, std::size_t size, bool& done) {
    // The smallest of the buffer's room, the text left and 7. "end\t1\n" with its 6 bytes may come
    // in one read, while the header and most log lines take several.
    const std::size_t n = std::min({size, text.size() - at, std::size_t{7}});
    std::copy_n(text.data() + at, n, buffer);
    at += n;
    // The end is marked by the read that returns 0 and not by the one that gives the last byte:
    // Poll must not report an exit while the reader still has a read to make.
    if (n == 0) done = true;
    return n;
  }
  // Common to both requests: the note is made under the log's lock, then the waiting read is woken
  // under the child's. The first lock is released before the second is taken, so they are never
  // held together here.
  void Ask(const std::function<void()>& note) {
    {
      std::lock_guard logLock(log_.mutex);
      note();
    }
    std::lock_guard lock(mutex_);
    // Set before the notify and under the mutex that the wait uses, so a request that comes before
    // the read starts to wait is not lost: the wait then ends at once.
    endAsked_ = true;
    asked_.notify_all();
  }

  FakeLog& log_;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::string output_, errors_;
  std::size_t outputAt_ = 0, errorsAt_ = 0;
  bool outputDone_ = false, errorsDone_ = false;
  ChildExit exit_;
  bool blocks_;
  std::string afterEnd_;
  std::function<void()> onBlock_;
  bool endAsked_ = false;
  bool killed_ = false;
};

// Ends each line, the last one too, so the splitter hands them all on. A test that wants a cut-off
// line has to build its stream by hand.
std::string Stream(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(PortChild, QueuesWholeLinesOfBothStreamsThenTheirEndsAndLearnsTheExit) {
  FakeLog log;
  ChildQueue queue;
  // The last line of the output has no end: a child that died in it.
  const std::string stream = std::string(kEventsHeader) + "\nlog\tA%0D%0A\nend\t0\nbox\tno";
  // 4 is the index that must come back in each queued line; the parent uses it to tell whose line
  // it is. The child's error stream is a plain line, not an event.
  PortChild child(4, std::make_unique<FakeChild>(log, stream, "oops\n", ChildExit{false, 0}), queue);
  std::vector<std::string> output, errors;
  int ends = 0;
  // Each of the two streams reports its own end, and the order between them is open. The lines are
  // collected by stream because only the order within one stream is fixed.
  while (ends < 2) {
    for (const ChildLine& line : queue.Take(std::chrono::milliseconds(1000))) {
      EXPECT_EQ(line.port, 4u);
      EXPECT_FALSE(child.Ended()) << "not before both ends came through the queue";
      if (line.ended) {
        ++ends;
        // The child learns that a stream has ended when the consumer passes the mark back, not
        // when its reader stops. So Ended() cannot turn true while lines of that child still wait
        // in the queue.
        child.StreamEnded(line);
        continue;
      }
      (line.errors ? errors : output).push_back(line.text);
    }
  }
  // The cut-off "box\tno" is not among the lines: a reader drops what has no line end when its
  // stream ends.
  EXPECT_EQ(output, (std::vector<std::string>{kEventsHeader, "log\tA%0D%0A", "end\t0"}));
  EXPECT_EQ(errors, (std::vector<std::string>{"oops"}));
  EXPECT_TRUE(child.Ended());
  ASSERT_TRUE(child.Exit());
  EXPECT_TRUE(child.Exit()->Succeeded());
  EXPECT_NE(child.LastOutput(), ChildClock::time_point{});
  child.Terminate();  // it has ended: nothing is asked of it
  EXPECT_EQ(log.terminations, 0);
}

TEST(PortChild, OneThatHasNotEndedIsKilledWhenItGoes) {
  FakeLog log;
  ChildQueue queue;
  {
    // The fake blocks after its header and would wait for up to 20 seconds. Leaving the scope has
    // to kill it, as nobody calls Terminate.
    PortChild child(
        0, std::make_unique<FakeChild>(log, std::string(kEventsHeader) + "\n", "", ChildExit{false, 0}, true), queue);
  }
  EXPECT_EQ(log.kills, 1);
  // The readers put the end marks into the queue, so an end of the output found here means that
  // the destructor let them finish. A wait of 0 is enough, because they are done by now.
  bool outputEnded = false;
  for (const ChildLine& line : queue.Take(std::chrono::milliseconds(0))) outputEnded |= line.ended && !line.errors;
  EXPECT_TRUE(outputEnded) << "its readers ran to the end of its streams";
}

// --- the loop over the children ------------------------------------------------------------

std::vector<std::string> ChildRun(const std::vector<std::string>& ending, std::size_t texts = 16) {
  // A child's full output from header to ending. By default it got through the whole run of 16
  // texts; a smaller number gives one that stopped earlier.
  return RunLines(texts) + ending;
}

class Ports : public ::testing::Test {
 protected:
  // Starts the next scripted child, or fails to start when none is left.
  ChildStarter Starter(std::vector<std::function<std::unique_ptr<ChildHandle>()>> children) {
    // Shared, so that copies of the starter take from one list and no child is started twice.
    auto queue = std::make_shared<std::deque<std::function<std::unique_ptr<ChildHandle>()>>>(children.begin(),
                                                                                              children.end());
    return [this, queue](const std::vector<std::string>& arguments, std::string& error) -> std::unique_ptr<ChildHandle> {
      {
        std::lock_guard lock(log_.mutex);
        // Noted before it is known whether the start succeeds, so a failed start is counted with
        // its arguments too; the first test expects three starts of which one failed.
        log_.starts.push_back(arguments);
      }
      // An empty function in the list stands for a start that fails. It is taken off the list, so
      // the next start gets the child after it.
      if (queue->empty() || !queue->front()) {
        if (!queue->empty()) queue->pop_front();
        error = "no such program";
        return nullptr;
      }
      auto make = queue->front();
      queue->pop_front();
      // The child is made at the moment of its start and not when the list is written, as a real
      // process would be.
      return make();
    };
  }
  std::vector<PortTarget> Targets(std::initializer_list<int> numbers) {
    std::vector<PortTarget> targets;
    // For example 12 gives the label "COM12" and the device "/dev/port12". The last member, the
    // options of that port alone, starts empty.
    for (const int n : numbers) targets.push_back({n, "COM" + std::to_string(n), "/dev/port" + std::to_string(n), {}});
    return targets;
  }
  // What all ports of a pass share. RunOnPorts is expected to copy it into each record and add the
  // port, the device and the result.
  PassRecord Base() {
    PassRecord base;
    base.operation = PassOperation::Program;
    base.file = "fw.mot";
    base.processor = "M16P";
    return base;
  }

  InterruptCatcher catcher_;  // a fresh count of the user's requests
  FakeLog log_;
  std::ostringstream out_, err_;
};

TEST_F(Ports, EachPortsChildIsShownAndJudgedFromItsOwnOutcome) {
  const std::string ok = EventLine(OutcomeEvent(Succeeded()));
  const std::string idFailed = EventLine(OutcomeEvent(FailedAt(RunStep::CheckProcessorId, LibraryCall::IdCheck, -115)));
  std::vector<PortTarget> ports = Targets({3, 12, 7});
  // One port alone gets options of its own, so that the test can see they reach its child and no
  // other.
  ports[1].arguments = {"--trace", "t-COM12.txt"};
  const std::vector<PassRecord> records = RunOnPorts(
      ports, {"program", "fw.mot"}, Base(), {out_, err_, false, 80},
      Starter({[&] {
                 return std::make_unique<FakeChild>(
                     log_, Stream(ChildRun({ok, BoxEvent("Success", "Flash memory successfully written."), "end\t0"})),
                     "", ChildExit{false, 0});
               },
               [&] {
                 return std::make_unique<FakeChild>(
                     log_,
                     Stream(ChildRun({LogLine("[ERROR] ID check failed!\r\n"), idFailed, BoxEvent("ERROR", kErrorText),
                                      "note\tvintrax: KVBOOT_IDcheck failed with -115 (ERR_ID)", "end\t1"},
                                     6)),
                     "", ChildExit{false, 1});
               },
               nullptr}));
  // The records follow the order of the ports and not that of the children's ends, and a port
  // whose child never started has one too.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].port, "COM3");
  EXPECT_EQ(records[0].result, PassResult::Success);
  EXPECT_EQ(records[0].status, 0);
  EXPECT_EQ(records[0].bootVersion, "VER.1.00");
  EXPECT_EQ(records[0].programLength, 18212);
  EXPECT_EQ(records[1].port, "COM12");
  EXPECT_EQ(records[1].device, "/dev/port12");
  EXPECT_EQ(records[1].result, PassResult::Failed);
  EXPECT_EQ(records[1].failedStep, RunStep::CheckProcessorId);
  EXPECT_EQ(records[1].failedCall, LibraryCall::IdCheck);
  EXPECT_EQ(records[1].status, -115);
  EXPECT_EQ(records[1].remark, "");
  EXPECT_EQ(records[2].result, PassResult::Failed);
  // Built from the starter's error text. That port has no child output to judge, so this remark is
  // all its record can explain.
  EXPECT_EQ(records[2].remark, "the pass could not be started: no such program");
  for (const PassRecord& record : records) EXPECT_EQ(record.file, "fw.mot");
  // The record of the several-port pass names the failed call and its status.
  std::ostringstream json;
  WriteJsonRecords(json, records);
  EXPECT_TRUE(Contains(json.str(), "\"port\": \"COM12\"")) << json.str();
  EXPECT_TRUE(Contains(json.str(), "\"failed_step\": \"Check processor ID\", \"failed_call\": \"KVBOOT_IDcheck\", "
                                   "\"status\": -115, \"status_name\": \"ERR_ID\""))
      << json.str();
  // Each child got the command, its port and its own options.
  ASSERT_EQ(log_.starts.size(), 3u);
  // Each child is told the device its port stands for here.
  EXPECT_EQ(log_.starts[0], (std::vector<std::string>{"--port-device", "3=/dev/port3", "program", "fw.mot", "--port",
                                                      "3", "--child-events"}));
  // The port's own options stand last, behind everything RunOnPorts adds itself.
  EXPECT_EQ(log_.starts[1], (std::vector<std::string>{"--port-device", "12=/dev/port12", "program", "fw.mot", "--port",
                                                      "12", "--child-events", "--trace",
                                                      "t-COM12.txt"}));
  // Every port's lines with its port in front, the notes on standard error.
  EXPECT_TRUE(Contains(out_.str(), "COM3| Success: Flash memory successfully written.\n")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "COM12| [ERROR] ID check failed!\n")) << out_.str();
  // The failed start is told first, although its port is the last of the three: children are all
  // started before the output of any is shown.
  EXPECT_EQ(err_.str(), "COM7| vintrax: the pass could not be started: no such program\n"
                        "COM12| vintrax: KVBOOT_IDcheck failed with -115 (ERR_ID)\n");
  EXPECT_EQ(log_.terminations, 0);
  EXPECT_EQ(log_.kills, 0);
}

TEST_F(Ports, TheUsersInterruptAsksEveryUnfinishedChildToStopOnce) {
  // The child's program call fails with -1 when it is stopped. Without its "interrupted" line this
  // would read as an ordinary write error.
  const std::string stopped = EventLine(OutcomeEvent(FailedAt(RunStep::WriteFlash, LibraryCall::Program, -1)));
  const std::vector<PassRecord> records = RunOnPorts(
      Targets({5}), {"program", "fw.mot"}, Base(), {out_, err_, false, 80}, Starter({[&] {
        // The child gives its first 12 texts, then raises the interrupt from inside its own read
        // and waits. Only a Terminate from the loop lets it send the error, the outcome and the
        // box, so the test fails if the signal does not lead to that request.
        return std::make_unique<FakeChild>(
            log_, Stream(RunLines(12)), "", ChildExit{false, 1}, true,
            Stream({LogLine("[ERROR] Could not write to flash memory!\r\n"), stopped, BoxEvent("ERROR", kErrorText),
                    "interrupted", "end\t1"}),
            [] { raise(SIGINT); });
      }}));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].result, PassResult::Interrupted);
  EXPECT_EQ(records[0].failedStep, RunStep::WriteFlash);
  // Known because the child was given time to finish its report; a child killed at once would have
  // left a step but no call.
  EXPECT_EQ(records[0].failedCall, LibraryCall::Program);
  EXPECT_EQ(log_.terminations, 1) << "asked once: it ended within its grace";
  EXPECT_EQ(log_.kills, 0);
  EXPECT_TRUE(Contains(out_.str(), "COM5| ERROR: An error occured!\n")) << out_.str();
}

}  // namespace
}  // namespace vintrax::console

namespace vintrax::console {
namespace {

// One bar for one port and for every port's row: a row is its port, the
// console's bar in the room left beside it, and its words.
TEST(PortsDisplay, ARowsBarIsTheConsolesProgressBar) {
  for (const int columns : {20, 30, 40, 80}) {
    for (const int position : {0, 37, 100}) {
      SCOPED_TRACE(std::to_string(columns) + " columns, " + std::to_string(position) + "%");
      std::ostringstream out, err;
      PortsDisplay display({out, err, true, columns}, {"COM3"});
      display.State(0, "Erase");
      display.Progress(0, position);
      // The label and its space take 5 columns and one is kept free, so the bar is given columns -
      // 6: 14 of a width of 20. The words follow after two spaces and are not counted in the bar's
      // room.
      std::string expected = "COM3 " + ProgressBar(position, columns - 1 - 5, kWidestRowBarBody) + "  Erase";
      // Cuts the words where the row ends. The min keeps resize from lengthening a short row,
      // which would add nul characters to the expected text.
      expected.resize(std::min(expected.size(), static_cast<std::size_t>(columns - 1)));
      EXPECT_EQ(Lines(out.str()).back(), "\r\x1b[1A\x1b[J" + expected);
    }
  }
  // On a line of its own the same bar takes the terminal's width, its body up to 40.
  EXPECT_EQ(ProgressBar(37, 80), ProgressBar(37, 79, kWidestBarBody));
  // At 40 columns the limit decides and not the room: the body stays at 20 characters. 37% of 20
  // is 7.4, which is drawn as 7.
  EXPECT_EQ(ProgressBar(37, 40, kWidestRowBarBody), "[#######.............]  37%");
}

}  // namespace
}  // namespace vintrax::console
