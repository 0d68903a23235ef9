// The parts of a several-port pass that need no device: the children's
// event lines, what the parent makes of a child's output and end (also of a
// child that dies in the middle of a line or claims a success it did not
// finish), the record kept from the run's facts, the JSON writer, the summary
// table and the per-port display.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_protocol.h"
#include "display_mode.h"
#include "multi_port.h"
#include "pass_record.h"

namespace vintrax::console {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string kErrorText = "An error occured!\n See the log for more information.";

// The texts a whole programming run logs, as the run writes them, each with
// the fact the run tells right after it, if any.
struct RunText {
  std::string text;
  std::optional<ChildEvent> fact;
};
ChildEvent StepFact(RunStep step) { return {EventKind::Step, StepName(step), {}, MessageIcon::None, 0}; }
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
  switch (fact.kind) {
    case EventKind::Step: recorder.StepStarted(fact.text); break;
    case EventKind::Version: recorder.BootVersion(fact.text); break;
    case EventKind::Length: recorder.ProgramLength(fact.number); break;
    default: break;
  }
}

// --- the event lines ----------------------------------------------------------------------

TEST(ChildProtocol, EveryEventComesBackAsItWasSentWhateverItsTextHolds) {
  const std::string awkward[] = {"",
                                 "plain",
                                 "Check processor ID...\r\n",
                                 kErrorText,
                                 "100% done\tand a tab",
                                 std::string("nul \0 and DEL \x7F", 15),
                                 "%0A is no line end",
                                 "\xC3\xBC and a stray \xFF byte"};
  for (const std::string& text : awkward) {
    const ChildEvent events[] = {{EventKind::Log, text, {}, MessageIcon::None, 0},
                                 {EventKind::Note, text, {}, MessageIcon::None, 0},
                                 {EventKind::Box, text, text + "!", MessageIcon::Error, 0},
                                 {EventKind::Box, text, "Success", MessageIcon::None, 0},
                                 {EventKind::Step, text, {}, MessageIcon::None, 0},
                                 {EventKind::Version, text, {}, MessageIcon::None, 0},
                                 {EventKind::Interrupted, {}, {}, MessageIcon::None, 0}};
    for (ChildEvent sent : events) {
      if (sent.kind == EventKind::Interrupted) sent.text.clear();
      const std::string line = EncodeEvent(sent);
      ASSERT_EQ(line.back(), '\n');
      EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per event";
      EXPECT_EQ(line.find('\r'), std::string::npos);
      const std::optional<ChildEvent> got = DecodeEvent(line.substr(0, line.size() - 1));
      ASSERT_TRUE(got) << line;
      EXPECT_EQ(got->kind, sent.kind);
      EXPECT_EQ(got->text, sent.text);
      EXPECT_EQ(got->caption, sent.caption);
      EXPECT_EQ(got->icon, sent.icon);
    }
  }
  for (const int number : {0, 1, 57, 100}) {
    const std::string line = EncodeEvent({EventKind::Progress, {}, {}, MessageIcon::None, number});
    const auto got = DecodeEvent(line.substr(0, line.size() - 1));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, EventKind::Progress);
    EXPECT_EQ(got->number, number);
  }
  for (const int length : {0, 18212, 1 << 20}) {
    const std::string line = EncodeEvent({EventKind::Length, {}, {}, MessageIcon::None, length});
    const auto got = DecodeEvent(line.substr(0, line.size() - 1));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, EventKind::Length);
    EXPECT_EQ(got->number, length);
  }
  for (const int code : {0, 1, 2, 3}) {
    const auto got = DecodeEvent("end\t" + std::to_string(code) + "\r");  // a Windows line end is allowed
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, EventKind::End);
    EXPECT_EQ(got->number, code);
  }
}

TEST(ChildProtocol, LinesThatAreNoWellFormedEventAreRefused) {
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
                           "version\tone\ttwo",
                           "box\tnone\tSuccess",
                           "box\twarning\tSuccess\tFlash memory successfully written.",
                           "end\t",
                           "end\tzero",
                           "LOG\tupper case",
                           "note",
                           "note\tone\ttwo",
                           "note\traw \x1b escape",
                           "vintrax-events 1",
                           "Success: Flash memory successfully written."};
  for (const char* line : refused) EXPECT_FALSE(DecodeEvent(line)) << line;
}

TEST(ChildProtocol, TheSplitterGivesWholeLinesOnlyHoweverTheBytesArrive) {
  const std::string stream = "vintrax-events 1\nlog\tA%0D%0A\nprogress\t5\nend\t0\nbox\tnone\tSucc";
  const std::vector<std::string> expected = {"vintrax-events 1", "log\tA%0D%0A", "progress\t5", "end\t0"};
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      splitter.Add(stream.data() + at, std::min(piece, stream.size() - at), lines);
    }
    EXPECT_EQ(lines, expected) << "pieces of " << piece;
    EXPECT_TRUE(splitter.Pending()) << "the unfinished last line waits";
  }
  // A line beyond the limit is dropped whole; the next one counts again.
  LineSplitter splitter;
  std::vector<std::string> lines;
  const std::string huge(LineSplitter::kMaxLine + 10, 'x');
  splitter.Add(huge.data(), huge.size(), lines);
  splitter.Add("\nend\t1\n", 7, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"end\t1"}));
  EXPECT_FALSE(splitter.Pending());
}

TEST(ChildProtocol, TheChildsOwnerSendsTheHeaderThenEveryReport) {
  std::ostringstream out;
  {
    EventOwner owner(out);
    owner.AppendLog("Erase flash memory...\r\n");
    owner.Note("vintrax: KVBOOT_Erase() -> 0 success\t100%");
    owner.SetProgress(0);
    owner.SetProgress(0);  // unchanged: not sent again
    owner.SetProgress(140);
    owner.ShowMessage(kErrorText, "ERROR", MessageIcon::Error);
    owner.End(1);
  }
  EXPECT_EQ(Lines(out.str()), (std::vector<std::string>{
                                  "vintrax-events 1",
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
  const std::string line = EncodeEvent({EventKind::Log, text, {}, MessageIcon::None, 0});
  return line.substr(0, line.size() - 1);
}
std::string BoxEvent(const std::string& caption, const std::string& text) {
  const std::string line =
      EncodeEvent({EventKind::Box, text, caption, caption == "Success" ? MessageIcon::None : MessageIcon::Error, 0});
  return line.substr(0, line.size() - 1);
}

std::string EventLine(const ChildEvent& event) {
  const std::string line = EncodeEvent(event);
  return line.substr(0, line.size() - 1);
}

std::vector<std::string> RunLines(std::size_t texts) {
  std::vector<std::string> lines = {"vintrax-events 1"};
  for (std::size_t i = 0; i < texts && i < kRunTexts.size(); ++i) {
    lines.push_back(LogLine(kRunTexts[i].text));
    if (kRunTexts[i].fact) lines.push_back(EventLine(*kRunTexts[i].fact));
  }
  return lines;
}

std::vector<std::string> operator+(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

struct TrackerCase {
  const char* name;
  std::vector<std::string> output;  // the child's output
  std::optional<ChildExit> exit;
  bool interrupted;
  PassResult result;
  const char* failedStep;
  bool boxShown;
  const char* remark;  // a part of the remark, or "" for none
};

const ChildExit kExited0{false, 0};
const ChildExit kExited1{false, 1};
const ChildExit kKilled{true, 9};
const ChildExit kTerminated{true, 15};

TEST(ChildTracker, OnlyTheSuccessBoxTheChildsExitCodeZeroAndItsExitWithZeroMakeASuccess) {
  const std::string success = BoxEvent("Success", "Flash memory successfully written.");
  const std::string error = BoxEvent("ERROR", kErrorText);
  const TrackerCase cases[] = {
      {"a whole pass", RunLines(16) + std::vector<std::string>{success, "end\t0"}, kExited0, false,
       PassResult::Success, "", true, ""},
      {"success box, then killed before its exit code", RunLines(16) + std::vector<std::string>{success}, kKilled,
       false, PassResult::Failed, "Close boot connection and reset device", true, "signal 9"},
      {"success box and exit code 0, but the process ended by a signal",
       RunLines(16) + std::vector<std::string>{success, "end\t0"}, kKilled, false, PassResult::Failed,
       "Close boot connection and reset device", true, "signal 9"},
      {"success box, but the child's own code is 1", RunLines(16) + std::vector<std::string>{success, "end\t1"},
       kExited1, false, PassResult::Failed, "Close boot connection and reset device", true, "ended with 1"},
      {"success box and exit code 0 but exit status 1", RunLines(16) + std::vector<std::string>{success, "end\t0"},
       kExited1, false, PassResult::Failed, "Close boot connection and reset device", true, "status 1"},
      {"no success box, yet exit 0", RunLines(16) + std::vector<std::string>{"end\t0"}, kExited0, false,
       PassResult::Failed, "Close boot connection and reset device", false, "no closing box"},
      {"a success box without the header is not believed",
       std::vector<std::string>{LogLine("Write to flash memory...\r\n"), success, "end\t0"}, kExited0, false,
       PassResult::Failed, "", false, "no report of the pass"},
      {"the erase fails", RunLines(11) + std::vector<std::string>{LogLine("[ERROR] Could not erase flash memory!\r\n"),
                                                                  error, "end\t1"},
       kExited1, false, PassResult::Failed, "Erase flash memory", true, ""},
      {"the ID check fails", RunLines(6) + std::vector<std::string>{LogLine("[ERROR] ID check failed!\r\n"), error,
                                                                    "end\t1"},
       kExited1, false, PassResult::Failed, "Check processor ID", true, ""},
      {"dies during the write", RunLines(12), kKilled, false, PassResult::Failed, "Write to flash memory", false,
       "no closing box"},
      {"garbage between the events changes nothing",
       RunLines(12) + std::vector<std::string>{"Segmentation fault", "box\tnone", success, "end\t0"}, kExited0, false,
       PassResult::Success, "", true, ""},
      {"interrupted during the write", RunLines(12), kTerminated, true, PassResult::Interrupted,
       "Write to flash memory", false, ""},
      {"interrupted after its error box: the failure stands",
       RunLines(6) + std::vector<std::string>{LogLine("[ERROR] ID check failed!\r\n"), error}, kTerminated, true,
       PassResult::Failed, "Check processor ID", true, "signal 15"},
      {"stopped by the interrupt: its error box is the stopped pass's",
       RunLines(12) + std::vector<std::string>{LogLine("[ERROR] Could not write to flash memory!\r\n"), error,
                                               "interrupted", "end\t1"},
       kExited1, true, PassResult::Interrupted, "Write to flash memory", true, ""},
      {"its end unknown", RunLines(16) + std::vector<std::string>{success, "end\t0"}, std::nullopt, false,
       PassResult::Failed, "Close boot connection and reset device", true, "could not be learnt"},
      {"nothing at all", {}, kExited1, false, PassResult::Failed, "", false, "no report of the pass"},
  };
  for (const TrackerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChildTracker tracker;
    for (const std::string& line : c.output) {
      ChildEvent event;
      tracker.Take(line, event);
    }
    PassRecord record;
    tracker.Finish(record, c.exit, c.interrupted);
    EXPECT_EQ(ResultName(record.result), std::string(ResultName(c.result)));
    EXPECT_EQ(record.failedStep, c.failedStep);
    EXPECT_EQ(record.boxShown, c.boxShown);
    if (std::string(c.remark).empty()) {
      EXPECT_EQ(record.remark, "");
    } else {
      EXPECT_TRUE(Contains(record.remark, c.remark)) << record.remark;
    }
  }
}

TEST(ChildTracker, AChildThatDiesInTheMiddleOfALineLeavesNothingHalfRead) {
  // The bytes as they came, the last line cut off by the child's death.
  std::string stream;
  for (const std::string& line : RunLines(12)) stream += line + "\n";
  stream += BoxEvent("Success", "Flash memory successfully written.").substr(0, 20);
  LineSplitter splitter;
  std::vector<std::string> lines;
  splitter.Add(stream.data(), stream.size(), lines);
  ChildTracker tracker;
  for (const std::string& line : lines) {
    ChildEvent event;
    EXPECT_NE(tracker.Take(line, event), ChildTracker::Taken::NotAnEvent) << line;
  }
  PassRecord record;
  tracker.Finish(record, kKilled, false);
  EXPECT_EQ(record.result, PassResult::Failed);
  EXPECT_FALSE(record.boxShown);
  EXPECT_EQ(record.failedStep, "Write to flash memory");
}

// --- the record kept from the run's facts ---------------------------------------------------

TEST(PassRecorder, KeepsTheStepTheVersionAndTheLengthTheRunTells) {
  struct Case {
    std::size_t texts;  // how many of kRunTexts have been logged
    const char* step;
    std::optional<std::string> version;
    std::optional<long long> length;
  };
  const Case cases[] = {
      {0, "", std::nullopt, std::nullopt},
      {1, "Try to open device", std::nullopt, std::nullopt},
      {3, "Try to open boot connection", std::nullopt, std::nullopt},
      {4, "Initialize boot connection", std::nullopt, std::nullopt},
      {5, "Initialize boot connection", "VER.1.00", std::nullopt},
      {6, "Check processor ID", "VER.1.00", std::nullopt},
      {9, "Loading file", "VER.1.00", std::nullopt},
      {10, "Loading file", "VER.1.00", 18212},
      {11, "Erase flash memory", "VER.1.00", 18212},
      {12, "Write to flash memory", "VER.1.00", 18212},
      {13, "Verify flash memory", "VER.1.00", 18212},
      {16, "Close boot connection and reset device", "VER.1.00", 18212},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts);
    PassRecorder recorder;
    for (std::size_t i = 0; i < c.texts; ++i) {
      if (kRunTexts[i].fact) Tell(recorder, *kRunTexts[i].fact);
    }
    PassRecord record;
    record.result = PassResult::Failed;
    recorder.Fill(record);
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
  EXPECT_EQ(record.bootVersion, "");
  EXPECT_EQ(record.programLength, std::nullopt);

  recorder.BootVersion("V\"2\x01");
  recorder.ProgramLength(0);
  record.result = PassResult::Success;
  recorder.Box("Success", "Flash memory successfully written.");
  recorder.Fill(record);
  EXPECT_EQ(record.bootVersion, "V\"2\\x01") << "kept as the console shows it";
  EXPECT_EQ(record.programLength, 0);
  EXPECT_EQ(record.failedStep, "") << "a success has no failed step";
  EXPECT_TRUE(recorder.SuccessBox());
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

PassRecord Record(const std::string& port, PassResult result, const std::string& step, long long startMs,
                  long long endMs) {
  PassRecord record;
  record.operation = "program";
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
  PassRecord done = Record("COM3", PassResult::Success, "", 1709251199999, 1709251214250);
  done.programLength = 18212;
  done.bootVersion = "VER.1.00";
  done.boxShown = true;
  done.boxCaption = "Success";
  done.boxText = "Flash memory successfully written.";
  PassRecord dead = Record("COM4", PassResult::Failed, "Write to flash memory", 1709251199999, 1709251201000);
  dead.remark = "no closing box: the program was ended by signal 9 (Killed)";
  dead.pacing = "fast";
  std::ostringstream out;
  WriteJsonRecords(out, {done, dead});
  EXPECT_EQ(out.str(),
            "[\n"
            "  {\"port\": \"COM3\", \"device\": \"/dev/COM3\", \"operation\": \"program\", \"file\": \"fw \\\"1\\\".mot\", "
            "\"program_length\": 18212, \"processor\": \"M16P\", \"pacing\": \"prescribed\", \"boot_version\": \"VER.1.00\", "
            "\"result\": \"success\", "
            "\"failed_step\": null, \"box_caption\": \"Success\", \"box_text\": \"Flash memory successfully written.\", "
            "\"remark\": null, \"start\": \"2024-02-29T23:59:59.999Z\", \"end\": \"2024-03-01T00:00:14.250Z\", "
            "\"duration_s\": 14.251},\n"
            "  {\"port\": \"COM4\", \"device\": \"/dev/COM4\", \"operation\": \"program\", \"file\": \"fw \\\"1\\\".mot\", "
            "\"program_length\": null, \"processor\": \"M16P\", \"pacing\": \"fast\", \"boot_version\": null, "
            "\"result\": \"failed\", "
            "\"failed_step\": \"Write to flash memory\", \"box_caption\": null, \"box_text\": null, "
            "\"remark\": \"no closing box: the program was ended by signal 9 (Killed)\", "
            "\"start\": \"2024-02-29T23:59:59.999Z\", \"end\": \"2024-03-01T00:00:01.000Z\", \"duration_s\": 1.001}\n"
            "]\n");
  std::ostringstream none;
  WriteJsonRecords(none, {});
  EXPECT_EQ(none.str(), "[\n]\n");
}

// --- the summary ---------------------------------------------------------------------------

TEST(Summary, NamesEveryPortsResultAndTheFailedOnes) {
  PassRecord good = Record("COM3", PassResult::Success, "", 0, 14250);
  good.boxShown = true;
  good.boxCaption = "Success";
  good.boxText = "Flash memory successfully written.";
  PassRecord rejected = Record("COM12", PassResult::Failed, "Check processor ID", 0, 1300);
  rejected.boxShown = true;
  rejected.boxCaption = "ERROR";
  rejected.boxText = kErrorText;
  PassRecord stopped = Record("COM5", PassResult::Interrupted, "Erase flash memory", 0, 3000);
  PassRecord dead = Record("COM6", PassResult::Failed, "", 0, 100);
  dead.remark = "no report of the pass: the program exited with status 127";

  std::ostringstream out;
  WriteSummary(out, {good, rejected, stopped, dead});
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
  WriteSummary(all, {good, good});
  EXPECT_EQ(Lines(all.str()).back(), "All 2 ports ended in the success box.");
}

// --- the display ---------------------------------------------------------------------------

TEST(PortsDisplay, ElsewhereEveryLineIsPrintedOnceWithItsPort) {
  std::ostringstream out, err;
  PortsDisplay display({out, err, false, 80}, {"COM3", "COM12"});
  display.Log(0, "File successfully loaded.\r\nProgram length: ");
  display.Log(1, "Check processor ID...\r\n");
  display.Log(0, "18212 Bytes\r\n");
  display.Progress(0, 12);
  display.Log(1, "[ERROR] ID check failed!\r\n");
  display.Box(1, "ERROR", kErrorText);
  display.Note(1, "vintrax: KVBOOT_IDcheck failed");
  display.Log(0, "Program length: ");
  display.Finish();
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
  const std::string before = out.str();
  display.Log(1, "ID check ok.\r\n");
  display.Ended(1, "failed: Check processor ID");
  display.Finish();
  // The rows, each kept below the terminal's width.
  EXPECT_TRUE(Contains(before, "COM3  [##########..........]  50%  Writ\n")) << before;
  EXPECT_TRUE(Contains(before, "COM12 [....................]   0%  star\n")) << before;
  // A log line goes above the rows: they are wiped (two lines up, clear) and drawn again below it.
  const std::string after = out.str().substr(before.size());
  EXPECT_EQ(after.rfind("\r\x1b[2A\x1b[JCOM12| ID check ok.\nCOM3 ", 0), 0u) << after;
  EXPECT_TRUE(Contains(after, "COM12 failed: Check processor ID\n")) << after;
  const std::string wipe = "\r\x1b[2A\x1b[J";
  for (std::string line : Lines(out.str())) {
    if (line.rfind(wipe, 0) == 0) line.erase(0, wipe.size());
    EXPECT_LT(line.size(), 40u) << line;
  }
}


TEST(PortsDisplay, NoCursorControlOnADumbTerminalWithNoColorOrElsewhere) {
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
      PortsDisplay display({out, err, RedrawsInPlace(c.terminal, c.term, c.noColor), 80}, {"COM3", "COM4"});
      display.State(0, "running");
      display.Log(0, "Write to flash memory...\r\n");
      for (int position = 0; position <= 100; position += 10) {
        display.Progress(0, position);
        display.Progress(1, position / 2);
      }
      display.Note(1, "vintrax: KVBOOT_Program() -> 0 success");
      display.Ended(0, "success");
      display.Ended(1, "failed: Write to flash memory");
      display.Finish();
    }
    const std::string all = out.str() + err.str();
    EXPECT_EQ(all.find('\x1b') != std::string::npos, c.inPlace) << all;
    EXPECT_EQ(all.find('\r') != std::string::npos, c.inPlace) << all;
    EXPECT_EQ(Contains(out.str(), "COM3| progress: 50%\n"), !c.inPlace) << out.str();
  }
}

TEST(PortsDisplay, WhatAChildSendsCannotMoveTheCursor) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "in place" : "as lines");
    std::ostringstream out, err;
    {
      PortsDisplay display({out, err, terminal, 80}, {"COM3"});
      display.Log(0, "Boot connection successfully established on COM3:\r\nBoot monitor \x1b[2JV1\r\n");
      display.State(0, "Step \x1b[2J");
      display.Log(0, "\x1b[31mred\r\n");
      display.Note(0, "vintrax: \x1b[H\x07");
      display.Note(0, "a Windows line end\r");
      display.Box(0, "ERROR\x1b", "An error\x1b[2J");
      display.Ended(0, "failed: \x1b[2J");
      display.Finish();
    }
    std::string shown = out.str();
    // The rows' own wipes are the only sequences.
    for (std::size_t at; (at = shown.find("\r\x1b[1A\x1b[J")) != std::string::npos;) shown.erase(at, 8);
    for (const std::string& text : {shown, err.str()}) {
      for (const char c : text) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << text;
    }
    EXPECT_TRUE(Contains(shown, "COM3| Boot monitor \\x1B[2JV1\n")) << shown;
    EXPECT_TRUE(Contains(shown, "COM3| \\x1B[31mred\n"));
    EXPECT_TRUE(Contains(shown, "COM3| ERROR\\x1B: An error\\x1B[2J\n"));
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
    ASSERT_GE(lines.size(), 2u);
    const std::string wipe = "\r\x1b[2A\x1b[J";
    for (std::string line : lines) {
      if (line.rfind(wipe, 0) == 0) line.erase(0, wipe.size());
      if (line.rfind("COM12| ", 0) == 0) continue;  // a log line above the rows
      EXPECT_LE(line.size(), static_cast<std::size_t>(columns - 1)) << line;
    }
    // The percentage stays in sight: the bar's body gives way first.
    EXPECT_TRUE(Contains(lines[lines.size() - 2], "] 100%")) << lines[lines.size() - 2];
    EXPECT_TRUE(Contains(lines[lines.size() - 1], "]  42%")) << lines[lines.size() - 1];
  }
  std::ostringstream out, err;
  PortsDisplay display({out, err, true, 20}, {"COM3", "COM12"});
  display.Progress(0, 100);
  EXPECT_EQ(Lines(out.str()).end()[-2], "\r\x1b[2A\x1b[JCOM3  [######] 100%");
}

TEST(PortsDisplay, AChildsNotesKeepTheirPlaceAmongItsLogLines) {
  const std::vector<std::string> child = {
      "vintrax-events 1",
      LogLine("Check processor ID...\r\n"),
      EventLine(StepFact(RunStep::CheckProcessorId)),
      "note\tvintrax: KVBOOT_IDcheck() -> -115 ERR_ID",
      LogLine("[ERROR] ID check failed!\r\n"),
      "note\tvintrax: KVBOOT_Reset() -> 0 success",
      BoxEvent("ERROR", kErrorText),
      "Segmentation fault",      // no event: shown as it came
      "later\tan unknown kind",  // a kind this parent does not know: the same
      "note\tvintrax: KVBOOT_IDcheck failed with -115 (ERR_ID)",
      "end\t1",
  };
  std::ostringstream terminal;  // standard output and standard error on one terminal
  PortsDisplay display({terminal, terminal, false, 80}, {"COM7"});
  ChildTracker tracker;
  for (const std::string& line : child) ShowChildOutput(display, tracker, 0, line);
  display.Finish();
  EXPECT_EQ(Lines(terminal.str()), (std::vector<std::string>{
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
  PassRecord record;
  tracker.Finish(record, ChildExit{false, 1}, false);
  EXPECT_EQ(record.failedStep, "Check processor ID");
  EXPECT_TRUE(record.boxShown);
  EXPECT_EQ(record.remark, "");
}

TEST(Summary, ControlCharactersInARecordAreShownEscaped) {
  PassRecord odd = Record("COM3", PassResult::Failed, "Step\x1b[2J", 0, 1000);
  odd.boxShown = true;
  odd.boxCaption = "ERROR";
  odd.boxText = "bell\x07";
  std::ostringstream out;
  WriteSummary(out, {odd});
  EXPECT_TRUE(Contains(out.str(), "  Step\\x1B[2J  ERROR: bell\\x07\n")) << out.str();
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
  EXPECT_EQ(out.str().find('\x07'), std::string::npos);
}

}  // namespace
}  // namespace vintrax::console
