// The history's schema on SQLite and on a real PostgreSQL server: made at the
// current version, an older layout upgraded with its rows kept, a newer one
// and foreign tables left alone, and a history that is not there refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "history_schema.h"
#include "history_test_support.h"

namespace vintrax::history {
namespace {

using testing::At;
using testing::Backend;
using testing::Digest;
using testing::MadeUpStart;
using testing::ScratchHistory;

std::vector<std::string> Columns(SqlDatabase& database, const std::string& table) {
  auto listed = database.Run(database.Dialect().columnsOf, {table});
  EXPECT_TRUE(listed.Ok()) << listed.Error();
  std::vector<std::string> names;
  if (listed.Ok()) {
    for (const SqlRow& row : listed.Value().rows) names.push_back(TextOf(row[0]).value_or("?"));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void RunOrFail(SqlDatabase& database, const std::string& sql, const std::vector<SqlValue>& parameters = {}) {
  auto ran = database.Run(sql, parameters);
  ASSERT_TRUE(ran.Ok()) << sql << ": " << ran.Error();
}

class Schema : public ::testing::TestWithParam<Backend> {
 protected:
  ScratchHistory scratch_{GetParam()};
};

TEST_P(Schema, NewHistoryIsMadeAtTheCurrentVersion) {
  ASSERT_TRUE(scratch_.Open());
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

TEST(HistorySchema, UpgradeStepsLeadFromZeroToTheCurrentVersion) {
  const auto& steps = SchemaUpgrades();
  ASSERT_EQ(steps.size(), static_cast<std::size_t>(kSchemaVersion));
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].from, static_cast<int>(i));
}

// The first layout: the pass table without the page and serial-number
// columns, and no version table, with two passes in it.
TEST_P(Schema, FirstLayoutIsUpgradedWithItsRowsKept) {
  {
    auto database = scratch_.Connect();
    ASSERT_TRUE(database);
    RunOrFail(*database,
        "CREATE TABLE passes (id " + std::string(database->Dialect().identity) +
            ", station TEXT NOT NULL, port TEXT NOT NULL, device TEXT NOT NULL, operation TEXT NOT NULL, "
            "file TEXT NOT NULL, file_sha256 TEXT NOT NULL, processor TEXT NOT NULL, boot_version TEXT, "
            "pacing TEXT NOT NULL, day TEXT NOT NULL, started_at TEXT NOT NULL, start_ms BIGINT NOT NULL, "
            "ended_at TEXT, end_ms BIGINT, duration_ms BIGINT, result TEXT NOT NULL, failed_step TEXT, "
            "failed_call TEXT, status INTEGER, status_name TEXT, program_length BIGINT)");
    for (const auto& [port, result, duration] : {std::tuple{"COM3", "success", 14000LL},
                                                 std::tuple{"COM4", "failed", 2000LL}}) {
      RunOrFail(*database,
          "INSERT INTO passes (station, port, device, operation, file, file_sha256, processor, boot_version, pacing, "
          "day, started_at, start_ms, ended_at, end_ms, duration_ms, result, program_length) VALUES ('line-1', $1, "
          "'/dev/ttyUSB0', 'program', 'old.mot', $2, 'M16P', 'VER.1.00', 'prescribed', '2024-05-16', "
          "'2024-05-16T10:00:00.000Z', 1715853600000, '2024-05-16T10:00:14.000Z', 1715853614000, $3, $4, 4096)",
          {std::string(port), Digest('c'), duration, std::string(result)});
    }
    auto version = SchemaVersionOf(*database);
    ASSERT_TRUE(version.Ok()) << version.Error();
    EXPECT_EQ(version.Value(), 0);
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
  EXPECT_EQ(rows.Value()[0].file, "old.mot");
  EXPECT_EQ(rows.Value()[0].bootVersion, "VER.1.00");
  EXPECT_EQ(rows.Value()[0].durationMs, 14000);
  EXPECT_FALSE(rows.Value()[0].serial);
  EXPECT_FALSE(rows.Value()[0].pagesWritten);
  auto summary = history->Summary({});
  ASSERT_TRUE(summary.Ok()) << summary.Error();
  EXPECT_EQ(summary.Value().size(), 2u);

  // What the new version adds works on it: a pass that takes a number.
  const SerialSource counter = SerialCounter{};
  auto begun = history->BeginPass(MadeUpStart("COM3", Digest('c'), At(17, 8, 0)), "line-1", &counter);
  ASSERT_TRUE(begun.Ok()) << begun.Error();
  EXPECT_EQ(begun.Value().serial->index, 1);
}

TEST_P(Schema, NewerVersionIsLeftAlone) {
  ASSERT_TRUE(scratch_.Open());
  auto database = scratch_.Connect();
  ASSERT_TRUE(database);
  const std::string newer = std::to_string(kSchemaVersion + 1);
  RunOrFail(*database, "UPDATE vintrax_schema SET version = " + newer);
  for (HistoryAccess access : {HistoryAccess::Write, HistoryAccess::Read}) {
    auto opened = OpenPassHistory(scratch_.Target(), access);
    ASSERT_FALSE(opened.Ok());
    EXPECT_NE(opened.Error().find("it was written by a newer vintrax (schema version " + newer), std::string::npos)
        << opened.Error();
  }
  EXPECT_EQ(SchemaVersionOf(*database).Value(), kSchemaVersion + 1);
}

TEST_P(Schema, ReadingNeedsAHistory) {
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
  std::ofstream(scratch.Target(), std::ios::binary) << firmware;
  for (HistoryAccess access : {HistoryAccess::Write, HistoryAccess::Read}) {
    auto opened = OpenPassHistory(scratch.Target(), access);
    ASSERT_FALSE(opened.Ok());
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
