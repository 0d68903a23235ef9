// `vintrax history` in the process: its output on the fixture of passes
// (history_fixture.cpp) as CSV, JSON and tables, the same from SQLite and
// from a real PostgreSQL server, its filters, and its exit codes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "console_app.h"
#include "history_fixture.h"
#include "history_target.h"
#include "history_test_support.h"

namespace vintrax::history {
namespace {

using testing::Backend;
using testing::Digest;
using testing::ScratchHistory;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the command in the test's own process and gathers its exit code and both streams. The argv
// pointers borrow the text of `arguments`, which must outlive the call, and argv carries no
// closing null pointer, so the count passed along is what bounds it.
Outcome Vintrax(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv = {"vintrax"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  std::ostringstream out, err;
  // A session of its own, as a vintrax just started has.
  console::SessionLibrary library;
  console::ConsoleContext context{out, err, library, SystemStepClock(), false};
  Outcome outcome;
  outcome.code = console::RunVintrax(static_cast<int>(argv.size()), argv.data(), context);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

// The fixture builds its digests with the same function, so these are the exact texts its passes
// are stored under: 64 times the one letter.
const std::string kA = Digest('a');
const std::string kB = Digest('b');

class HistoryCommand : public ::testing::Test {
 protected:
  // The variable is cleared first, so that a history named in the developer's environment cannot
  // stand in where a test names none. The handle that writes the fixture is local and closes when
  // SetUp ends; the command under test then opens the history for itself.
  void SetUp() override {
    unsetenv(kHistoryVariable);
    auto history = scratch_.Open();
    ASSERT_TRUE(history);
    ASSERT_TRUE(testing::WriteFixture(*history));
  }

  ScratchHistory scratch_{Backend::Sqlite};
};

// The whole text is compared, so the order of the rows is fixed too: day, file, station, port,
// operation. An unfinished pass counts among the passes but has no duration: in the first row 3 +
// 3 + 1 + 1 = 8 passes, yet the median is the middle one of seven durations, 1, 2, 3, 4, 10, 11
// and 12 s.
TEST_F(HistoryCommand, CsvSummaryHoldsTheFiguresWorkedOutByHand) {
  const Outcome run = Vintrax({"history", scratch_.Target(), "--csv"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "day,file_sha256,station,port,operation,passes,succeeded,failed,interrupted,unfinished,first_attempts,"
            "first_attempts_passed,first_pass_yield,median_s,worst_s\n"
            "2024-05-17," + kA + ",line-1,COM3,program,8,3,3,1,1,3,1,0.3333,4.000,12.000\n"
            "2024-05-17," + kA + ",line-1,COM4,program,2,2,0,0,0,2,2,1.0000,9.500,10.000\n"
            "2024-05-18," + kA + ",line-1,COM3,program,2,1,1,0,0,1,0,0.0000,9.000,13.000\n"
            "2024-05-18," + kA + ",line-1,COM3,verify,1,1,0,0,0,1,1,1.0000,4.000,4.000\n"
            "2024-05-18," + kA + ",line-2,COM3,program,1,0,1,0,0,1,0,0.0000,6.000,6.000\n"
            "2024-05-18," + kB + ",line-1,COM3,program,1,1,0,0,0,1,1,1.0000,8.000,8.000\n");
  EXPECT_EQ(run.err, "");
}

// File b has no row, since its one pass took no number. On the second day the number 7 counts
// twice, as returned by the pass that failed and as used by its retry.
TEST_F(HistoryCommand, CsvOfSerialCounts) {
  const Outcome run = Vintrax({"history", scratch_.Target(), "--serial-counts", "--csv"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "day,file_sha256,used,returned,void\n2024-05-17," + kA + ",3,2,3\n2024-05-18," + kA + ",1,1,0\n");
}

// Number 5 belongs to two passes: the sixth failed and gave it back, so the counter handed it to
// the seventh. Step, call and status are filled in for the failed one alone, as MadeUpEnd sets
// them for results other than success; the device name comes from the last character of the port.
TEST_F(HistoryCommand, SerialListsThePassesThatTookIt) {
  const Outcome run = Vintrax({"history", scratch_.Target(), "--serial", "5", "--csv"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "id,station,port,device,operation,file,file_sha256,processor,boot_version,pacing,day,started_at,ended_at,"
            "duration_s,result,failed_step,failed_call,status,status_name,program_length,pages_written,pages_skipped,"
            "preverified,serial,serial_bytes,serial_state,serial_source,serial_index,serial_at,remark,box_caption,"
            "box_text,vintrax_version\n"
            "6,line-1,COM3,/dev/ttyUSB3,program,firmware.mot," + kA + ",M16P,,prescribed,2024-05-17,"
            "2024-05-17T08:05:00.000Z,2024-05-17T08:05:04.000Z,4.000,failed,Write to flash memory,KVBOOT_Program,-120,"
            "ERR_PROGRAM,,,,,5,,returned,counter:default,5,0x000000,,,," + kVintraxVersion + "\n"
            "7,line-1,COM3,/dev/ttyUSB3,program,firmware.mot," + kA + ",M16P,,prescribed,2024-05-17,"
            "2024-05-17T08:06:00.000Z,2024-05-17T08:06:11.000Z,11.000,success,,,,,,,,,5,,used,counter:default,5,"
            "0x000000,,,," + kVintraxVersion + "\n");
}

// A bare 4 selects COM4. The passes on that port took no serial number, so the second list is
// empty but its key is still written.
TEST_F(HistoryCommand, JsonHoldsTheSummaryAndTheSerialCounts) {
  const Outcome run = Vintrax({"history", scratch_.Target(), "--port", "4", "--json"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\n  \"history\": \"" + scratch_.Target() + "\",\n"
            "  \"summary\": [\n"
            "    {\"day\": \"2024-05-17\", \"file_sha256\": \"" + kA + "\", \"station\": \"line-1\", \"port\": \"COM4\", "
            "\"operation\": \"program\", \"passes\": 2, \"succeeded\": 2, \"failed\": 0, \"interrupted\": 0, "
            "\"unfinished\": 0, \"first_attempts\": 2, \"first_attempts_passed\": 2, \"first_pass_yield\": 1.0000, "
            "\"median_s\": 9.500, \"worst_s\": 10.000}\n"
            "  ],\n"
            "  \"serial_counts\": []\n"
            "}\n");
}

// The table cuts the digest to 12 characters and shows the yield as a percentage, here 0 of 1. No
// list of serial numbers follows, because the pass on line-2 took none. A filter that matches
// nothing is not an error: the exit code stays 0 and one sentence takes the place of the table.
TEST_F(HistoryCommand, TableForPeople) {
  const Outcome run = Vintrax({"history", scratch_.Target(), "--station", "line-2"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "Pass history " + scratch_.Target() + "\n"
            "Day         File          Station  Port  Operation  Passes  Success  Failed  Interrupted  Unfinished  "
            "First-pass yield  Median  Worst\n"
            "2024-05-18  aaaaaaaaaaaa  line-2   COM3  program         1        0       1            0           0  "
            "           0.0 %   6.0 s  6.0 s\n");
  const Outcome none = Vintrax({"history", scratch_.Target(), "--port", "COM9"});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "Pass history " + scratch_.Target() + "\nNo pass matches.\n");
}

// The digest filter takes the first characters in either case: AAAA finds the file of small a's
// and leaves out the b file of the same day. The day given to --since is itself included.
TEST_F(HistoryCommand, SummaryTableIsFollowedByTheSerialNumbers) {
  const Outcome run = Vintrax({"history", scratch_.Target(), "--since", "2024-05-18", "--sha256", "AAAA"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("\nSerial numbers:\n"
                         "Day         File          Used  Returned  Void\n"
                         "2024-05-18  aaaaaaaaaaaa     1         1     0\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("2024-05-17"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("bbbbbbbbbbbb"), std::string::npos) << run.out;
}

TEST_F(HistoryCommand, EnvironmentNamesTheHistory) {
  setenv(kHistoryVariable, scratch_.Target().c_str(), 1);
  const Outcome run = Vintrax({"history", "--serial-counts", "--csv"});
  // Cleared before the first expectation, so the variable does not outlive the run it is meant
  // for, whatever the checks find.
  unsetenv(kHistoryVariable);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "day,file_sha256,used,returned,void\n2024-05-17," + kA + ",3,2,3\n2024-05-18," + kA + ",1,1,0\n");
}

// The station name carries an escape sequence that would clear a terminal and a line feed that
// would break a row in two. The pass starts on the 19th, after the whole fixture, so --since
// 2024-05-19 leaves it alone in the output.
TEST_F(HistoryCommand, StoredControlCharactersAreShownEscaped) {
  auto history = scratch_.Open();
  ASSERT_TRUE(history);
  const auto start = testing::At(19, 8, 0);
  auto begun = history->BeginPass(testing::MadeUpStart("COM3", kA, start), "evil\x1B[2J\nline");
  ASSERT_TRUE(begun.Ok()) << begun.Error();
  // JSON writes the shown text's backslash as \\.
  for (const auto& [format, shown] : {std::pair{"--csv", "evil\\x1B[2J\\x0Aline"},
                                      std::pair{"--json", "evil\\\\x1B[2J\\\\x0Aline"}}) {
    const Outcome run = Vintrax({"history", scratch_.Target(), "--since", "2024-05-19", "--passes", format});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.find('\x1B'), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(shown), std::string::npos) << format << ": " << run.out;
  }
  const Outcome table = Vintrax({"history", scratch_.Target(), "--since", "2024-05-19"});
  EXPECT_EQ(table.out.find('\x1B'), std::string::npos) << table.out;
  // Title, heading and one row make three line feeds; a fourth would mean that the one in the
  // station name came through raw.
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 3) << table.out;
}

// The passes table is replaced by one with nothing but an id, so the history is there but its
// queries fail. The inner block closes the raw connection before the command runs. Standard output
// must stay empty, so that a reader of the CSV never takes a heading without rows for an answer.
TEST_F(HistoryCommand, HistoryThatCannotBeReadEndsInOne) {
  {
    auto database = scratch_.Connect();
    ASSERT_TRUE(database);
    for (const char* statement : {"DROP TABLE passes", "CREATE TABLE passes (id INTEGER)"}) {
      auto ran = database->Run(statement);
      ASSERT_TRUE(ran.Ok()) << ran.Error();
    }
  }
  for (const char* what : {"--csv", "--passes"}) {
    const Outcome run = Vintrax({"history", scratch_.Target(), what});
    EXPECT_EQ(run.code, 1) << what;
    EXPECT_NE(run.err.find("vintrax: pass history " + scratch_.Target() + ": could not read the "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("SQLite: no such column"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// Code 2 stands for arguments the command refuses, code 1 for a history it could not open.
struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;  // TARGET stands for the fixture's history
  int code;
  std::string error;                   // a part of standard error
};

class HistoryCommandRefusals : public HistoryCommand, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(HistoryCommandRefusals, SayWhyAndExitWithTheirCode) {
  std::vector<std::string> arguments = {"history"};
  for (const std::string& argument : GetParam().arguments) {
    // The scratch history gets its name when the test object is made, long after the parameters
    // were listed, so the placeholder can be filled in only here.
    arguments.push_back(argument == "TARGET" ? scratch_.Target() : argument);
  }
  const Outcome run = Vintrax(arguments);
  EXPECT_EQ(run.code, GetParam().code) << run.err;
  EXPECT_NE(run.err.find(GetParam().error), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

// The server case names a socket folder that does not exist, so it fails without a server or a
// network. Its expected text ends where the client library's own message begins, as that wording
// is not the command's.
INSTANTIATE_TEST_SUITE_P(
    History, HistoryCommandRefusals,
    ::testing::Values(
        UsageCase{"NoHistoryNamed", {"--csv"}, 2, "vintrax: history: name the history"},
        UsageCase{"SinceThatIsNoTime", {"TARGET", "--since", "today"}, 2, "vintrax: history: --since today: give a day"},
        UsageCase{"DigestThatIsNoDigest", {"TARGET", "--sha256", "xyz"}, 2, "--sha256 xyz: give 1 to 64 hexadecimal"},
        UsageCase{"CsvAndJson", {"TARGET", "--csv", "--json"}, 2, "excludes"},
        UsageCase{"PassesAndSerialCounts", {"TARGET", "--passes", "--serial-counts"}, 2, "excludes"},
        UsageCase{"MissingFile", {"/nonexistent/passes.db"}, 1, "vintrax: pass history /nonexistent/passes.db: no such file"},
        UsageCase{"ServerNotThere", {"postgresql:///x?host=/nonexistent/vintrax"}, 1,
                  "vintrax: pass history postgresql:///x?host=/nonexistent/vintrax: could not open it: PostgreSQL: "}),
    [](const auto& info) { return info.param.name; });

// The same queries on PostgreSQL give the same output, but for the name of
// the history.
TEST(HistoryCommandOnPostgres, OutputIsTheSameAsFromSqlite) {
  ScratchHistory sqlite(Backend::Sqlite);
  ScratchHistory postgres(Backend::Postgres);
  // Each handle closes at the end of its round, so both histories are complete and released before
  // the first query.
  for (ScratchHistory* scratch : {&sqlite, &postgres}) {
    auto history = scratch->Open();
    ASSERT_TRUE(history);
    ASSERT_TRUE(testing::WriteFixture(*history));
  }
  // The list mixes the three output forms: CSV, which does not name the history, and JSON and
  // tables, which do.
  const std::vector<std::vector<std::string>> queries = {
      {"--csv"},
      {"--serial-counts", "--csv"},
      {"--passes", "--csv"},
      {"--passes", "--since", "2024-05-18", "--port", "COM3", "--json"},
      {"--serial", "7"},
      {"--sha256", "b"},
  };
  for (const auto& query : queries) {
    std::vector<std::string> onSqlite = {"history", sqlite.Target()};
    std::vector<std::string> onPostgres = {"history", postgres.Target()};
    onSqlite.insert(onSqlite.end(), query.begin(), query.end());
    onPostgres.insert(onPostgres.end(), query.begin(), query.end());
    const Outcome fromSqlite = Vintrax(onSqlite);
    Outcome fromPostgres = Vintrax(onPostgres);
    EXPECT_EQ(fromSqlite.code, 0) << fromSqlite.err;
    EXPECT_EQ(fromPostgres.code, 0) << fromPostgres.err;
    // The two targets differ, so the PostgreSQL one is replaced by the SQLite one before
    // comparing. In CSV it is not found and the text stays as it is. For tables, column widths are
    // unaffected because the name stands in the title line.
    const std::size_t name = fromPostgres.out.find(postgres.Target());
    if (name != std::string::npos) fromPostgres.out.replace(name, postgres.Target().size(), sqlite.Target());
    EXPECT_EQ(fromPostgres.out, fromSqlite.out) << query[0];
    // Two equal but empty answers would also pass the comparison above. A CSV with a heading alone
    // has one line feed, so more than one proves that at least one row was compared.
    EXPECT_GT(std::count(fromSqlite.out.begin(), fromSqlite.out.end(), '\n'), 1) << query[0];
  }
}

}  // namespace
}  // namespace vintrax::history
