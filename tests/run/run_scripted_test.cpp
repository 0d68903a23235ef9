// The programming run against a scripted library and a scripted step clock:
// refused starts, the lists' tables, the device's port, Boot Mode, the
// version text, the program length line, the time estimates and the bar,
// the step thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Quillon.h"
#include "programming_run.h"
#include "step_monitor.h"
#include "run_doubles.h"

namespace vintrax::testing {
namespace {

// Boxes are compared character for character, so the space after the line break belongs to the
// text. A pass that fails at a step and a start with an index outside the processor or baud list
// both show this text, while a missing file or port has a text of its own.
const std::string kErrorText = "An error occured!\n See the log for more information.";

// Each test gets a fresh set of doubles and settings that lead to a complete pass, then changes
// the one thing it is about. The calls go from the run through the counting library to the script,
// and owner, clock and library write into one journal, so the order of events across the three can
// be checked.
class ScriptedRun : public ::testing::Test {
 protected:
  // The port index counts from 1, because position 0 of the list is the entry that asks for a
  // selection: index 1 with the list {4} means COM4. The other two indexes count from 0, so
  // processor index 1 gives code 3 and baud index 0 gives rate 0, the automatic entry.
  ScriptedRun() {
    settings.firmwarePath = "firmware.mot";
    settings.portIndex = 1;
    settings.portList = {4};
    settings.processorIndex = 1;
    settings.baudIndex = 0;
  }
  // Goes through the overload that takes settings, which checks the indexes and clears the log
  // before the first step. The owner's recorded facts pile up over several runs in one test, so a
  // test that loops must clear them itself.
  int Run() { return ProgrammingRun(settings, owner, library, clock); }
  // The positions of the bar from the first SetProgress of a step on.
  std::vector<int> Progress() const { return owner.progress; }

  // Must stay the first of the doubles: owner, clock and library are built with a reference to it,
  // and members are built in the order of their declaration and destroyed in reverse.
  Journal journal;
  // The log starts with a text in it, so a test can tell a log that was cleared from one that was
  // left alone.
  RecordingOwner owner{journal, "log of the last run\r\n"};
  FakeStepClock clock{journal};
  // Takes the clock and is itself taken by the library below, so it has to stand between the two.
  ScriptedLibrary script{clock};
  CountingLibrary library{script, journal};
  RunSettings settings;
};

// --- refused starts -----------------------------------------------------------------

struct RefusedCase {
  const char* name;
  // Spoils settings that are otherwise valid, so the refusal can come from nothing but this
  // change.
  std::function<void(RunSettings&)> change;
  Box box;
  // False for a missing file: that check comes before the log is cleared, so the text of the last
  // run survives. The port and list checks come after the clearing.
  bool logCleared;
};

// GoogleTest finds this function by the type of its argument and prints the case's name in its
// messages; without it a failing case would show up as raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedStart : public ScriptedRun, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedStart, ShowsItsBoxAndCallsNoLibraryFunction) {
  GetParam().change(settings);
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(owner.boxes, std::vector<Box>{GetParam().box});
  EXPECT_EQ(library.Total(), 0) << "no library call";
  EXPECT_TRUE(owner.FinishedLast());
  EXPECT_EQ(owner.frontCalls, 0);
  EXPECT_TRUE(owner.progress.empty());
  EXPECT_TRUE(owner.appends.empty()) << "nothing logged";
  // The expected text separates the two kinds of refusal: an empty log after a clearing, or
  // exactly the text the fixture put there.
  EXPECT_EQ(owner.Log(), GetParam().logCleared ? "" : "log of the last run\r\n");
}

// The case with neither file nor port fixes the order of the checks, as the box asks for the file.
// The port cases surround the valid range of 1 to the list's length: 0, 2 with one port in the
// list, -1, and index 1 with an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStart,
    ::testing::Values(
        RefusedCase{"NoFile", [](RunSettings& s) { s.firmwarePath.clear(); },
                    {"Please first select a file!", "Error", MessageIcon::Error}, false},
        RefusedCase{"NoFileAndNoPort", [](RunSettings& s) { s.firmwarePath.clear(), s.portIndex = 0; },
                    {"Please first select a file!", "Error", MessageIcon::Error}, false},
        RefusedCase{"PleaseSelect", [](RunSettings& s) { s.portIndex = 0; },
                    {"Please select a COM-port!", "ERROR", MessageIcon::Error}, true},
        RefusedCase{"PortIndexBeyondTheList", [](RunSettings& s) { s.portIndex = 2; },
                    {"Please select a COM-port!", "ERROR", MessageIcon::Error}, true},
        RefusedCase{"NoPortSelected", [](RunSettings& s) { s.portIndex = -1; },
                    {"Please select a COM-port!", "ERROR", MessageIcon::Error}, true},
        RefusedCase{"EmptyPortList", [](RunSettings& s) { s.portList.clear(); },
                    {"Please select a COM-port!", "ERROR", MessageIcon::Error}, true},
        RefusedCase{"ProcessorIndexOutsideTheList", [](RunSettings& s) { s.processorIndex = 3; },
                    {kErrorText, "ERROR", MessageIcon::Error}, true},
        RefusedCase{"BaudIndexOutsideTheList", [](RunSettings& s) { s.baudIndex = -1; },
                    {kErrorText, "ERROR", MessageIcon::Error}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the lists ----------------------------------------------------------------------

TEST(RunTables, ProcessorAndBaudEntries) {
  // The settings select by position in these tables, so the order of the entries is as binding as
  // their values: a swapped pair would send another processor code to the library for the same
  // index.
  ASSERT_EQ(std::size(kProcessorTable), 3u);
  EXPECT_STREQ(kProcessorTable[0].name, "M32C83_5");
  EXPECT_EQ(kProcessorTable[0].processorCode, 2);
  EXPECT_STREQ(kProcessorTable[1].name, "M16P");
  EXPECT_EQ(kProcessorTable[1].processorCode, 3);
  EXPECT_STREQ(kProcessorTable[2].name, "M32C87");
  EXPECT_EQ(kProcessorTable[2].processorCode, 6);
  ASSERT_EQ(std::size(kBaudTable), 3u);
  EXPECT_STREQ(kBaudTable[0].name, "automatic");
  EXPECT_EQ(kBaudTable[0].baudRate, 0);
  EXPECT_STREQ(kBaudTable[1].name, "38400");
  EXPECT_EQ(kBaudTable[1].baudRate, 38400);
  EXPECT_STREQ(kBaudTable[2].name, "115200");
  EXPECT_EQ(kBaudTable[2].baudRate, 115200);
}

TEST_F(ScriptedRun, EveryProcessorAndBaudIndexReachesTheLibrary) {
  const int codes[] = {2, 3, 6};
  const int bauds[] = {0, 38400, 115200};
  for (int p = 0; p < 3; ++p) {
    for (int b = 0; b < 3; ++b) {
      settings.processorIndex = p;
      settings.baudIndex = b;
      // Three different numbers reveal an index that is off by one. Index 3 must give the third
      // entry, COM5; counting from 0 would run past the end, and index 2 would give COM2.
      settings.portList = {9, 2, 5};
      settings.portIndex = 3;
      ASSERT_EQ(Run(), 0);
      EXPECT_EQ(library.initFixArgs, (std::vector<int>{5, bauds[b]})) << p << " " << b;
      EXPECT_EQ(library.initArgs, (std::vector<int>{5, bauds[b], codes[p]})) << p << " " << b;
    }
  }
}

TEST_F(ScriptedRun, TheFileFormatReachesReadFileInBothKindsOfPass) {
  for (const int format : {1, 0}) {
    settings.fileFormat = format;
    // A value that neither pass uses, set again before each run, so that the format recorded by
    // the previous pass cannot satisfy the check when ReadFile is not reached.
    library.readFileFormat = -99;
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(library.readFileFormat, format) << "program";
    library.readFileFormat = -99;
    ASSERT_EQ(VerificationRun(settings, owner, library, clock), 0);
    EXPECT_EQ(library.readFileFormat, format) << "verify";
  }
}

// --- the whole pass -------------------------------------------------------------------

TEST_F(ScriptedRun, SuccessfulPassLogsEveryStepInOrder) {
  script.programLength = 3000;
  EXPECT_EQ(Run(), 0);
  // Compares the single appends and not just the joined text, so the places where the run splits
  // its output count too. The length line comes in two parts, with "Program length: " ending one
  // append and "3000 Bytes" starting the next.
  EXPECT_EQ(owner.appends, (std::vector<std::string>{
                               "-------\r\nTry to open device...\r\n",
                               "Device found on COM4:\r\n",
                               "Try to open boot connection...\r\n",
                               "Initialize boot connection...\r\n",
                               "Boot connection successfully established on COM4:\r\nBoot monitor VER.1.00\r\n",
                               "Check processor ID...\r\n",
                               "ID check ok.\r\n",
                               "Loading file...\r\n",
                               "File successfully loaded.\r\nProgram length: ",
                               "3000 Bytes\r\n",
                               "Erase flash memory...\r\n",
                               "Write to flash memory...\r\n",
                               "Verify flash memory...\r\n",
                               "Flash memory successfully written.\r\n",
                               "Close boot connection and reset device...\r\n",
                               "Connection closed.\r\n",
                           }));
  EXPECT_EQ(owner.clears, 1);
  EXPECT_EQ(owner.boxes, (std::vector<Box>{{"Flash memory successfully written.", "Success", MessageIcon::None}}));
  // The application connection must be closed after the jump and before KVBOOT_Init opens the boot
  // connection on the port. The version and the program length are fetched right after the calls
  // that make them available, and the reset ends the list.
  EXPECT_EQ(library.Calls(),
            (std::vector<std::string>{"VUZA_InitFix", "KVBOOT_Jump", "VUZA_Close", "KVBOOT_Init", "KVBOOT_Vers",
                                      "KVBOOT_IDcheck", "KVBOOT_ReadFile", "KVBOOT_ProgLength", "KVBOOT_Erase",
                                      "KVBOOT_Program", "KVBOOT_Verify", "KVBOOT_Reset"}));
  EXPECT_EQ(library.readFilePath, "firmware.mot");
  EXPECT_EQ(library.readFileFormat, 0) << "Motorola S-records unless the settings name another";
  // The bar: each step from 0 to 100, then 0 after the verify.
  EXPECT_EQ(owner.progress, (std::vector<int>{0, 100, 0, 100, 0}));
  // Brought to front, the box, then the end.
  const long front = journal.IndexOf("BringToFront");
  ASSERT_GE(front, 0);
  EXPECT_EQ(journal.IndexOf("ShowMessage Success"), front + 1);
  EXPECT_EQ(journal.IndexOf("RunFinished"), front + 2);
  EXPECT_TRUE(owner.FinishedLast());
  EXPECT_GT(journal.IndexOf("ShowMessage Success"), journal.IndexOf("AppendLog Connection closed.\r\n"));
}

TEST_F(ScriptedRun, ASuccessfulPassTellsItsFactsEachRightAfterItsLogText) {
  script.programLength = 3000;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(owner.facts, (std::vector<std::string>{
                             "StepStarted Try to open device",
                             "StepEnded Try to open device 0",
                             "StepStarted Try to open boot connection",
                             "StepEnded Try to open boot connection 0",
                             "StepStarted Initialize boot connection",
                             "StepEnded Initialize boot connection 0",
                             "BootVersion VER.1.00",
                             "StepStarted Check processor ID",
                             "StepEnded Check processor ID 0",
                             "StepStarted Loading file",
                             "StepEnded Loading file 0",
                             "ProgramLength 3000",
                             "StepStarted Erase flash memory",
                             "StepEnded Erase flash memory 0",
                             "StepStarted Write to flash memory",
                             "StepEnded Write to flash memory 0",
                             "StepStarted Verify flash memory",
                             "StepEnded Verify flash memory 0",
                             "StepStarted Close boot connection and reset device",
                             "StepEnded Close boot connection and reset device 0",
                             "RunEnded success",
                         }));
  // A step begins right after its line; the version and the length right
  // after the texts that show them.
  for (std::size_t i = 0; i < owner.facts.size(); ++i) {
    // factsAfter holds, at the same index as the fact, the log text that was last when the fact
    // was told. "StepStarted " has 12 characters, so substr(12) leaves the bare step name, to
    // which the log line adds three dots and a line end.
    const std::string& fact = owner.facts[i];
    if (fact.rfind("StepStarted ", 0) == 0) {
      EXPECT_TRUE(owner.factsAfter[i].ends_with(fact.substr(12) + "...\r\n")) << fact << " after " << owner.factsAfter[i];
    }
  }
  // Facts 6 and 11 are the boot version and the program length in the list above. A step added or
  // dropped before them shifts both indexes.
  EXPECT_EQ(owner.factsAfter[6], "Boot connection successfully established on COM4:\r\nBoot monitor VER.1.00\r\n");
  EXPECT_EQ(owner.factsAfter[11], "3000 Bytes\r\n");
}

TEST_F(ScriptedRun, TheOutcomeNamesTheStepWhoseCallFailedAndItsStatus) {
  struct Case {
    Call call;
    int status;
    const char* outcome;
  };
  // Holds the calls whose failure ends the pass. InitFix, Vers and Reset are absent because a bad
  // status from them still leaves the result at 0.
  const Case cases[] = {
      {Call::Jump, ERR_NO_ANSWER, "Try to open boot connection"},
      {Call::Init, ERR_NO_ANSWER, "Initialize boot connection"},
      {Call::IdCheck, ERR_ID, "Check processor ID"},
      {Call::ReadFile, ERR_FILE, "Loading file"},
      {Call::Erase, ERR_ERASE, "Erase flash memory"},
      {Call::Program, ERR_PROGRAM, "Write to flash memory"},
      {Call::Verify, ERR_COMM, "Verify flash memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    owner.facts.clear();
    // Assigning the whole map drops the failure of the previous round; setting a single entry
    // would leave the earlier step failing, and the pass would end there each time.
    script.status = {{Call::InitFix, 0}, {c.call, c.status}};
    EXPECT_EQ(Run(), -1);
    ASSERT_FALSE(owner.facts.empty());
    EXPECT_EQ(owner.facts.back(), std::string("RunEnded failed ") + c.outcome + " " + std::to_string(c.status));
  }
  // An application that does not answer is no failure of the pass; a failed
  // reset after a verified flash is none either.
  owner.facts.clear();
  script.status = {{Call::InitFix, ERR_NOT_OPEN}, {Call::Reset, ERR_COMM}};
  EXPECT_EQ(Run(), 0);
  // The status of the unanswered open is still reported with the end of its step, although the
  // pass carries on with the boot connection.
  EXPECT_EQ(owner.facts[1], "StepEnded Try to open device " + std::to_string(ERR_NOT_OPEN));
  EXPECT_EQ(owner.facts.back(), "RunEnded success");
  // A refused start tells no facts.
  owner.facts.clear();
  settings.portIndex = 0;
  EXPECT_EQ(Run(), -1);
  EXPECT_TRUE(owner.facts.empty());
}

// The outcome the run tells its owner: beside the step and the status, the
// call that failed; after a success, the closing reset's status.
TEST_F(ScriptedRun, TheOutcomeNamesTheCallThatFailedAndAfterASuccessTheResetsStatus) {
  // Keeps the outcome as a structure, whereas the recording owner's facts show it as one line of
  // text. The methods overridden here are handed on to the inner owner, so its log and boxes are
  // recorded as in the other tests.
  class OutcomeOwner final : public RunOwner {
   public:
    explicit OutcomeOwner(RunOwner& inner) : inner_(inner) {}
    void ClearLog() override { inner_.ClearLog(); }
    void AppendLog(const std::string& text) override { inner_.AppendLog(text); }
    void SetProgress(int position) override { inner_.SetProgress(position); }
    void Refresh() override { inner_.Refresh(); }
    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override {
      inner_.ShowMessage(text, caption, icon);
    }
    void BringToFront() override { inner_.BringToFront(); }
    void RunFinished() override { inner_.RunFinished(); }
    void RunEnded(const RunOutcome& outcome) override {
      outcomes.push_back(outcome);
      inner_.RunEnded(outcome);
    }
    std::vector<RunOutcome> outcomes;

   private:
    // Held by reference, so the wrapped owner has to outlive this object; here it is the
    // fixture's, and the wrapper is a local of one loop round.
    RunOwner& inner_;
  };
  struct Case {
    Call scripted;
    int status;
    RunStep step;
    LibraryCall call;
  };
  const Case cases[] = {
      {Call::Jump, ERR_NO_ANSWER, RunStep::OpenBootConnection, LibraryCall::Jump},
      {Call::Init, ERR_PORT, RunStep::InitializeBootConnection, LibraryCall::Init},
      {Call::IdCheck, ERR_ID, RunStep::CheckProcessorId, LibraryCall::IdCheck},
      {Call::ReadFile, ERR_FILE, RunStep::LoadFile, LibraryCall::ReadFile},
      {Call::Erase, ERR_ERASE, RunStep::EraseFlash, LibraryCall::Erase},
      {Call::Program, ERR_COMPARE, RunStep::WriteFlash, LibraryCall::Program},
      {Call::Verify, ERR_COMM, RunStep::VerifyFlash, LibraryCall::Verify},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ExportName(c.call));
    // A new wrapper for each case, so the size check below means one outcome per pass and not a
    // running total.
    OutcomeOwner outcomes(owner);
    // The reset is scripted to fail as well. Otherwise a resetStatus of 0 would prove nothing,
    // since it could simply be the status of a reset that went well.
    script.status = {{Call::InitFix, 0}, {c.scripted, c.status}, {Call::Reset, ERR_COMM}};
    EXPECT_EQ(ProgrammingRun(settings, outcomes, library, clock), -1);
    ASSERT_EQ(outcomes.outcomes.size(), 1u);
    const RunOutcome& outcome = outcomes.outcomes[0];
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.failedStep, c.step);
    EXPECT_EQ(outcome.failedCall, c.call);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.resetStatus, 0) << "the reset after a failure is not judged";
  }
  // The braced list needs one element type, hence the conversion to int. Both rounds must return
  // 0, which shows that the reset's status is passed on without deciding the result.
  for (const int reset : {0, static_cast<int>(ERR_COMM)}) {
    SCOPED_TRACE(reset);
    OutcomeOwner outcomes(owner);
    script.status = {{Call::InitFix, 0}, {Call::Reset, reset}};
    EXPECT_EQ(ProgrammingRun(settings, outcomes, library, clock), 0);
    ASSERT_EQ(outcomes.outcomes.size(), 1u);
    EXPECT_TRUE(outcomes.outcomes[0].succeeded);
    EXPECT_EQ(outcomes.outcomes[0].resetStatus, reset);
  }
}

// Every step has a log name of its own and a token that brings it back;
// every call is known again by the name the library's header gives it.
TEST(RunNames, EveryStepAndCallIsKnownByItsTokenAndName) {
  std::set<std::string> names;
  for (const RunStep step : kRunSteps) {
    EXPECT_EQ(StepOfToken(StepToken(step)), step) << StepToken(step);
    EXPECT_NE(std::string(StepName(step)), "") << StepToken(step);
    EXPECT_TRUE(names.insert(StepName(step)).second) << "two steps log " << StepName(step);
  }
  EXPECT_EQ(names.size(), std::size(kRunSteps));
  for (const LibraryCall call : kLibraryCalls) EXPECT_EQ(CallNamed(ExportName(call)), call) << ExportName(call);
  // The works' steps by the names the console's log has always given them,
  // the session's calls by theirs.
  EXPECT_STREQ(StepName(RunStep::CompareFlash), "Compare flash memory with the file");
  EXPECT_STREQ(StepName(RunStep::ReadFlash), "Read flash memory");
  EXPECT_STREQ(StepName(RunStep::CheckErased), "Check the erased blocks");
  EXPECT_STREQ(StepName(RunStep::BlankCheck), "Blank check");
  EXPECT_STREQ(ExportName(LibraryCall::ReadPage), "ReadFlashPage");
  EXPECT_STREQ(ExportName(LibraryCall::EraseBlock), "EraseBlockHolding");
  EXPECT_STREQ(ExportName(LibraryCall::LoadImage), "LoadImage");
  EXPECT_EQ(StepOfToken("Erase flash memory"), std::nullopt) << "the log's name is no token";
  EXPECT_EQ(StepOfToken("eraseflash"), std::nullopt);
  EXPECT_EQ(StepOfToken(""), std::nullopt);
  EXPECT_EQ(CallNamed("KVBOOT_idcheck"), std::nullopt);
  EXPECT_EQ(CallNamed("?"), std::nullopt);
}

TEST_F(ScriptedRun, ARequestReachesTheLibraryAsItStands) {
  // A request carries the port number, processor code and baud rate themselves, so none of the
  // index lookups made for settings apply to it.
  RunRequest request;
  request.firmwarePath = "other.hex";
  request.portNumber = 12;
  request.processorCode = 6;
  request.baudRate = 115200;
  request.fileFormat = 1;
  request.work = RunWork::Verify;
  EXPECT_EQ(ProgrammingRun(request, owner, library, clock), 0);
  EXPECT_EQ(library.initFixArgs, (std::vector<int>{12, 115200}));
  EXPECT_EQ(library.initArgs, (std::vector<int>{12, 115200, 6}));
  EXPECT_EQ(library.readFilePath, "other.hex");
  EXPECT_EQ(library.readFileFormat, 1);
  EXPECT_EQ(library.Count(Call::Erase), 0) << "verify writes nothing";
  EXPECT_EQ(owner.boxes.back().text, "Flash memory matches the file.");
  // The overload for settings clears the log once per run, this one does not, so a caller with a
  // request decides for itself whether old text stays.
  EXPECT_EQ(owner.clears, 0) << "the log is the owner's";
}

TEST_F(ScriptedRun, TheBootConnectionOpensOnThePortWhereTheDeviceAnswered) {
  // The device is asked for on COM4 and answers on COM7. From then on the found port counts, in
  // the library arguments as well as in the log texts.
  script.foundPort = 7;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(library.initFixArgs.front(), 4);
  EXPECT_EQ(library.initArgs.front(), 7);
  EXPECT_EQ(owner.appends[1], "Device found on COM7:\r\n");
  EXPECT_EQ(owner.appends[4], "Boot connection successfully established on COM7:\r\nBoot monitor VER.1.00\r\n");
}

TEST_F(ScriptedRun, WithoutAnAnswerInApplicationModeTheBootConnectionOpensOnTheSelectedPort) {
  script.status[Call::InitFix] = ERR_NOT_OPEN;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(owner.appends[0], "-------\r\nTry to open device...\r\n");
  EXPECT_EQ(owner.appends[1], "[WARNING] Could not open device, or device already in boot mode.\r\n");
  EXPECT_EQ(owner.appends[2], "Initialize boot connection...\r\n");
  // Both calls belong to a connection in application mode. With none opened there is nothing to
  // jump from and nothing to close.
  EXPECT_EQ(library.Count(Call::Jump), 0);
  EXPECT_EQ(library.Count(Call::Close), 0);
  EXPECT_EQ(library.initArgs.front(), 4);
  EXPECT_EQ(owner.boxes.back().caption, "Success");
}

TEST_F(ScriptedRun, BootModeStartsAtTheBootConnection) {
  // The port still comes from the settings, as no search has found another: Init gets COM4, the
  // one entry of the list.
  settings.bootMode = true;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(owner.appends.front(), "Initialize boot connection...\r\n");
  EXPECT_EQ(owner.Log().find("-------"), std::string::npos);
  EXPECT_EQ(library.Count(Call::InitFix), 0);
  EXPECT_EQ(library.Count(Call::Jump), 0);
  EXPECT_EQ(library.Count(Call::Close), 0);
  EXPECT_EQ(library.initArgs.front(), 4);
}

// --- version text ----------------------------------------------------------------------

TEST_F(ScriptedRun, VersionTextIsEmptyWhenTheDeviceSendsNone) {
  // With a bad status the run must not show whatever the version buffer holds, so the line ends
  // right after "Boot monitor ".
  script.status[Call::Vers] = -114;
  EXPECT_EQ(Run(), 0) << "the version is not judged";
  EXPECT_EQ(owner.appends[4], "Boot connection successfully established on COM4:\r\nBoot monitor \r\n");
}

TEST_F(ScriptedRun, VersionTextShowsAtMostFifteenCharacters) {
  // A full buffer without a terminator is the edge case: reading it as a C string would run past
  // its end. The sixteenth byte is given up, which leaves the fifteen letters A to O.
  script.versionFillsBuffer = true;  // 16 bytes, no terminator
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(owner.appends[4], "Boot connection successfully established on COM4:\r\nBoot monitor ABCDEFGHIJKLMNO\r\n");
}

// --- program length and estimates -----------------------------------------------------

TEST_F(ScriptedRun, ProgramLengthStandsOnTheLineThatTheLoadTextOpened) {
  script.programLength = 100000;
  EXPECT_EQ(Run(), 0);
  EXPECT_NE(owner.Log().find("File successfully loaded.\r\nProgram length: 100000 Bytes\r\nErase flash memory...\r\n"),
            std::string::npos);
}

struct EstimateCase {
  std::uint32_t length;
  double writeSeconds;
  double verifySeconds;
};

TEST(StepEstimates, FromTheProgramLength) {
  // The values follow from whole divisions: writing takes length / 2800 + 2 * (length / 11520),
  // verifying length / 11520 + length / 8000. For 100000 bytes that is 35 + 2 * 8 = 51 and 8 + 12
  // = 20. The pairs 2799 and 2800, 7999 and 8000, 11519 and 11520 stand on either side of a step,
  // and the last length must be handled as unsigned.
  const EstimateCase cases[] = {
      {0, 0, 0},          {2799, 0, 0},        {2800, 1, 0},        {7999, 2, 0},
      {8000, 2, 1},       {11519, 4, 1},       {11520, 6, 2},       {100000, 51, 20},
      {524288, 187 + 90, 45 + 65}, {0xFFFFFFFFu, 1533916 + 2 * 372827, 372827 + 536870},
  };
  for (const EstimateCase& c : cases) {
    EXPECT_EQ(WriteStepSeconds(c.length), c.writeSeconds) << c.length;
    EXPECT_EQ(VerifyStepSeconds(c.length), c.verifySeconds) << c.length;
  }
}

// Positions after k advances of 100 / seconds, held at 99.
std::vector<int> Advances(int seconds, int k) {
  std::vector<int> positions;
  // Whole division truncates as the bar does: with 51 seconds the first positions are 1, 3, 5 and
  // 7, and advance 51 would give 100 but is held at 99. An estimate of 0 gives 0 and so avoids a
  // division by zero.
  for (int i = 1; i <= k; ++i) positions.push_back(seconds == 0 ? 0 : std::min(99, i * 100 / seconds));
  return positions;
}

// Lets a case be written as its phases: the starting 0, the advances, the closing 100, and the 0
// that follows the verify.
std::vector<int> Concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct BarCase {
  const char* name;
  int length;
  // Seconds that the scripted program call lets pass, which is the number of advances expected
  // from the bar and has nothing to do with the estimate.
  int writeTicks;
  int verifyTicks;
  std::vector<int> progress;
};

void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }

class Bar : public ScriptedRun, public ::testing::WithParamInterface<BarCase> {};

TEST_P(Bar, MovesOncePerSecondByTheEstimate) {
  script.programLength = GetParam().length;
  script.programSeconds = GetParam().writeTicks;
  script.verifySeconds = GetParam().verifyTicks;
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(owner.progress, GetParam().progress);
  // One 1000 ms sleep per advance, and one after each step's end.
  EXPECT_EQ(clock.Sleeps(), std::vector<std::uint32_t>(GetParam().writeTicks + GetParam().verifyTicks + 2, 1000));
}

// For 5000 bytes the write estimate is 1 s, so the first advance already reaches 100 and is held
// at 99, while the verify estimate of 0 s leaves the bar at 0. For -1 the estimate is over two
// million seconds, so two advances still truncate to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Bar,
    ::testing::Values(
        // 51 s and 20 s: about 1.96 and 5 per second.
        BarCase{"Length100000", 100000, 4, 3,
                Concat({{0}, {1, 3, 5, 7}, {100}, {0}, {5, 10, 15}, {100, 0}})},
        // Steps that outlast their estimate stay at 99 until they end.
        BarCase{"OutlastingTheEstimate", 100000, 53, 22,
                Concat({{0}, Advances(51, 53), {100}, {0}, Advances(20, 22), {100, 0}})},
        // Estimates of 0 s: the bar stays at 0 during the step, then shows 100.
        BarCase{"Below2800Bytes", 2799, 3, 2, Concat({{0, 0, 0, 0, 100}, {0, 0, 0, 100}, {0}})},
        BarCase{"Below8000Bytes", 5000, 2, 2, Concat({{0, 99, 99, 100}, {0, 0, 0, 100}, {0}})},
        BarCase{"StepsWithinOneSecond", 100000, 0, 0, {0, 100, 0, 100, 0}},
        // The length taken as unsigned: -1 is 4294967295 bytes.
        BarCase{"NegativeLength", -1, 2, 1, {0, 0, 0, 100, 0, 0, 100, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedRun, BarStaysAtZeroWithoutLocalTime) {
  clock.FailLocalTime();
  clock.Tick(5);  // readings move the clock on, but no second can be read
  // The body runs beside the monitor and waits for 50 readings, so the monitor has surely polled
  // the failing clock many times before the step ends. If the monitor stopped reading the clock,
  // this wait would not end.
  const int status = MonitorStep(owner, clock, 51.0, [this] {
    while (clock.Readings() < 50) std::this_thread::yield();
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(owner.progress, (std::vector<int>{0, 100}));
  // This one sleep is the hold after the closing 100. An advance would have added another.
  EXPECT_EQ(clock.Sleeps(), std::vector<std::uint32_t>{1000});
}

// --- the step thread ---------------------------------------------------------------------

TEST_F(ScriptedRun, WriteAndVerifyRunOnAStepThreadEachAndTheRestOnTheRunsThread) {
  std::thread::id runThread;
  // The run gets a thread of its own, whose id is noted from inside, so that calls made on the
  // run's thread can be told from calls on a step's thread.
  std::thread worker([&] {
    runThread = std::this_thread::get_id();
    EXPECT_EQ(Run(), 0);
  });
  // The ids below may be read only after the join, which ends the worker and makes what it wrote
  // visible here.
  worker.join();
  EXPECT_EQ(library.ThreadOf(Call::Erase), runThread);
  EXPECT_EQ(library.ThreadOf(Call::Reset), runThread);
  EXPECT_EQ(owner.ownerThread, runThread);
  EXPECT_NE(library.ThreadOf(Call::Program), runThread);
  EXPECT_NE(library.ThreadOf(Call::Verify), runThread);
  // A default id stands for no thread. Without this check, a Program call that was not recorded
  // would also count as being off the run's thread.
  EXPECT_NE(library.ThreadOf(Call::Program), std::thread::id());
}

TEST_F(ScriptedRun, TheStepShowsOneHundredForOneSecondBeforeItsStatusIsJudged) {
  script.status[Call::Program] = -120;
  EXPECT_EQ(Run(), -1);
  const long status = journal.IndexOf("KVBOOT_Program -> -120");
  // Searches from the program call's entry on. The offsets below then fix the whole ending: hold,
  // error line, bar back to 0, reset, box.
  const long hundred = journal.IndexOf("SetProgress 100", status);
  ASSERT_GT(hundred, status);
  EXPECT_EQ(journal.IndexOf("Sleep 1000", hundred), hundred + 1);
  EXPECT_EQ(journal.IndexOf("AppendLog [ERROR] Could not write to flash memory!\r\n"), hundred + 2);
  // The search must start at the 100, because the start of the write step has already journalled
  // an earlier "SetProgress 0".
  EXPECT_EQ(journal.IndexOf("SetProgress 0", hundred), hundred + 3);
  EXPECT_EQ(journal.IndexOf("KVBOOT_Reset -> 0", hundred), hundred + 4);
  EXPECT_EQ(journal.IndexOf("ShowMessage ERROR", hundred), hundred + 5);
}

// A pass of each pacing, both steps within one second: the prescribed one
// holds each step's 100 for a second, the fast one goes on at once and never
// sleeps.
TEST_F(ScriptedRun, OnlyThePrescribedPacingHoldsEachStepsEndForASecond) {
  struct Case {
    RunPacing pacing;
    std::vector<std::uint32_t> sleeps;
    std::string afterWritesHundred;  // the journal's entry right after the write step's 100
  };
  for (const Case& c : {Case{RunPacing::Prescribed, {1000, 1000}, "Sleep 1000"},
                        Case{RunPacing::Fast, {}, "AppendLog Verify flash memory...\r\n"}}) {
    SCOPED_TRACE(c.pacing == RunPacing::Fast ? "fast" : "prescribed");
    // These locals hide the fixture's members of the same names, so each pacing starts with an
    // empty journal. Their order follows the fixture's, for the same references.
    Journal journal;
    RecordingOwner owner{journal};
    FakeStepClock clock{journal};
    ScriptedLibrary script{clock};
    CountingLibrary library{script, journal};
    RunRequest request;
    request.firmwarePath = "firmware.mot";
    request.portNumber = 4;
    request.processorCode = 3;
    request.pacing = c.pacing;
    EXPECT_EQ(ProgrammingRun(request, owner, library, clock), 0);
    EXPECT_EQ(clock.Sleeps(), c.sleeps);
    EXPECT_EQ(owner.progress, (std::vector<int>{0, 100, 0, 100, 0}));
    // The inner search finds the end of the program call, so the outer one yields the write step's
    // 100 and not the verify step's.
    const long hundred = journal.IndexOf("SetProgress 100", journal.IndexOf("KVBOOT_Program -> 0"));
    ASSERT_GT(hundred, 0);
    EXPECT_EQ(journal.Entries()[static_cast<std::size_t>(hundred) + 1], c.afterWritesHundred);
  }
}

// Local seconds on a clock that every reading moves on by 250 ms and every
// sleep by its length, from any thread.
class RunningClock final : public StepClock {
 public:
  // Four readings make one second: the fourth brings the clock to 1000 ms and returns 1. The value
  // wraps to 0 after 59, like the seconds of a real clock.
  int LocalSecond() override {
    std::lock_guard lock(mutex_);
    ++readings_;
    nowMs_ += 250;
    return static_cast<int>(nowMs_ / 1000 % 60);
  }
  // Returns at once and moves the clock instead, so a test can see that a sleep was asked for
  // without waiting for it.
  void SleepMs(std::uint32_t ms) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(ms);
    nowMs_ += ms;
  }
  long Readings() const {
    std::lock_guard lock(mutex_);
    return readings_;
  }
  std::vector<std::uint32_t> Sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  // The monitor reads the clock on one thread while the step's body asks for the count on another,
  // so each access takes the lock. It is mutable because the const getters lock it too.
  mutable std::mutex mutex_;
  std::uint64_t nowMs_ = 0;
  long readings_ = 0;
  std::vector<std::uint32_t> sleeps_;
};

// Fast: the bar still moves once per new second by the estimate during a
// step that lasts several seconds, without a single sleep, and shows 100 at
// the end.
TEST(FastStepMonitor, MovesTheBarEachSecondWithoutSleeping) {
  Journal journal;
  RecordingOwner owner{journal};
  RunningClock clock;
  // An estimate of 10 s gives 10 positions per second. With 250 ms per reading, 24 readings bring
  // the clock to 6000 ms, and the odd status shows that the body's result comes back unchanged.
  const int status = MonitorStep(owner, clock, 10.0, [&clock] {
    while (clock.Readings() < 24) std::this_thread::yield();  // six seconds of readings
    return -120;
  }, RunPacing::Fast);
  EXPECT_EQ(status, -120);
  EXPECT_TRUE(clock.Sleeps().empty());
  // Seven entries are the starting 0, five advances and the closing 100. The exact number is left
  // open, since the monitor may poll further before it notices that the body has ended.
  ASSERT_GE(owner.progress.size(), 7u);
  EXPECT_EQ(owner.progress.front(), 0);
  EXPECT_EQ(owner.progress.back(), 100);
  // Skips the first and last entries, checked above. Advance 3 must show 30, and from the tenth on
  // the bar is held at 99.
  for (std::size_t i = 1; i + 1 < owner.progress.size(); ++i) {
    EXPECT_EQ(owner.progress[i], std::min<int>(99, static_cast<int>(i) * 10)) << "advance " << i;
  }
}

TEST_F(ScriptedRun, TheWriteLineCountsThePagesAlreadyBlankWhenTheRequestTellsThem) {
  RunRequest request;
  request.firmwarePath = "firmware.mot";
  request.portNumber = 4;
  request.processorCode = 3;
  request.pacing = RunPacing::Fast;
  // The total comes first, then the pages already blank, as the expected line with 37 of 256
  // shows.
  request.pages = ImagePages{256, 37};
  EXPECT_EQ(ProgrammingRun(request, owner, library, clock), 0);
  const auto write = std::find(owner.appends.begin(), owner.appends.end(),
                               "Write to flash memory... 37 of 256 pages already blank after the erase\r\n");
  ASSERT_NE(write, owner.appends.end());
  EXPECT_EQ(*(write + 1), "Verify flash memory...\r\n");
  const auto started = std::find(owner.facts.begin(), owner.facts.end(), "StepStarted Write to flash memory");
  ASSERT_NE(started, owner.facts.end());
  // The iterator's distance from the start is the index into the parallel list of log texts. The
  // fact keeps the plain step name, while the line before it carries the page count.
  EXPECT_EQ(owner.factsAfter[static_cast<std::size_t>(started - owner.facts.begin())], *write)
      << "the step begins right after its line";
}

TEST_F(ScriptedRun, AStepBodyThatThrowsFailsTheStep) {
  // The exception arises on the step's thread, where an uncaught one would end the process through
  // std::terminate. It has to be caught there and turned into a failed step, after which the pass
  // ends as for a bad status: no verify, one reset, the error box.
  script.programThrows = true;
  EXPECT_EQ(Run(), -1);
  EXPECT_NE(owner.Log().find("[ERROR] Could not write to flash memory!\r\n"), std::string::npos);
  EXPECT_EQ(library.Count(Call::Verify), 0);
  EXPECT_EQ(library.Count(Call::Reset), 1);
  EXPECT_EQ(owner.boxes, (std::vector<Box>{{kErrorText, "ERROR", MessageIcon::Error}}));
}

TEST(StepPositions, TruncatedAndHeldAt99) {
  EXPECT_EQ(StepPosition(0.0), 0);
  EXPECT_EQ(StepPosition(1.96), 1);
  EXPECT_EQ(StepPosition(98.999), 98);
  EXPECT_EQ(StepPosition(99.5), 99);
  EXPECT_EQ(StepPosition(100.0), 99);
  // A value far beyond the range of int: the limit must be applied before the conversion, because
  // converting such a double to int is undefined behaviour.
  EXPECT_EQ(StepPosition(1e300), 99);
  EXPECT_EQ(StepPosition(-3.0), 0);
}

TEST(SystemClock, SecondsOfTheLocalTime) {
  // Reads the real clock, so the range is all that can be checked; the bar depends on this value
  // changing once per second.
  const int second = SystemStepClock().LocalSecond();
  EXPECT_GE(second, 0);
  EXPECT_LE(second, 59);
}

}  // namespace
}  // namespace vintrax::testing
