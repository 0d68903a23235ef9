// The history's schema on SQLite and on a real PostgreSQL server: made at the
// current version, the older layouts (the first one, and version 1 as the
// vintrax before this one made it) upgraded with their rows kept, a newer
// one and foreign tables left alone, and a history that is not there
// refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include "history_schema.h"
#include "history_test_support.h"

namespace vintrax::history {
namespace {

using testing::At;
using testing::MadeUpEnd;
using testing::Backend;
using testing::Digest;
using testing::MadeUpStart;
using testing::ScratchHistory;

// Lists a table's column names through the dialect's own catalogue query, since the two backends
// keep that list in different places. A failed query is reported here and gives an empty list, so
// the caller's comparison fails as well.
std::vector<std::string> Columns(SqlDatabase& database, const std::string& table) {
  auto listed = database.Run(database.Dialect().columnsOf, {table});
  EXPECT_TRUE(listed.Ok()) << listed.Error();
  std::vector<std::string> names;
  if (listed.Ok()) {
    // A name that comes back null is kept as "?", so it shows in the printed difference and the
    // count of names stays right.
    for (const SqlRow& row : listed.Value().rows) names.push_back(TextOf(row[0]).value_or("?"));
  }
  // Sorted because the comparison is about which columns exist, not where they stand; callers sort
  // PassColumns() the same way before they compare.
  std::sort(names.begin(), names.end());
  return names;
}

// ASSERT_TRUE needs a function that returns void, and on failure it leaves this helper alone: the
// test is marked failed, but its next line still runs. The statement is printed with the error,
// which tells the many set-up statements apart.
void RunOrFail(SqlDatabase& database, const std::string& sql, const std::vector<SqlValue>& parameters = {}) {
  auto ran = database.Run(sql, parameters);
  ASSERT_TRUE(ran.Ok()) << sql << ": " << ran.Error();
}

// Runs each TEST_P below against the backend given as its parameter. GoogleTest makes a new
// fixture object for each test, so no test gets the ScratchHistory object of another.
class Schema : public ::testing::TestWithParam<Backend> {
 protected:
  // The parameter is already set when the fixture is constructed, so GetParam() can be used in a
  // member initializer.
  ScratchHistory scratch_{GetParam()};
};

TEST_P(Schema, NewHistoryIsMadeAtTheCurrentVersion) {
  ASSERT_TRUE(scratch_.Open());
  // A connection beside the history object, to look at the tables themselves and not through the
  // code that made them.
  auto database = scratch_.Connect();
  ASSERT_TRUE(database);
  auto version = SchemaVersionOf(*database);
  ASSERT_TRUE(version.Ok()) << version.Error();
  EXPECT_EQ(version.Value(), kSchemaVersion);
  std::vector<std::string> expected = PassColumns();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Columns(*database, "passes"), expected);
  // Opening it again changes nothing.
  ASSERT_TRUE(scratch_.Open());
  EXPECT_EQ(SchemaVersionOf(*database).Value(), kSchemaVersion);
}

// Step i must start from version i, with exactly kSchemaVersion steps. Were the current version 2,
// the list would hold a step from 0 and one from 1. Raising kSchemaVersion without adding its
// step, or putting steps out of order, fails here without a database.
TEST(HistorySchema, UpgradeStepsLeadFromZeroToTheCurrentVersion) {
  const auto& steps = SchemaUpgrades();
  ASSERT_EQ(steps.size(), static_cast<std::size_t>(kSchemaVersion));
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].from, static_cast<int>(i));
}

// The first layout: the pass table without the page and serial-number
// columns, and no version table, with two passes in it.
TEST_P(Schema, FirstLayoutIsUpgradedWithItsRowsKept) {
  {
    // The block limits this connection handle to the set-up; it is gone before scratch_.Open()
    // upgrades the tables.
    auto database = scratch_.Connect();
    ASSERT_TRUE(database);
    // The id column takes its type from the dialect, because SQLite and PostgreSQL declare a
    // self-numbering key differently. The other columns use types that both accept.
    RunOrFail(*database,
        "CREATE TABLE passes (id " + std::string(database->Dialect().identity) +
            ", station TEXT NOT NULL, port TEXT NOT NULL, device TEXT NOT NULL, operation TEXT NOT NULL, "
            "file TEXT NOT NULL, file_sha256 TEXT NOT NULL, processor TEXT NOT NULL, boot_version TEXT, "
            "pacing TEXT NOT NULL, day TEXT NOT NULL, started_at TEXT NOT NULL, start_ms BIGINT NOT NULL, "
            "ended_at TEXT, end_ms BIGINT, duration_ms BIGINT, result TEXT NOT NULL, failed_step TEXT, "
            "failed_call TEXT, status INTEGER, status_name TEXT, program_length BIGINT)");
    for (const auto& [port, result, duration] : {std::tuple{"COM3", "success", 14000LL},
                                                 std::tuple{"COM4", "failed", 2000LL}}) {
      // $1 is the port, $2 the file's digest, $3 the duration and $4 the result. Columns not
      // named, such as failed_step and status, stay NULL. In the COM3 row the times agree with the
      // duration: 1715853614000 - 1715853600000 = 14000 ms.
      RunOrFail(*database,
          "INSERT INTO passes (station, port, device, operation, file, file_sha256, processor, boot_version, pacing, "
          "day, started_at, start_ms, ended_at, end_ms, duration_ms, result, program_length) VALUES ('line-1', $1, "
          "'/dev/ttyUSB0', 'program', 'old.mot', $2, 'M16P', 'VER.1.00', 'prescribed', '2024-05-16', "
          "'2024-05-16T10:00:00.000Z', 1715853600000, '2024-05-16T10:00:14.000Z', 1715853614000, $3, $4, 4096)",
          {std::string(port), Digest('c'), duration, std::string(result)});
    }
    // With no version table the answer is 0 and not an error. That is what selects the upgrade
    // step from 0, so it is checked before the upgrade is relied on.
    auto version = SchemaVersionOf(*database);
    ASSERT_TRUE(version.Ok()) << version.Error();
    EXPECT_EQ(version.Value(), 0);
  }

  // Opening the history is what upgrades it; no separate call is made.
  auto history = scratch_.Open();
  ASSERT_TRUE(history);
  auto database = scratch_.Connect();
  ASSERT_TRUE(database);
  EXPECT_EQ(SchemaVersionOf(*database).Value(), kSchemaVersion);
  std::vector<std::string> expected = PassColumns();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Columns(*database, "passes"), expected);  // the same columns as a new history's

  // An empty filter returns both passes. They have the same start time, and the 14000 ms checked
  // below shows that the COM3 pass, inserted first, comes first.
  auto rows = history->Passes({});
  ASSERT_TRUE(rows.Ok()) << rows.Error();
  ASSERT_EQ(rows.Value().size(), 2u);
  EXPECT_EQ(rows.Value()[0].file, "old.mot");
  EXPECT_EQ(rows.Value()[0].bootVersion, "VER.1.00");
  EXPECT_EQ(rows.Value()[0].durationMs, 14000);
  // Columns the upgrade added read back as no value. A zero in pagesWritten would claim that the
  // pass ran and wrote no page.
  EXPECT_FALSE(rows.Value()[0].serial);
  EXPECT_FALSE(rows.Value()[0].pagesWritten);
  auto summary = history->Summary({});
  ASSERT_TRUE(summary.Ok()) << summary.Error();
  // The two passes share day, file, station and operation but differ in port, so the summary keeps
  // them apart.
  EXPECT_EQ(summary.Value().size(), 2u);

  // What the new version adds works on it: a pass that takes a number.
  const SerialSource counter = SerialCounter{};
  auto begun = history->BeginPass(MadeUpStart("COM3", Digest('c'), At(17, 8, 0)), "line-1", &counter);
  ASSERT_TRUE(begun.Ok()) << begun.Error();
  // Nothing was handed out before, so a default counter begins at 1. Getting a number at all shows
  // that the upgrade also made what the counters need, not just the new columns of passes.
  EXPECT_EQ(begun.Value().serial->index, 1);
}

// The layout of version 1, as the vintrax before the record's own columns
// made it: a pass that ended with the number it took (1000, used), one still
// under way (1001, void), and the counter they came from.
void MakeVersionOne(SqlDatabase& database) {
  // The dialect's type for raw bytes, used for the serial's bytes in both passes and serials.
  const std::string bytes(database.Dialect().bytes);
  // The order matters: serial_sources must exist before serials refers to it, and vintrax_schema
  // before its row goes in. The bare literals are wrapped in std::string because a braced list in
  // a range-for needs elements of one type, and the concatenated ones are already strings.
  for (const std::string& statement : {
           "CREATE TABLE passes (id " + std::string(database.Dialect().identity) +
               ", station TEXT NOT NULL, port TEXT NOT NULL, device TEXT NOT NULL, operation TEXT NOT NULL, "
               "file TEXT NOT NULL, file_sha256 TEXT NOT NULL, processor TEXT NOT NULL, boot_version TEXT, "
               "pacing TEXT NOT NULL, day TEXT NOT NULL, started_at TEXT NOT NULL, start_ms BIGINT NOT NULL, "
               "ended_at TEXT, end_ms BIGINT, duration_ms BIGINT, result TEXT NOT NULL, failed_step TEXT, "
               "failed_call TEXT, status INTEGER, status_name TEXT, program_length BIGINT, pages_written INTEGER, "
               "pages_skipped INTEGER, preverified INTEGER, serial TEXT, serial_bytes " + bytes +
               ", serial_state TEXT, serial_source TEXT, serial_index BIGINT)",
           std::string("CREATE INDEX passes_by_group ON passes (day, file_sha256, station, port, operation, "
                       "duration_ms, result, start_ms, serial_state)"),
           std::string("CREATE INDEX passes_by_place ON passes (station, port, file_sha256, operation, start_ms)"),
           std::string("CREATE INDEX passes_by_serial ON passes (serial)"),
           std::string("CREATE TABLE serial_sources (source TEXT PRIMARY KEY, kind TEXT NOT NULL, name TEXT NOT NULL, "
                       "created_at TEXT NOT NULL)"),
           "CREATE TABLE serials (source TEXT NOT NULL REFERENCES serial_sources (source), number BIGINT NOT NULL, "
               "value_text TEXT NOT NULL, value_bytes " + bytes + ", state TEXT NOT NULL, pass_id BIGINT, "
               "PRIMARY KEY (source, number))",
           std::string("CREATE INDEX serials_by_bytes ON serials (value_bytes)"),
           std::string("CREATE TABLE vintrax_schema (version INTEGER NOT NULL, written_at TEXT NOT NULL)"),
           std::string("INSERT INTO vintrax_schema (version, written_at) VALUES (1, '2024-05-16T09:00:00.000Z')"),
           std::string("INSERT INTO serial_sources (source, kind, name, created_at) VALUES ('counter:default', "
                       "'counter', 'default', '2024-05-16T09:00:00.000Z')"),
       }) {
    RunOrFail(database, statement);
  }
  // Both passes use this statement. $3 to $8 tell how the pass ended, $9 and $10 are its page
  // counts, and $11 to $14 are the serial's text, bytes, state and index.
  const std::string insert =
      "INSERT INTO passes (station, port, device, operation, file, file_sha256, processor, boot_version, pacing, day, "
      "started_at, start_ms, ended_at, end_ms, duration_ms, result, status, status_name, program_length, "
      "pages_written, pages_skipped, serial, serial_bytes, serial_state, serial_source, serial_index) VALUES "
      "('line-1', $1, '/dev/ttyUSB0', 'program', 'old.mot', $2, 'M16P', 'VER.1.00', 'fast', '2024-05-16', "
      "'2024-05-16T10:00:00.000Z', 1715853600000, $3, $4, $5, $6, $7, $8, 4096, $9, $10, $11, $12, $13, "
      "'counter:default', $14)";
  // The bytes are the ASCII digits of the number padded to six places: 1000 becomes "001000".
  const Bytes used = {'0', '0', '1', '0', '0', '0'}, held = {'0', '0', '1', '0', '0', '1'};
  RunOrFail(database, insert,
            {std::string("COM3"), Digest('c'), std::string("2024-05-16T10:00:14.000Z"), 1715853614000LL, 14000LL,
             std::string("success"), 0LL, std::string("success"), 16LL, 0LL, std::string("001000"), used,
             std::string("used"), 1000LL});
  // std::monostate binds NULL. A pass under way has the result "started" and no end, duration,
  // status or page counts, yet it already holds its number, marked void until the end settles it.
  RunOrFail(database, insert,
            {std::string("COM4"), Digest('c'), std::monostate{}, std::monostate{}, std::monostate{},
             std::string("started"), std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{},
             std::string("001001"), held, std::string("void"), 1001LL});
  // The last value is the pass's id. It counts on the new table numbering its rows 1 and 2, so the
  // two inserts above must stay in this order.
  for (const auto& [number, text, value, state, pass] :
       {std::tuple{1000LL, "001000", used, "used", 1LL}, std::tuple{1001LL, "001001", held, "void", 2LL}}) {
    RunOrFail(database,
              "INSERT INTO serials (source, number, value_text, value_bytes, state, pass_id) VALUES "
              "('counter:default', $1, $2, $3, $4, $5)",
              {number, std::string(text), value, std::string(state), pass});
  }
}

// Today's histories, made by the vintrax before this one, are upgraded in
// place: their rows and numbers kept, the new columns empty in them; a pass
// that was under way ends with every field of its record, and the counter
// goes on after the numbers it handed out.
TEST_P(Schema, VersionOneIsUpgradedWithItsRowsAndNumbersKept) {
  {
    auto database = scratch_.Connect();
    ASSERT_TRUE(database);
    MakeVersionOne(*database);
    // Makes sure the set-up is taken for version 1; otherwise the test would go through a
    // different upgrade from the one it is about.
    ASSERT_EQ(SchemaVersionOf(*database).Value(), 1);
  }

  auto history = scratch_.Open();
  ASSERT_TRUE(history);
  auto database = scratch_.Connect();
  ASSERT_TRUE(database);
  EXPECT_EQ(SchemaVersionOf(*database).Value(), kSchemaVersion);
  std::vector<std::string> expected = PassColumns();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Columns(*database, "passes"), expected);  // the same columns as a new history's

  auto rows = history->Passes({});
  ASSERT_TRUE(rows.Ok()) << rows.Error();
  ASSERT_EQ(rows.Value().size(), 2u);
  // Refers into the result held by rows, so it must not be used after rows is assigned again
  // below.
  const PassRow& old = rows.Value()[0];
  EXPECT_EQ(old.result, "success");
  EXPECT_EQ(old.pacing, "fast");
  EXPECT_EQ(old.pagesWritten, 16);
  EXPECT_EQ(old.serial, "001000");
  EXPECT_EQ(old.serialState, "used");
  EXPECT_EQ(old.durationMs, 14000);
  EXPECT_FALSE(old.vintraxVersion) << "the old program did not record it";
  EXPECT_FALSE(old.serialAt);
  EXPECT_FALSE(old.remark);
  EXPECT_FALSE(old.boxCaption);

  // The pass that was under way ends as this version records a pass.
  PassRecord ended = MadeUpEnd(PassResult::Failed, At(16, 10, 0), 9.5, SerialState::Void);
  // The step, the call and the status are set separately. The history derives the status name from
  // the number: -108 reads back as ERR_COMM.
  ended.failedStep = RunStep::VerifyFlash;
  ended.failedCall = LibraryCall::Verify;
  ended.status = -108;
  // The same number that the row took at its start, as text, bytes and index.
  ended.serial = SerialNumber{"001001", {'0', '0', '1', '0', '0', '1'}, 1001};
  // Version 1 had no column for the address, so the value read back below can come only from this
  // end.
  ended.serialAddress = 0x0FF800;
  ended.boxShown = true;
  ended.boxCaption = "ERROR";
  ended.boxText = "An error occured!\n See the log for more information.";
  ended.remark = "the verify found the flash other than the file";
  ASSERT_TRUE(history->EndPass(rows.Value()[1].id, ended).Ok());
  rows = history->Passes({});
  ASSERT_TRUE(rows.Ok()) << rows.Error();
  // Taken from the fresh query; the row before EndPass is gone with the old result.
  const PassRow& now = rows.Value()[1];
  EXPECT_EQ(now.result, "failed");
  EXPECT_EQ(now.failedStep, "Verify flash memory");
  EXPECT_EQ(now.statusName, "ERR_COMM");
  EXPECT_EQ(now.serialState, "void");
  EXPECT_EQ(now.serialAt, 0x0FF800);
  EXPECT_EQ(now.boxCaption, "ERROR");
  EXPECT_EQ(now.remark, "the verify found the flash other than the file");
  EXPECT_EQ(now.vintraxVersion, std::nullopt) << "the start that records the version came from the old program";

  // The counter goes on after both numbers, and the new pass records the version.
  SerialCounter counter;
  // A counter with no numbers behind it would hand out 1000. Getting 1002 shows that it found the
  // old counter's row and its numbers 1000 and 1001, and that a void number is not handed out
  // again.
  counter.start = 1000;
  const SerialSource source = counter;
  auto begun = history->BeginPass(MadeUpStart("COM3", Digest('c'), At(17, 8, 0)), "line-1", &source);
  ASSERT_TRUE(begun.Ok()) << begun.Error();
  EXPECT_EQ(begun.Value().serial->index, 1002);
  rows = history->Passes({});
  ASSERT_TRUE(rows.Ok()) << rows.Error();
  ASSERT_EQ(rows.Value().size(), 3u);
  // This pass has begun but not ended, so the version is stored at the start.
  EXPECT_EQ(rows.Value()[2].vintraxVersion, kVintraxVersion);
}

// The history is first made at the current version, then its version is raised by one through a
// plain connection. Both kinds of access must refuse it, since even reading would rest on a layout
// this program does not know.
TEST_P(Schema, NewerVersionIsLeftAlone) {
  ASSERT_TRUE(scratch_.Open());
  auto database = scratch_.Connect();
  ASSERT_TRUE(database);
  const std::string newer = std::to_string(kSchemaVersion + 1);
  RunOrFail(*database, "UPDATE vintrax_schema SET version = " + newer);
  for (HistoryAccess access : {HistoryAccess::Write, HistoryAccess::Read}) {
    auto opened = OpenPassHistory(scratch_.Target(), access);
    ASSERT_FALSE(opened.Ok());
    // Looks for a part of the message, because the text around it names the target, which differs
    // between backends.
    EXPECT_NE(opened.Error().find("it was written by a newer vintrax (schema version " + newer), std::string::npos)
        << opened.Error();
  }
  // Neither refused opening set the version back.
  EXPECT_EQ(SchemaVersionOf(*database).Value(), kSchemaVersion + 1);
}

TEST_P(Schema, ReadingNeedsAHistory) {
  // Only SQLite has a file that can be missing. This case must come before scratch_.Connect(),
  // which leaves an empty database at the target and so leads to the other message.
  if (GetParam() == Backend::Sqlite) {
    auto missing = OpenPassHistory(scratch_.Target(), HistoryAccess::Read);
    ASSERT_FALSE(missing.Ok());
    EXPECT_EQ(missing.Error(), "pass history " + scratch_.Target() + ": no such file");
    EXPECT_FALSE(std::filesystem::exists(scratch_.Target()));  // not made by reading
  }
  auto database = scratch_.Connect();  // an empty database
  ASSERT_TRUE(database);
  auto empty = OpenPassHistory(scratch_.Target(), HistoryAccess::Read);
  ASSERT_FALSE(empty.Ok());
  EXPECT_NE(empty.Error().find(": it holds no pass history"), std::string::npos) << empty.Error();
}

// The table has the right name but not the columns of a pass history. It must be refused even for
// writing, and its two columns must still be the only ones afterwards.
TEST_P(Schema, TableOfAnotherProgramIsLeftAlone) {
  auto database = scratch_.Connect();
  ASSERT_TRUE(database);
  RunOrFail(*database, "CREATE TABLE passes (id INTEGER, name TEXT)");
  auto opened = OpenPassHistory(scratch_.Target(), HistoryAccess::Write);
  ASSERT_FALSE(opened.Ok());
  EXPECT_NE(opened.Error().find("it has a table \"passes\" that is no pass history"), std::string::npos)
      << opened.Error();
  EXPECT_EQ(Columns(*database, "passes"), (std::vector<std::string>{"id", "name"}));
}

INSTANTIATE_TEST_SUITE_P(History, Schema, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         testing::BackendName);

TEST(SqliteHistory, FileThatIsNoDatabaseIsRefusedAndLeftAsItWas) {
  ScratchHistory scratch(Backend::Sqlite);
  const std::string firmware = "S00600004844521B\nS1130000285F245F2212226A000424290008237C2A\nS9030000FC\n";
  // The temporary stream is closed at the end of this statement, so the whole text is on disk
  // before the first opening. Binary mode keeps the bytes exact for the comparison at the end.
  std::ofstream(scratch.Target(), std::ios::binary) << firmware;
  for (HistoryAccess access : {HistoryAccess::Write, HistoryAccess::Read}) {
    auto opened = OpenPassHistory(scratch.Target(), access);
    ASSERT_FALSE(opened.Ok());
    // SQLite checks a file's header when it first reads it, not when it opens it, so this error
    // depends on the opening code running a statement.
    EXPECT_NE(opened.Error().find("could not open it: SQLite: file is not a database"), std::string::npos)
        << opened.Error();
  }
  std::ifstream in(scratch.Target(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), firmware);
}

TEST(SqliteHistory, FolderOrMissingFolderIsRefused) {
  const std::string folder = ::testing::TempDir();
  auto opened = OpenPassHistory(folder, HistoryAccess::Write);
  ASSERT_FALSE(opened.Ok());
  EXPECT_NE(opened.Error().find("is a folder"), std::string::npos) << opened.Error();
  // SQLite makes a missing file but not a missing folder, so opening for writing fails here too.
  // The path relies on TempDir() ending with a separator.
  auto missing = OpenPassHistory(folder + "no-such-folder/passes.db", HistoryAccess::Write);
  ASSERT_FALSE(missing.Ok());
  EXPECT_NE(missing.Error().find("could not open it: SQLite: unable to open database file"), std::string::npos)
      << missing.Error();
}

TEST(SqliteHistory, WriterPutsTheFileIntoWriteAheadLogging) {
  ScratchHistory scratch(Backend::Sqlite);
  ASSERT_TRUE(scratch.Open());
  auto database = scratch.Connect();
  ASSERT_TRUE(database);
  auto mode = database->Run("PRAGMA journal_mode");
  ASSERT_TRUE(mode.Ok()) << mode.Error();
  EXPECT_EQ(TextOf(mode.Value().rows.at(0).at(0)), "wal");
}

}  // namespace
}  // namespace vintrax::history
