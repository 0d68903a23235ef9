// The production station without real time: its rows and lines, how far a
// pass has come, the looks at a port against the simulated device on the
// virtual clock (a board that comes, stays, goes; an adapter that is
// unplugged; a boot loader whose one synchronisation serves the pass), the
// loop over every port's children with scripted children and a history
// that records or fails, the file's digest and the guard on the pass's load.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Quillon.h"
#include "board_watch.h"
#include "child_protocol.h"
#include "file_digest.h"
#include "history_writer.h"
#include "processes.h"
#include "programming_run.h"
#include "run_doubles.h"
#include "serial_options.h"
#include "station_display.h"
#include "station_loop.h"
#include "station_summary.h"
#include "support/device_fixture.h"
#include "support/firmware_text.h"
#include "support/temp_path.h"
#include "support/text_file.h"

namespace vintrax::console {
namespace {

using quillon::testing::Contains;

// Splits at "\n" alone: a text that ends in a newline gives no empty last line, an empty text
// gives no lines at all, and a "\r" stays part of its line, which is how the terminal tests below
// can see where a redraw begins.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What a terminal shows of a row: its colour sequences taken out.
std::string Visible(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

// --- the rows ---------------------------------------------------------------------------------

StationRow Row(PortState state, int percent = 0, const std::string& step = {}, PortTally tally = {}) {
  // The label is fixed because the expected rows below are compared character for character,
  // padding included. Only what a case varies is passed in; a tally left out is all zeros and
  // shows as "0 passed  0 failed".
  StationRow row;
  row.label = "COM61";
  row.state = state;
  row.percent = percent;
  row.step = step;
  row.tally = tally;
  return row;
}

TEST(StationRows, SayWhatThePortDoesAndItsCountsInPlainWords) {
  // In order: passes, successes, failures, interrupted. The stopped count shows in a row only when
  // it is not zero, so the cases with this tally end in "1 stopped" and those with the empty tally
  // end after the failed count.
  const PortTally some{5, 3, 1, 1};
  struct Case {
    StationRow row;
    std::string plain;
  };
  const Case cases[] = {
      {Row(PortState::Starting), "COM61  starting                                    0 passed  0 failed"},
      {Row(PortState::Waiting), "COM61  waiting for a board                         0 passed  0 failed"},
      {Row(PortState::NoAdapter), "COM61  NO ADAPTER                                  0 passed  0 failed"},
      {Row(PortState::Programming, 42), "COM61  PROGRAMMING   42%                           0 passed  0 failed"},
      {Row(PortState::Passed, 0, {}, some), "COM61  PASS                                        3 passed  1 failed  1 stopped"},
      {Row(PortState::Failed, 0, "Check processor ID", some),
       "COM61  FAIL  Check processor ID                    3 passed  1 failed  1 stopped"},
      {Row(PortState::Stopped, 0, "Write to flash memory"),
       "COM61  STOPPED  Write to flash memory              0 passed  0 failed"},
      {Row(PortState::Stopping), "COM61  stopping                                    0 passed  0 failed"},
      {Row(PortState::Done), "COM61  done                                        0 passed  0 failed"},
      {Row(PortState::Trouble), "COM61  ERROR (retrying)                            0 passed  0 failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(StationRowText(c.row, 5, 100, false), c.plain);
  // A step's control characters never reach the terminal.
  EXPECT_EQ(StationRowText(Row(PortState::Failed, 0, "Erase\x1b[2J"), 5, 100, false),
            "COM61  FAIL  Erase\\x1B[2J                          0 passed  0 failed");
}

TEST(StationRows, OnATerminalPassAndFailStandInColourAndNoRowReachesTheLastColumn) {
  const std::string pass = StationRowText(Row(PortState::Passed), 5, 100, true);
  EXPECT_TRUE(Contains(pass, "\x1b[1;30;42m PASS \x1b[0m")) << pass;
  const std::string fail = StationRowText(Row(PortState::Failed, 0, "Erase flash memory"), 5, 100, true);
  EXPECT_TRUE(Contains(fail, "\x1b[1;97;41m FAIL \x1b[0m  Erase flash memory")) << fail;
  const std::string busy = StationRowText(Row(PortState::Programming, 50), 5, 100, true);
  EXPECT_TRUE(Contains(Visible(busy), "PROGRAMMING   50%  [##########..........]")) << busy;
  // Widths from far too narrow to ample. A row must stay below the width, not just reach it: one
  // that wrapped would take two lines of the screen, while a redraw moves up by one line for each
  // row and would then erase the wrong ones.
  for (const int columns : {10, 20, 40, 60, 80, 200}) {
    for (const PortState state : {PortState::Waiting, PortState::Programming, PortState::Passed, PortState::Failed}) {
      const std::string text = StationRowText(Row(state, 37, "Verify flash memory", {9, 8, 1, 0}), 7, columns, true);
      SCOPED_TRACE(Visible(text));
      EXPECT_LT(Visible(text).size(), static_cast<std::size_t>(columns));
      EXPECT_EQ(Visible(text).rfind("COM61", 0), 0u);
      // A cut never leaves a colour on.
      if (Contains(text, "\x1b[1;")) {
        // A narrow width may cut the text inside the coloured word. The reset sequence must still
        // be there, or the colour would run on into whatever the terminal shows next.
        EXPECT_TRUE(Contains(text, "\x1b[0m"));
      }
    }
  }
}

TEST(StationDisplay, OffATerminalEachChangeIsOnePlainLineAndProgressComesInTens) {
  std::ostringstream out, err;
  StationDisplay display({out, err, false, 80}, {"COM61", "COM7"});
  display.Set(0, PortState::Waiting);
  display.Set(0, PortState::Waiting);  // no change: no line
  for (const int percent : {0, 3, 9, 10, 15, 42, 100}) display.Progress(0, percent);
  display.Line(0, "pass 1: PASS in 14.4 s");
  // New counts make no line of their own. They are seen in the next line that a change of state
  // writes, so the tally has to be set before the state: here the PASS row already says "1
  // passed".
  display.Tally(0, {1, 1, 0, 0});
  display.Set(0, PortState::Passed);
  // Notes and messages go to the error stream, apart from the rows. The expected text has no "\r",
  // so the carriage return at the end of the note is dropped, and the short label COM7 is not
  // padded in front of the bar.
  display.Note(1, "vintrax: KVBOOT_IDcheck failed\r");
  display.Message("vintrax: the station ends");
  EXPECT_EQ(Lines(out.str()), (std::vector<std::string>{
                                  "COM61  waiting for a board                         0 passed  0 failed",
                                  "COM61  PROGRAMMING    0%                           0 passed  0 failed",
                                  "COM61  PROGRAMMING   10%                           0 passed  0 failed",
                                  "COM61  PROGRAMMING   40%                           0 passed  0 failed",
                                  "COM61  PROGRAMMING  100%                           0 passed  0 failed",
                                  "COM61| pass 1: PASS in 14.4 s",
                                  "COM61  PASS                                        1 passed  0 failed",
                              }));
  EXPECT_EQ(err.str(), "COM7| vintrax: KVBOOT_IDcheck failed\nvintrax: the station ends\n");
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
}

TEST(StationDisplay, OnATerminalTheRowsAreRedrawnBelowEveryLine) {
  std::ostringstream out, err;
  StationDisplay display({out, err, true, 80}, {"COM61", "COM62"});
  // Drops what creating the display drew, so that the lines counted below come from the two calls
  // alone.
  out.str({});
  display.Progress(1, 30);
  display.Line(1, "a line");
  const std::vector<std::string> lines = Lines(out.str());
  // Progress gives two lines, the erase sequence being on the same line as the first row. Line
  // gives three: the erase sequence with the text, then both rows again. The second row keeps its
  // 30% across the redraw, since the display holds each row's state itself.
  ASSERT_EQ(lines.size(), 5u) << out.str();
  // Erase the two rows, draw them; erase, the line, the two rows again.
  EXPECT_EQ(lines[0].rfind("\r\x1b[2A\x1b[J", 0), 0u);
  EXPECT_TRUE(Contains(Visible(lines[1]), "PROGRAMMING   30%"));
  EXPECT_EQ(lines[2], "\r\x1b[2A\x1b[JCOM62| a line");
  EXPECT_TRUE(Contains(Visible(lines[4]), "PROGRAMMING   30%"));
}

TEST(StationSummary, CountsEveryPortAndTheWholeStation) {
  StationResult result;
  result.start = std::chrono::system_clock::time_point{};
  result.end = result.start + std::chrono::seconds(200);
  // Each port has its label, its counts and the seconds of its passes. 5 passes in 200 s make 5 *
  // 3600 / 200 = 90 an hour. The median of 10, 14 and 2 is 10; that of 12 and 3 lies halfway, at
  // 7.5; all five together give 10 again. COM63 has no passes, so dashes stand where a time would
  // be made up.
  result.ports = {{"COM61", {3, 2, 1, 0}, {10.0, 14.0, 2.0}}, {"COM62", {2, 1, 0, 1}, {12.0, 3.0}}, {"COM63", {}, {}}};
  std::ostringstream out;
  WriteStationSummary(out, result);
  EXPECT_EQ(out.str(),
            "\nStation summary: 5 passes on 3 ports in 3 min 20 s (90 an hour)\n"
            "  Port   Passes  Passed  Failed  Stopped  Median   Worst\n"
            "  COM61       3       2       1        0  10.0 s  14.0 s\n"
            "  COM62       2       1       0        1   7.5 s  12.0 s\n"
            "  COM63       0       0       0        0       -       -\n"
            "  All         5       3       1        1  10.0 s  14.0 s\n"
            "Failed: COM61 (1)\n"
            "Stopped: COM62 (1)\n");
  EXPECT_EQ(MedianSeconds({}), 0);
  // The values come unsorted and even in number: in order they are 1, 2, 3, 4, and the median is
  // the mean of the middle two, 2 and 3.
  EXPECT_EQ(MedianSeconds({4, 1, 3, 2}), 2.5);
}

// --- how far a pass has come ------------------------------------------------------------------

TEST(PassPercent, RisesThroughTheStepsAndStaysWithinTheWhole) {
  // Carried from step to step and not reset, so the start of a step is also compared with the end
  // of the step before it. The list must stand in the order a pass runs its steps.
  int last = 0;
  for (const RunStep step : {RunStep::OpenDevice, RunStep::OpenBootConnection, RunStep::InitializeBootConnection,
                             RunStep::CheckProcessorId, RunStep::LoadFile, RunStep::EraseFlash, RunStep::WriteFlash,
                             RunStep::VerifyFlash, RunStep::ResetDevice}) {
    for (const int within : {0, 50, 100}) {
      const int percent = PassPercent(step, within);
      EXPECT_GE(percent, last) << StepName(step) << " " << within;
      last = percent;
    }
  }
  // Before the first step there is nothing to show, whatever progress is given. The two checks
  // that follow hold a progress outside 0 to 100 to the nearer end, so a wrong count cannot push
  // the percentage into another step's share.
  EXPECT_EQ(PassPercent(std::nullopt, 70), 0);
  EXPECT_EQ(PassPercent(RunStep::WriteFlash, -5), PassPercent(RunStep::WriteFlash, 0));
  EXPECT_EQ(PassPercent(RunStep::WriteFlash, 500), PassPercent(RunStep::WriteFlash, 100));
  EXPECT_LT(last, 100) << "100 is left for the pass's end";
  EXPECT_GT(PassPercent(RunStep::WriteFlash, 100) - PassPercent(RunStep::WriteFlash, 0), 50) << "the largest share";
}

// --- the looks at a port ----------------------------------------------------------------------

using quillon::testing::kDevicePort;

// Runs the looks and the watch against the simulated device. Time passes only in the pauses, so a
// test changes the world by setting onPause_: what it does during pause n is what the next look
// finds. The results are read from pauseMs_, told_ and the bytes that were written.
class Looks : public quillon::testing::DeviceTest {
 protected:
  BoardLooks MakeLooks(bool bootMode = false) {
    // The lambda reads adapterThere_ at the moment it is called, so a test can unplug or plug in
    // the adapter in the middle of a watch.
    return BoardLooks(library_, {kDevicePort, 0, 3, bootMode}, [this] { return adapterThere_; });
  }
  // Waits on the virtual clock; a stop comes once `pauses` pauses have passed.
  std::function<bool(int)> Pauses(int pauses) {
    // The order matters: the virtual time passes, the pause is recorded, and only then does the
    // hook run with the pause's number, counted from 1. False asks the watch to stop. With 40
    // pauses allowed, the first 39 return true and the fortieth returns false, which keeps a watch
    // that never reaches its goal from running for ever.
    return [this, pauses](int ms) {
      platform_.SleepMs(static_cast<std::uint32_t>(ms));
      pauseMs_.push_back(ms);
      if (onPause_) onPause_(static_cast<int>(pauseMs_.size()));
      return static_cast<int>(pauseMs_.size()) < pauses;
    };
  }
  int Watch(BoardLooks& looks, WatchGoal goal, int pauses) {
    // told_ gets a name when the watch reports a sign, and the watch reports changes only: three
    // silent looks followed by an answer leave "silent", "answers". Names add up over several
    // watches until a test clears them.
    return WatchBoard(looks, goal, WatchTiming{}, Pauses(pauses), [] { return false; },
                      [this](BoardSign sign) { told_.push_back(BoardSignName(sign)); });
  }
  // Every byte the host sent, in order.
  std::vector<std::uint8_t> Sent() const { return WrittenBytes(); }
  // Looks for the byte anywhere in what was sent, not only at the start of a write. That suits a
  // check that something was never sent; CountWritesStartingWith, used elsewhere, goes by the
  // first bytes of each write.
  bool Sent(std::uint8_t byte) const {
    const auto bytes = Sent();
    return std::find(bytes.begin(), bytes.end(), byte) != bytes.end();
  }

  bool adapterThere_ = true;
  // The console's library: the looks' and the pass's that follows them.
  SessionLibrary library_;
  // The length of each pause in milliseconds. Its size also numbers the pauses for onPause_ and
  // for the limit in Pauses, so a test that watches twice has to clear it in between.
  std::vector<int> pauseMs_;
  std::vector<std::string> told_;
  std::function<void(int)> onPause_;
};

TEST_F(Looks, ABoardThatComesIsFoundByTheProbeAloneAndLeftRunningItsApplication) {
  // No board yet: the port is silent, looked at again every half second.
  auto looks = MakeLooks();
  // The first three looks are silent and the board is put on during the third pause, so the fourth
  // look finds it: exactly three pauses of 500 ms, and none after the answer.
  onPause_ = [this](int pauses) {
    if (pauses == 3) MakeDevice({});
  };
  EXPECT_EQ(Watch(looks, WatchGoal::Arrival, 100), kWatchReached);
  EXPECT_EQ(told_, (std::vector<std::string>{"silent", "answers"}));
  EXPECT_EQ(pauseMs_, (std::vector<int>{500, 500, 500})) << "no spinning: a pause after every silent look";
  EXPECT_FALSE(looks.Held());
  // Untouched: only the probe's "A" went out, the application still runs,
  // and the port is closed again.
  for (const std::uint8_t byte : Sent()) EXPECT_EQ(byte, 'A');
  EXPECT_EQ(Device().Mode(), devsim::DeviceMode::Application);
  int found = 0;
  // Closing must fail here, because a look that had left the port open would let the close
  // succeed. The search that follows opens the port afresh and finds the board still answering in
  // its application.
  EXPECT_EQ(VUZA_Close(), ERR_FAILED) << "no port left open";
  EXPECT_EQ(VUZA_InitFix(&found, kDevicePort, 38400), 0) << "the board answers as before";
}

TEST_F(Looks, AnUnpluggedAdapterIsSaidAndLookedAtAgain) {
  MakeDevice({});
  adapterThere_ = false;
  // Opening would fail as well, but the count of opens below shows that it is not even tried while
  // the adapter is missing. The single open is that of the look which finds the board once the
  // adapter is back.
  line_.SetOpenFails(true);
  auto looks = MakeLooks();
  onPause_ = [this](int pauses) {
    if (pauses == 2) {
      adapterThere_ = true;
      line_.SetOpenFails(false);
    }
  };
  EXPECT_EQ(Watch(looks, WatchGoal::Arrival, 100), kWatchReached);
  EXPECT_EQ(told_, (std::vector<std::string>{"no-port", "answers"}));
  EXPECT_EQ(platform_.Lines().OpenCalls(), 1) << "a missing port is not opened";
  EXPECT_EQ(pauseMs_, (std::vector<int>{100, 100})) << "it touches nothing: looked at again sooner";
}

TEST_F(Looks, ABoardThatStaysIsNeverTakenForGoneAndOneThatLeavesIsGoneAfterThreeSilentLooks) {
  MakeDevice({});
  auto looks = MakeLooks();
  // The board stays: a stop ends the watch after many looks, none of them silent.
  EXPECT_EQ(Watch(looks, WatchGoal::Departure, 40), kWatchStopped);
  EXPECT_EQ(told_, (std::vector<std::string>{"answers"}));
  EXPECT_EQ(pauseMs_.front(), 1000) << "a moment first, for a board that restarts after its pass";
  // It leaves: three silent looks in a row, a second apart from first to last.
  told_.clear();
  // Needed because the numbering of the pauses goes by this vector's size. With the 40 pauses of
  // the first watch still in it, the hook below would never see pause 3 and the board would never
  // leave.
  pauseMs_.clear();
  // Pause 1 is the settling second; the looks after it and after pause 2 are answered. The board
  // goes during pause 3, so the looks after pauses 3, 4 and 5 are silent. The third silent look
  // ends the watch without another pause, which leaves five in all.
  onPause_ = [this](int pauses) {
    if (pauses == 3) device_.reset();
  };
  EXPECT_EQ(Watch(looks, WatchGoal::Departure, 100), kWatchReached);
  EXPECT_EQ(told_, (std::vector<std::string>{"answers", "silent"}));
  EXPECT_EQ(pauseMs_, (std::vector<int>{1000, 500, 500, 500, 500})) << "settle, two answered looks, two silent ones";
  EXPECT_FALSE(looks.Held());
}

TEST_F(Looks, AnAdapterUnpluggedTakesItsBoardAlong) {
  MakeDevice({});
  auto looks = MakeLooks();
  // After the settling pause one look is answered; the adapter goes during the second pause and
  // the next look ends the watch. A missing port is certain at once, whereas silence has to be
  // seen three times before it counts.
  onPause_ = [this](int pauses) {
    if (pauses == 2) adapterThere_ = false;
  };
  EXPECT_EQ(Watch(looks, WatchGoal::Departure, 100), kWatchReached);
  EXPECT_EQ(told_, (std::vector<std::string>{"answers", "no-port"}));
  EXPECT_EQ(pauseMs_.size(), 2u) << "gone at the first look that finds no port";
}

TEST_F(Looks, WithBootModeABoardBackInItsBootLoaderAfterItsPassStillCountsAsThere) {
  // Held in its boot loader by its pins, a board is back there after its
  // pass's reset: its synchronisation answers, and then its version.
  devsim::DeviceSettings settings;
  settings.startInBootLoader = true;
  MakeDevice(settings);
  auto looks = MakeLooks(true);
  EXPECT_EQ(Watch(looks, WatchGoal::Departure, 20), kWatchStopped);
  EXPECT_EQ(told_, (std::vector<std::string>{"answers"}));
  EXPECT_TRUE(looks.Held()) << "its connection is kept and asked for the version";
  // Writes that begin with 0xFB are the requests for the version. Twenty pauses leave room for at
  // most 19 looks, one of which makes the synchronisation, so the bound of 15 proves that the
  // looks use the held connection without fixing their exact number.
  EXPECT_GE(CountWritesStartingWith({0xFB}), 15u);
}

TEST_F(Looks, ABoardThatAFailedPassLeftInItsBootLoaderIsNeverTakenAgain) {
  devsim::DeviceSettings settings;
  settings.startInBootLoader = true;
  MakeDevice(settings);
  // Without boot mode a look sends only the application's probe, which a boot loader does not
  // answer. The board therefore counts as silent, the watch for an arrival never ends by itself,
  // and neither the board's mode nor its flash memory changes.
  auto looks = MakeLooks();
  EXPECT_EQ(Watch(looks, WatchGoal::Arrival, 10), kWatchStopped);
  EXPECT_EQ(told_, (std::vector<std::string>{"silent"}));
  EXPECT_EQ(Device().Mode(), devsim::DeviceMode::BootLoader);
  EXPECT_EQ(Device().Flash().At(0x0FF000), 0xFF);
}

TEST_F(Looks, ABootLoadersOneSynchronisationServesThePassThatFollows) {
  devsim::DeviceSettings settings;
  settings.startInBootLoader = true;
  MakeDevice(settings);
  auto looks = MakeLooks(true);
  EXPECT_EQ(Watch(looks, WatchGoal::Arrival, 10), kWatchReached);
  ASSERT_TRUE(looks.Held());
  EXPECT_FALSE(Sent('A')) << "with --boot-mode no application probe";
  EXPECT_FALSE(Sent(0x7F)) << "no reset";
  // The pass takes the connection over: its own KVBOOT_Init is not made again.
  const std::string path = quillon::testing::UniqueTempPath("station_boot") + ".mot";
  // The stream is a temporary object, closed at the end of this statement, so the whole file is on
  // disk before the run reads it. The same holds for WriteFile further down.
  std::ofstream(path, std::ios::binary) << quillon::testing::kS0
                                        << quillon::testing::S2(0x0FF000, quillon::testing::Bytes(32, 0x5A))
                                        << quillon::testing::kS8;
  // Must come before the run: it gives up the looks' hold on the connection without a reset, so
  // that the run can go on with it. HeldConnection below works on the same library object, which
  // is where the open connection lives.
  looks.HandOver();
  vintrax::testing::Journal journal;
  vintrax::testing::RecordingOwner owner(journal);
  vintrax::testing::FakeStepClock clock(journal);
  RunRequest request;
  request.firmwarePath = path;
  request.portNumber = kDevicePort;
  request.processorCode = 3;
  request.bootMode = true;
  HeldConnection connection(library_, true);
  // Taken after the looks, so it already holds their one synchronisation. The count must not grow
  // during the run; a plain check for zero would be wrong here.
  const std::size_t syncsBefore = CountWritesStartingWith({0xB0});
  EXPECT_EQ(ProgrammingRun(request, owner, connection, clock), 0) << owner.Log();
  EXPECT_EQ(CountWritesStartingWith({0xB0}), syncsBefore) << "no second synchronisation";
  EXPECT_EQ(Device().Flash().Read(0x0FF000, 32), quillon::testing::Bytes(32, 0x5A));
}

TEST_F(Looks, AHeldConnectionThatBreaksMeansGoneAndNoNewSynchronisationIsTried) {
  devsim::DeviceSettings settings;
  settings.startInBootLoader = true;
  MakeDevice(settings);
  auto looks = MakeLooks(true);
  std::size_t syncs = 0;
  std::size_t probes = 0;
  // Both counts are taken at the last moment before the board goes, so that what is sent after the
  // break can be told from what was sent before. Afterwards the synchronisations must be as many
  // as before, while the probes must be more.
  onPause_ = [&](int pauses) {
    if (pauses != 3) return;
    syncs = CountWritesStartingWith({0xB0});
    probes = CountWritesStartingWith({'A'});
    device_.reset();
  };
  EXPECT_EQ(Watch(looks, WatchGoal::Departure, 100), kWatchReached);
  EXPECT_EQ(told_, (std::vector<std::string>{"answers", "silent"}));
  EXPECT_EQ(syncs, 1u) << "one synchronisation, then its connection asked for the version";
  // A board put on meanwhile would be spoilt for its own pass by a
  // synchronisation: after the break only the application's probe went out.
  EXPECT_EQ(CountWritesStartingWith({0xB0}), syncs);
  EXPECT_GT(CountWritesStartingWith({'A'}), probes);
  EXPECT_FALSE(looks.Held());
}

TEST_F(Looks, AResetEndsAConnectionThatNoPassTookOver) {
  devsim::DeviceSettings settings;
  settings.startInBootLoader = true;
  MakeDevice(settings);
  auto looks = MakeLooks(true);
  // A single look, made directly and without the watch, so no pause is needed. It synchronises and
  // keeps the connection, which ResetHeld then ends by sending 0x7F; simply forgetting the
  // connection would leave the board in its boot loader.
  ASSERT_EQ(looks.ForArrival(), BoardSign::Answers);
  looks.ResetHeld();
  EXPECT_FALSE(looks.Held());
  EXPECT_TRUE(Sent(0x7F));
}

// --- the loop over the children ---------------------------------------------------------------

// A child whose output comes in segments; after each segment it may wait:
// for a word on its standard input, for the request to end, or until a
// condition holds. A request to end (or a word other than the one it waits
// for) ends it at once, with `onEnd`; a kill ends it by signal 9.
struct Segment {
  enum class Gate { None, Word, Terminate, Until };
  // Not explicit, so the scripts below can write a segment as a braced list. A segment given only
  // its text has no gate, and the child goes straight on to the next one.
  Segment(std::string text, Gate gate = Gate::None, std::string word = {}, std::function<bool()> until = {},
          std::function<void()> onWait = {})
      : text(std::move(text)), gate(gate), word(std::move(word)), until(std::move(until)), onWait(std::move(onWait)) {}
  std::string text;
  Gate gate;
  std::string word;              // Word
  // Asked again about every 10 ms, on the thread that reads the child's output and with the
  // child's own lock released, so it may take the log's lock.
  std::function<bool()> until;   // Until
  std::function<void()> onWait;  // runs once, when it starts to wait
};

// What one child does from its start to its exit. Its status is `exit` when it runs through its
// segments, a Terminate gate it was waiting at included, and `endExit` when it is cut short by a
// request to end, by a wrong word or by waiting too long.
struct Script {
  std::vector<Segment> segments;
  int exit = 0;
  std::string onEnd = {};  // written when it is asked to end before its last segment
  int endExit = 1;
};

// Shared by the children of all ports. The mutex is needed while the station runs, since the
// conditions in the scripts read the log at the same time as children write to it; the tests' own
// checks read it without the lock after Run has returned.
struct ChildLog {
  std::mutex mutex;
  std::vector<std::vector<std::string>> starts;
  std::vector<std::pair<int, std::string>> words;  // port, line
  int terminations = 0;
  int kills = 0;
};

// Stands in for a real process. The text moves forward only when the station reads it: ReadOutput
// hands out the segments and waits at their gates, while Terminate, Kill and SendLine only set
// state under the mutex and wake that wait. Poll reports an exit once the output has been read to
// its end.
class ScriptedChild final : public ChildHandle {
 public:
  ScriptedChild(ChildLog& log, int port, Script script) : log_(log), port_(port), script_(std::move(script)) {}

  std::size_t ReadOutput(char* buffer, std::size_t size) override {
    std::unique_lock lock(mutex_);
    for (;;) {
      // The order of the checks is the child's life: first the text still to be read, then the
      // end, then the gate of the segment just read, and only then the next segment. A gate is
      // thus reached only after the station has read everything written before it.
      if (at_ < pending_.size()) {
        // At most nine bytes at a time, however large the buffer, so event lines arrive in pieces
        // and the station has to join them. A text of 12 bytes, such as one "look" line with
        // "silent", comes as 9 and then 3.
        const std::size_t n = std::min({size, pending_.size() - at_, std::size_t{9}});
        std::copy_n(pending_.data() + at_, n, buffer);
        at_ += n;
        return n;
      }
      if (finished_) {
        // Set only when the reader has been told of the end. Until then Poll gives no exit, so the
        // station cannot see the child gone while part of its output is still unread.
        outputDone_ = true;
        return 0;
      }
      // segment_ counts the segments already queued, so the one just read is at segment_ - 1. When
      // the gate ends the child instead of letting it on, its last words are queued, and going
      // round the loop again delivers them before the end.
      if (segment_ > 0 && !Passed(script_.segments[segment_ - 1], lock)) continue;
      if (segment_ == script_.segments.size()) {
        finished_ = true;
        continue;
      }
      pending_ = script_.segments[segment_++].text;
      at_ = 0;
    }
  }
  std::size_t ReadErrors(char*, std::size_t) override { return 0; }
  std::optional<ChildExit> Poll() override {
    std::lock_guard lock(mutex_);
    if (!outputDone_) return std::nullopt;
    // A kill outranks the other endings. Otherwise the status depends on whether the child was cut
    // short or ran through its script.
    if (killed_) return ChildExit{true, 9};
    return ChildExit{false, ended_ ? script_.endExit : script_.exit};
  }
  void Terminate() override {
    {
      // The log's lock is released before the child's own is taken, here and in Kill and SendLine.
      // The child never holds both, so a condition that locks the log while another port's child
      // is being asked to end cannot bring about a deadlock.
      std::lock_guard lock(log_.mutex);
      ++log_.terminations;
    }
    std::lock_guard lock(mutex_);
    terminated_ = true;
    changed_.notify_all();
  }
  void Kill() override {
    {
      std::lock_guard lock(log_.mutex);
      ++log_.kills;
    }
    std::lock_guard lock(mutex_);
    killed_ = true;
    changed_.notify_all();
  }
  bool SendLine(const std::string& line) override {
    {
      std::lock_guard lock(log_.mutex);
      // Logged even if the child has already ended and the call returns false: the log says what
      // the station tried to say, not what was heard.
      log_.words.emplace_back(port_, line);
    }
    std::lock_guard lock(mutex_);
    if (outputDone_) return false;
    words_.push_back(line);
    changed_.notify_all();
    return true;
  }

 private:
  // Whether the gate after `segment` lets the child go on; false after
  // ending it (its last words queued).
  bool Passed(Segment& segment, std::unique_lock<std::mutex>& lock) {
    if (segment.gate == Segment::Gate::None) return true;
    if (segment.onWait) {
      // Moved out and cleared before it is called, so it runs once. The lock is released
      // meanwhile, because the hook may set off a request to end this very child, which needs the
      // same lock.
      auto hook = std::move(segment.onWait);
      segment.onWait = nullptr;
      lock.unlock();
      hook();
      lock.lock();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      if (killed_) return End({});
      // The request this gate waits for lets the script go on to its next segment, so a child can
      // still write what it has to say when interrupted. terminated_ stays set, so a later gate of
      // the same script would end the child.
      if (segment.gate == Segment::Gate::Terminate && terminated_) {
        segment.gate = Segment::Gate::None;
        return true;
      }
      // Comes before the check for words: a child that has both a word waiting and a request to
      // end follows the request.
      if (terminated_) return End(script_.onEnd);
      if (segment.gate == Segment::Gate::Word && !words_.empty()) {
        const std::string word = words_.front();
        words_.pop_front();
        // The word must match exactly. A child waiting for "go" that is told "stop" ends here with
        // onEnd and endExit, and its pass never begins.
        if (word != segment.word) return End(script_.onEnd);
        segment.gate = Segment::Gate::None;
        return true;
      }
      if (segment.gate == Segment::Gate::Until) {
        // Released while the condition is asked, since it may lock the log or take its time, and a
        // request to end must be able to get in.
        lock.unlock();
        const bool holds = segment.until();
        lock.lock();
        if (holds) {
          segment.gate = Segment::Gate::None;
          return true;
        }
      }
      // Bounded, so that a loop that never answers fails its test instead of hanging it.
      if (std::chrono::steady_clock::now() >= deadline) return End("note\tthe scripted child gave up waiting\n");
      // Requests and words wake this at once. A condition changes without any signal, so the wait
      // is cut to 10 ms and the condition asked again.
      changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
  }
  // Called when the text before the gate has been read, so replacing pending_ loses nothing.
  // finished_ keeps the remaining segments from being written. The result is false so that a gate
  // can end the child and report it in one statement.
  bool End(const std::string& text) {
    ended_ = true;
    finished_ = true;
    pending_ = text;
    at_ = 0;
    return false;
  }

  ChildLog& log_;
  int port_;
  Script script_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t segment_ = 0;
  std::string pending_;
  std::size_t at_ = 0;
  std::deque<std::string> words_;
  // terminated_ and killed_ are what the station asked for. ended_ says the script was cut short,
  // finished_ that no more text will be queued, and outputDone_ that the reader has seen the end;
  // the last two differ while final words wait to be read.
  bool terminated_ = false, killed_ = false, finished_ = false, ended_ = false, outputDone_ = false;
};

// Each line gets its newline, the last one included, so texts made by separate calls can follow
// one another without two events running together.
std::string Events(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

const std::string kHeader = kEventsHeader;
// Built from kHeader, so it has to stand after it: constants of one file are initialised in the
// order they are written.
const std::string kBoardCame = Events({kHeader, "look\tsilent", "look\tanswers", "board"});

std::string PassEvents(const std::string& outcome, int exit) {
  // Success and failure share the same course up to the outcome, so a failed pass too carries a
  // version, a length and some progress to record. The box and the "end" line follow from the exit
  // status, which the script's own exit should match.
  return Events({"step\tOpenDevice", "version\tVER.1.00", "step\tCheckProcessorId", "length\t18212",
                 "step\tWriteFlash", "progress\t50", outcome,
                 exit == 0 ? "box\tnone\tSuccess\tFlash memory successfully written."
                           : "box\terror\tERROR\tAn error occured!%0A See the log for more information.",
                 "end\t" + std::to_string(exit)});
}
const std::string kSucceeded = PassEvents("outcome\tsuccess\t0", 0);
const std::string kIdFailed = PassEvents("outcome\tfailed\tCheckProcessorId\tKVBOOT_IDcheck\t-115", 1);

// The pass's own child: the board comes, the word "go", the pass.
Script PassScript(const std::string& pass, int exit, std::function<bool()> boardWhen = {}) {
  Script script;
  // With a condition the start is cut in two: the header and a silent look first, the arrival only
  // once the condition holds. Read together they are the same lines as kBoardCame. Tests use this
  // to fix the order of events on two ports that otherwise run independently.
  if (boardWhen) script.segments.push_back({kHeader + "\nlook\tsilent\n", Segment::Gate::Until, {}, boardWhen});
  script.segments.push_back({boardWhen ? Events({"look\tanswers", "board"}) : kBoardCame, Segment::Gate::Word, "go"});
  script.segments.push_back({pass});
  script.exit = exit;
  return script;
}
// The same told its serial number before the word "go".
Script SerialPassScript(const std::string& pass, int exit, long long serial) {
  Script script;
  script.segments.push_back({kBoardCame, Segment::Gate::Word, "serial " + std::to_string(serial)});
  // An empty segment writes nothing and only waits. The child must hear the number first and "go"
  // second; in any other order it ends without running its pass.
  script.segments.push_back({"", Segment::Gate::Word, "go"});
  script.segments.push_back({pass});
  script.exit = exit;
  return script;
}
// The pass's own child that waits for a board that never comes.
Script NoBoard() {
  Script script;
  // The request to end is the gate's own, so the script runs through and the exit is
  // kWatchStopped, an ordinary stop, rather than endExit. Stays works the same way.
  script.segments = {{Events({kHeader, "look\tsilent"}), Segment::Gate::Terminate}};
  script.exit = kWatchStopped;
  return script;
}
// The watch of a board that leaves, or stays until the station ends.
Script Leaves() { return {{{Events({kHeader, "look\tanswers", "look\tsilent"})}}, kWatchReached}; }
Script Stays() {
  Script script;
  script.segments = {{Events({kHeader, "look\tanswers"}), Segment::Gate::Terminate}};
  script.exit = kWatchStopped;
  return script;
}

// A history that records what it is told, and fails where it is told to.
class FakeHistory final : public HistoryWriter {
 public:
  std::optional<long long> Begin(const PassRecord& pass, std::string& error, const SerialPlan* serial,
                                 std::optional<SerialNumber>* taken) override {
    std::lock_guard lock(mutex_);
    // Checked before anything is stored, so a failed start leaves no row and uses up no serial
    // number. With failBegin at 2 the first call returns id 1 and the second fails; as the size
    // then stays at 1, later calls would fail as well.
    if (static_cast<int>(begun.size()) + 1 == failBegin) {
      error = "pass history h.db: could not record the start of the pass on " + pass.port + ": disk full";
      return std::nullopt;
    }
    begun.push_back(pass);
    // Numbers handed out in the order the passes start.
    if (serial != nullptr && taken != nullptr) *taken = FormatSerialNumber(serial->format, nextSerial++, error);
    // The id is the row's place counted from 1, so begun[id - 1] is the start that belongs to an
    // end.
    return static_cast<long long>(begun.size());
  }
  // Tells the next number without using it up; only Begin moves on to the one after.
  std::string NextSerial(const SerialPlan&, std::string&) override { return std::to_string(nextSerial); }
  bool End(long long id, const PassRecord& pass, std::string& error) override {
    std::lock_guard lock(mutex_);
    // Stored before the failure is decided, unlike in Begin: a failed end still shows up in
    // `ended`, so a test can see that the station tried to record it.
    ended.emplace_back(id, pass);
    if (static_cast<int>(ended.size()) == failEnd) {
      error = "pass history h.db: could not record the end of pass " + std::to_string(id) + ": disk full";
      return false;
    }
    return true;
  }
  int failBegin = 0;  // the Begin that fails (1: the first), 0: none
  int failEnd = 0;
  long long nextSerial = 500;
  std::vector<PassRecord> begun;
  std::vector<std::pair<long long, PassRecord>> ended;

 private:
  std::mutex mutex_;
};

// Runs the real station loop with scripted children. A test names its ports, queues the scripts of
// each, sets the plan's limit or the digest, and calls Run; afterwards it compares the result, the
// words and starts in log_, the history and the two output streams.
class Station : public ::testing::Test {
 protected:
  Station() {
    plan_.passArguments = {"program", "fw.mot", "--expect-sha256", std::string(64, 'a')};
    plan_.watchArguments = {"board-watch"};
    plan_.base.operation = PassOperation::Program;
    plan_.base.file = "fw.mot";
    plan_.base.processor = "M16P";
    plan_.file = "fw.mot";
    plan_.sha256 = std::string(64, 'a');
    plan_.passOptions = [](const PortTarget& port, int pass) {
      return std::vector<std::string>{"--trace", "t/" + port.label + "-" + std::to_string(pass) + ".txt"};
    };
    // Reads digest_ at each call. It starts equal to the plan's digest, so the file counts as
    // unchanged until a test gives digest_ another value.
    plan_.currentDigest = [this](std::string&) { return std::optional<std::string>(digest_); };
    // No wait before a port is tried again, so the tests with failing starts take no real time.
    timing_.retry = std::chrono::milliseconds(0);
  }
  void Ports(std::initializer_list<int> numbers) {
    // Adds to the plan's ports and does not replace them; a test that runs the station more than
    // once clears them first.
    for (const int n : numbers) plan_.ports.push_back({n, "COM" + std::to_string(n), "/dev/port" + std::to_string(n), {}});
  }
  // Each port's children in the order they are started; one that is missing
  // cannot be started.
  ChildStarter Starter() {
    return [this](const std::vector<std::string>& arguments, std::string& error) -> std::unique_ptr<ChildHandle> {
      // Whole arguments are compared, so "--port-device", which stands earlier in the list, is not
      // taken for "--port". The number after it chooses the queue of scripts.
      const auto port = std::find(arguments.begin(), arguments.end(), "--port");
      const int number = std::stoi(*(port + 1));
      std::lock_guard lock(log_.mutex);
      // Recorded before it is known whether the start succeeds, so StartsOf counts failed attempts
      // too.
      log_.starts.push_back(arguments);
      auto& queue = scripts_[number];
      // An empty entry fails one start and is then removed, so the next attempt gets the script
      // after it. A queue that has run out fails each further start, which shows up as an error in
      // the output and an extra entry in the log.
      if (queue.empty() || !queue.front()) {
        if (!queue.empty()) queue.pop_front();
        error = "no such program";
        return nullptr;
      }
      Script script = *queue.front();
      queue.pop_front();
      return std::make_unique<ScriptedChild>(log_, number, std::move(script));
    };
  }
  StationResult Run(HistoryWriter* history) {
    std::vector<std::string> labels;
    for (const PortTarget& port : plan_.ports) labels.push_back(port.label);
    // Off a terminal, so each change is one plain line that the tests can search for without
    // colours or redraws.
    StationDisplay display({out_, err_, false, 100}, labels);
    return RunStation(plan_, display, history, Starter(), timing_);
  }
  std::vector<std::vector<std::string>> StartsOf(int port) {
    std::vector<std::vector<std::string>> starts;
    for (const auto& arguments : log_.starts) {
      const auto at = std::find(arguments.begin(), arguments.end(), "--port");
      if (std::stoi(*(at + 1)) == port) starts.push_back(arguments);
    }
    return starts;
  }
  std::vector<std::string> WordsTo(int port) {
    std::vector<std::string> words;
    for (const auto& [to, word] : log_.words) {
      if (to == port) words.push_back(word);
    }
    return words;
  }

  InterruptCatcher catcher_;  // a fresh count of the user's requests
  StationPlan plan_;
  StationTiming timing_;
  std::string digest_ = std::string(64, 'a');
  std::map<int, std::deque<std::optional<Script>>> scripts_;
  ChildLog log_;
  std::ostringstream out_, err_;
};

TEST_F(Station, EveryBoardIsProgrammedOnceAndABoardThatStaysIsNeverTakenAgain) {
  Ports({61, 62});
  // COM61's second board comes once COM62's board has been watched for a
  // while: the third pass, after which nothing more starts.
  const auto watching62 = [this] {
    std::lock_guard lock(log_.mutex);
    return std::count_if(log_.starts.begin(), log_.starts.end(), [](const auto& arguments) {
             // The first two arguments name the port's device, so the command is the third; the
             // port's number comes last for a watch. The size is checked first because the third
             // argument is read right after.
             return arguments.size() > 2 && arguments[2] == "board-watch" && arguments.back() == "62";
           }) > 0;
  };
  scripts_[61] = {PassScript(kSucceeded, 0), Leaves(), PassScript(kIdFailed, 1, watching62)};
  scripts_[62] = {PassScript(kSucceeded, 0), Stays()};
  // The limit counts passes over all ports: two on COM61 and one on COM62. COM62's watch is then
  // still running and has to be asked to end, which is what its script waits for.
  plan_.boards = 3;
  FakeHistory history;
  const StationResult result = Run(&history);

  EXPECT_TRUE(result.ending.boardsDone);
  EXPECT_FALSE(result.ending.interrupted || result.ending.historyFailed || result.ending.fileChanged);
  ASSERT_EQ(result.ports.size(), 2u);
  EXPECT_EQ(result.ports[0].tally.passes, 2);
  EXPECT_EQ(result.ports[0].tally.successes, 1);
  EXPECT_EQ(result.ports[0].tally.failures, 1);
  EXPECT_EQ(result.ports[1].tally.passes, 1) << "the board that stayed on COM62 was programmed once";
  EXPECT_EQ(result.ports[1].tally.successes, 1);
  // Each port: its pass's child (waiting for the board), the watch of its
  // departure, the next pass's child; COM62's board never left. Once the
  // third pass has started, nothing more is started.
  const auto starts61 = StartsOf(61);
  ASSERT_EQ(starts61.size(), 3u);
  // Each child is told the device its port stands for here.
  EXPECT_EQ(starts61[0], (std::vector<std::string>{"--port-device", "61=/dev/port61", "program", "fw.mot",
                                                   "--expect-sha256", std::string(64, 'a'),
                                                   "--port", "61", "--child-events", "--await-board", "--trace",
                                                   "t/COM61-1.txt"}));
  EXPECT_EQ(starts61[1], (std::vector<std::string>{"--port-device", "61=/dev/port61", "board-watch", "--port", "61"}));
  EXPECT_EQ(starts61[2].back(), "t/COM61-2.txt");
  EXPECT_EQ(StartsOf(62).size(), 2u);
  EXPECT_EQ(WordsTo(61), (std::vector<std::string>{"go", "go"}));
  EXPECT_EQ(WordsTo(62), (std::vector<std::string>{"go"}));
  // Every pass recorded: its start before the word, its end from its outcome.
  ASSERT_EQ(history.begun.size(), 3u);
  ASSERT_EQ(history.ended.size(), 3u);
  // The two ports finish in no fixed order, so the ends are matched to their starts by id. For the
  // same reason the results below are gathered by port, where the order is certain.
  for (std::size_t i = 0; i < history.ended.size(); ++i) {
    const auto& [id, pass] = history.ended[i];
    EXPECT_EQ(pass.file, "fw.mot");
    EXPECT_EQ(pass.operation, PassOperation::Program);
    EXPECT_EQ(pass.processor, "M16P");
    // The end names the row its own start made, and the same port.
    ASSERT_GE(id, 1);
    ASSERT_LE(id, 3);
    EXPECT_EQ(history.begun[static_cast<std::size_t>(id - 1)].port, pass.port);
    EXPECT_EQ(history.begun[static_cast<std::size_t>(id - 1)].start, pass.start);
  }
  std::map<std::string, std::vector<PassResult>> results;
  for (const auto& [id, pass] : history.ended) results[pass.port].push_back(pass.result);
  EXPECT_EQ(results["COM61"], (std::vector<PassResult>{PassResult::Success, PassResult::Failed}));
  EXPECT_EQ(results["COM62"], (std::vector<PassResult>{PassResult::Success}));
  const auto failed = std::find_if(history.ended.begin(), history.ended.end(),
                                   [](const auto& ended) { return ended.second.result == PassResult::Failed; });
  ASSERT_NE(failed, history.ended.end());
  // These values come from the child's own lines: "outcome" gives the step, the call and -115,
  // "version" gives VER.1.00 and "length" gives 18212. The record is filled from the events, not
  // from the exit status, which is only 1.
  EXPECT_EQ(failed->second.failedStep, RunStep::CheckProcessorId);
  EXPECT_EQ(failed->second.failedCall, LibraryCall::IdCheck);
  EXPECT_EQ(failed->second.status, -115);
  EXPECT_EQ(failed->second.bootVersion, "VER.1.00");
  EXPECT_EQ(failed->second.programLength, 18212);
  // The lines above the rows.
  EXPECT_TRUE(Contains(out_.str(), "COM61| pass 1: PASS in ")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "COM61| pass 2: FAIL at Check processor ID (KVBOOT_IDcheck -115) after ")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "COM62| pass 1: PASS in ")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "COM61  FAIL  Check processor ID")) << out_.str();
  EXPECT_EQ(log_.kills, 0);
}

TEST_F(Station, AStartThatCannotBeRecordedLeavesTheBoardUntouchedAndEndsTheStationAfterThePassesUnderWay) {
  Ports({61, 62});
  const auto wordTo = [this](int port) {
    return [this, port] {
      std::lock_guard lock(log_.mutex);
      // True after any word to the port, "go" and "stop" alike, so it also holds when the board is
      // refused.
      return std::any_of(log_.words.begin(), log_.words.end(), [port](const auto& word) { return word.first == port; });
    };
  };
  // COM62's pass runs while COM61's board comes and its start cannot be recorded.
  Script running = PassScript(kSucceeded, 0);
  // Placed after the segment that waits for "go" and before the pass's own text, so COM62's pass
  // has started and stays under way until COM61 has had its word. COM61's board in turn comes only
  // after COM62's word. That makes COM62's start the first record and COM61's the second, the one
  // that fails.
  running.segments.insert(running.segments.begin() + 1,
                          Segment("step\tOpenDevice\n", Segment::Gate::Until, {}, wordTo(61)));
  scripts_[62] = {running, Leaves()};
  scripts_[61] = {PassScript(kSucceeded, 0, wordTo(62))};
  FakeHistory history;
  history.failBegin = 2;
  const StationResult result = Run(&history);

  EXPECT_TRUE(result.ending.historyFailed);
  EXPECT_EQ(WordsTo(61), (std::vector<std::string>{"stop"})) << "the board on COM61 is not touched";
  EXPECT_EQ(WordsTo(62), (std::vector<std::string>{"go"}));
  ASSERT_EQ(history.ended.size(), 1u) << "the pass under way ran to its end and was recorded";
  EXPECT_EQ(history.ended[0].second.port, "COM62");
  EXPECT_EQ(history.ended[0].second.result, PassResult::Success);
  EXPECT_EQ(result.ports[0].tally.passes, 0);
  EXPECT_EQ(StartsOf(62).size(), 1u) << "no watch after the station ended";
  EXPECT_TRUE(Contains(err_.str(), "vintrax: pass history h.db: could not record the start of the pass on COM61: "
                                   "disk full; the board on COM61 was not touched; no further pass starts, the "
                                   "station ends"))
      << err_.str();
}

TEST_F(Station, EachPassIsToldItsSerialNumberWithTheWordToGoAndAStationCountsOnAcrossBoards) {
  SerialOptions options;
  options.at = "0x0FF800";
  options.format = "dec:6";
  options.start = 1000;
  std::string error;
  const std::optional<SerialPlan> serial = CheckSerialOptions(options, SerialCommand::Station, false, error);
  ASSERT_TRUE(serial) << error;
  for (const bool fromHistory : {false, true}) {
    SCOPED_TRACE(fromHistory ? "the history hands them out" : "counted in the station");
    log_.words.clear();
    log_.starts.clear();
    SerialCounter counted(*serial);
    // The plan keeps a pointer to the local plan of serial numbers, and the counter is handed over
    // by address in the other case; both live until the run is over. Set, the pointer has the
    // history give out the numbers; null, the station counts for itself.
    plan_.serial = fromHistory ? &*serial : nullptr;
    plan_.serialNumber = StationSerialNumbers(*serial, fromHistory ? nullptr : &counted);
    plan_.ports.clear();
    Ports({61});
    // The fake history begins at 500, the options at 1000, so the numbers themselves show which of
    // the two sources was used.
    const long long base = fromHistory ? 500 : 1000;
    // The second pass fails and still uses up its number: 1000, 1001 and 1002 are given out, not
    // 1001 twice. A board that failed may already carry its number.
    scripts_[61] = {SerialPassScript(kSucceeded, 0, base), Leaves(), SerialPassScript(kIdFailed, 1, base + 1), Leaves(),
                    SerialPassScript(kSucceeded, 0, base + 2)};
    plan_.boards = 3;
    FakeHistory history;
    const StationResult result = Run(&history);
    const std::string first = fromHistory ? "000500" : "001000";
    const std::string second = fromHistory ? "000501" : "001001";
    const std::string third = fromHistory ? "000502" : "001002";
    // The word carries the plain number, the record the formatted text: "001000" becomes 1000
    // again. std::stoll reads in base ten here, so the leading zeros do not turn it into an octal
    // number.
    EXPECT_EQ(WordsTo(61), (std::vector<std::string>{"serial " + std::to_string(std::stoll(first)), "go",
                                                     "serial " + std::to_string(std::stoll(second)), "go",
                                                     "serial " + std::to_string(std::stoll(third)), "go"}));
    ASSERT_EQ(history.ended.size(), 3u);
    EXPECT_EQ(history.ended[0].second.serial->text, first);
    EXPECT_EQ(history.ended[1].second.serial->text, second);
    EXPECT_EQ(history.ended[1].second.result, PassResult::Failed);
    EXPECT_EQ(history.ended[2].second.serial->text, third);
    EXPECT_EQ(history.ended[2].second.serialAddress, 0x0FF800u);
    EXPECT_TRUE(Contains(out_.str(), "pass 1: PASS in ")) << out_.str();
    EXPECT_TRUE(Contains(out_.str(), ", serial number " + first)) << out_.str();
    // With the history in charge the counter is never moved and still gives its first number.
    // Otherwise three passes have taken 1000 to 1002, and the next is 1003.
    EXPECT_EQ(counted.Next(), fromHistory ? "001000" : "001003");
    // The lines of the first round would otherwise satisfy the search for "pass 1: PASS in " in
    // the second.
    out_.str({});
  }
}

TEST_F(Station, AnEndThatCannotBeRecordedEndsTheStationBeforeTheNextBoard) {
  Ports({61, 62});
  scripts_[61] = {PassScript(kSucceeded, 0), Leaves(), PassScript(kSucceeded, 0)};
  // This child ends only when it is asked to. If the station did not end the waits of its other
  // ports, the run would hang here until the scripted child gave up.
  scripts_[62] = {NoBoard()};
  FakeHistory history;
  history.failEnd = 1;
  const StationResult result = Run(&history);
  EXPECT_TRUE(result.ending.historyFailed);
  EXPECT_EQ(history.begun.size(), 1u);
  EXPECT_EQ(StartsOf(61).size(), 1u) << "no watch, no next pass";
  EXPECT_GE(log_.terminations, 1) << "COM62's wait was ended";
  EXPECT_TRUE(Contains(err_.str(), "could not record the end of pass 1: disk full; no further pass starts")) << err_.str();
}

TEST_F(Station, AFileThatChangedStopsTheStationBeforeTheBoardIsTouched) {
  Ports({61});
  scripts_[61] = {PassScript(kSucceeded, 0)};
  // The file now differs from the digest the plan was made with. That is found when the board has
  // come and before a start is recorded, so the child is told "stop" and the history stays empty.
  digest_ = std::string(64, 'b');
  FakeHistory history;
  const StationResult result = Run(&history);
  EXPECT_TRUE(result.ending.fileChanged);
  EXPECT_EQ(WordsTo(61), (std::vector<std::string>{"stop"}));
  EXPECT_TRUE(history.begun.empty());
  EXPECT_TRUE(Contains(err_.str(), "vintrax: station: fw.mot is not the expected file: its SHA-256 is " +
                                       std::string(64, 'b') + ", not " + std::string(64, 'a')))
      << err_.str();
}

// A waiting pass reads the file as it starts, and refuses one that is no
// longer the station's before it looks for its board: the station ends then
// instead of starting it again.
TEST_F(Station, AWaitingPassThatRefusedAChangedFileEndsTheStation) {
  Ports({61});
  Script refused;
  refused.segments = {{Events({kHeader, "outcome\tfailed\tLoadFile\tKVBOOT_ReadFile\t-110", "end\t1"})}};
  refused.exit = 1;
  scripts_[61] = {refused, PassScript(kSucceeded, 0)};
  // The child reports only that loading the file failed. The station's message names this digest,
  // so it has looked at the file itself to tell a changed file, which ends the station, from a
  // failure worth another try.
  digest_ = std::string(64, 'b');
  FakeHistory history;
  const StationResult result = Run(&history);
  EXPECT_TRUE(result.ending.fileChanged);
  EXPECT_EQ(StartsOf(61).size(), 1u) << "not started again";
  EXPECT_TRUE(history.begun.empty());
  EXPECT_TRUE(Contains(err_.str(), "fw.mot is not the expected file: its SHA-256 is " + std::string(64, 'b')))
      << err_.str();
}

TEST_F(Station, TheUsersInterruptStopsThePassesUnderWayAndRecordsThemAsInterrupted) {
  Ports({61, 62});
  Script pass = PassScript(kSucceeded, 0);
  // Takes the place of the pass's text; segment 0 still waits for "go". The signal is raised only
  // once the station has read the progress up to 30, so the pass is certainly under way. catcher_
  // has to exist by then, as the default action of SIGINT would end the whole test program.
  pass.segments[1] = {Events({"step\tOpenDevice", "step\tWriteFlash", "progress\t30"}),
                      Segment::Gate::Terminate, {}, {}, [] { raise(SIGINT); }};
  // Written after the request to end, as the gate before it allows. The outcome says "failed", but
  // the line "interrupted" makes the station count and record the pass as interrupted, with the
  // step at which it stopped.
  pass.segments.push_back({Events({"outcome\tfailed\tWriteFlash\tKVBOOT_Program\t-1",
                                   "box\terror\tERROR\tAn error occured!", "interrupted", "end\t1"})});
  pass.exit = 1;
  scripts_[61] = {pass};
  scripts_[62] = {NoBoard()};
  FakeHistory history;
  const StationResult result = Run(&history);
  EXPECT_TRUE(result.ending.interrupted);
  EXPECT_FALSE(result.ending.abandoned);
  ASSERT_EQ(history.ended.size(), 1u);
  EXPECT_EQ(history.ended[0].second.result, PassResult::Interrupted);
  EXPECT_EQ(history.ended[0].second.failedStep, RunStep::WriteFlash);
  EXPECT_EQ(result.ports[0].tally.interrupted, 1);
  EXPECT_EQ(log_.terminations, 2) << "the pass and COM62's wait, each asked once";
  EXPECT_EQ(log_.kills, 0);
  EXPECT_TRUE(Contains(out_.str(), "COM61| pass 1: STOPPED at Write to flash memory")) << out_.str();
}

TEST_F(Station, AMissingAdapterIsSaidAndAPortWhoseChildFailsIsTriedAgainWithoutEndingTheOthers) {
  Ports({61, 62});
  Script unplugged;
  unplugged.segments = {{Events({kHeader, "look\tno-port", "look\tsilent", "look\tanswers", "board"}),
                         Segment::Gate::Word, "go"},
                        {kSucceeded}};
  scripts_[61] = {unplugged};
  Script dies;
  // Ends after a silent look, before any board has come, so no pass is counted or recorded. The
  // port then meets a start that fails and, at the third attempt, a pass that succeeds: three
  // starts, but one board towards the limit of 2.
  dies.segments = {{Events({kHeader, "look\tsilent"})}};
  dies.exit = 139;
  scripts_[62] = {dies, std::nullopt, PassScript(kSucceeded, 0)};
  plan_.boards = 2;
  FakeHistory history;
  const StationResult result = Run(&history);
  EXPECT_TRUE(result.ending.boardsDone);
  EXPECT_EQ(result.ports[0].tally.successes, 1);
  EXPECT_EQ(result.ports[1].tally.successes, 1);
  EXPECT_TRUE(Contains(out_.str(), "COM61| no adapter: /dev/port61 is not there; looked at again until it is"))
      << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "COM61  NO ADAPTER")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "COM61| the adapter is back")) << out_.str();
  EXPECT_TRUE(Contains(err_.str(), "COM62| vintrax: the port's waiting pass exited with status 139; it starts again"))
      << err_.str();
  EXPECT_TRUE(Contains(err_.str(), "COM62| vintrax: the port's pass could not be started: no such program; it is "
                                   "tried again"))
      << err_.str();
  EXPECT_EQ(StartsOf(62).size(), 3u);
}

// --- the file's digest ------------------------------------------------------------------------

std::string WriteFile(const std::string& text) {
  const std::string path = quillon::testing::UniqueTempPath("station_digest");
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(FileDigest, IsTheSha256OfTheWholeFileInLowerCase) {
  std::string error;
  EXPECT_EQ(FileSha256(WriteFile(""), error), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(FileSha256(WriteFile("abc"), error), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // More than one piece of the reader's buffer.
  EXPECT_EQ(FileSha256(WriteFile(std::string(1000000, 'a')), error),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_FALSE(FileSha256("/nonexistent/firmware.mot", error));
  EXPECT_TRUE(Contains(error, "/nonexistent/firmware.mot")) << error;
  // The device can be opened and reads as empty, so without a check of the file's kind it would
  // get the digest of no bytes instead of an error.
  EXPECT_FALSE(FileSha256("/dev/null", error)) << "no regular file";
}

TEST(FileDigest, TheOptionTakesSixtyFourHexadecimalDigitsInEitherCase) {
  const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = lower;
  // The parameter is unsigned because std::toupper is undefined for negative values other than
  // EOF, which a plain char may hold. Digits stay as they are.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_EQ(DigestOption(upper), lower);
  EXPECT_EQ(DigestOption(lower), lower);
  // In turn: nothing, 63 digits, 65 digits, then two texts of the right length that begin with a
  // letter outside the hexadecimal range and with a blank. The last two would pass a check of the
  // length alone.
  for (const std::string& bad : {std::string(), lower.substr(1), lower + "0", "g" + lower.substr(1), " " + lower.substr(1)}) {
    EXPECT_FALSE(DigestOption(bad)) << bad;
  }
}

}  // namespace
}  // namespace vintrax::console
