// Passes recorded in the history, on SQLite and on a real PostgreSQL server:
// the row a pass's start writes, the end that fills it, and every way a
// write can fail reaching the caller with nothing half-written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "history_schema.h"
#include "sqlite_database.h"
#include "history_test_support.h"

namespace vintrax::history {
namespace {

using testing::At;
using testing::Backend;
using testing::Digest;
using testing::MadeUpEnd;
using testing::MadeUpStart;
using testing::ScratchHistory;

// Each test runs once per Backend named in the instantiation below. GoogleTest builds a new
// fixture object for each run, so scratch_ is constructed anew from that run's parameter and the
// row counts in a test cover just the passes that test recorded.
class PassRecords : public ::testing::TestWithParam<Backend> {
 protected:
  // Reads with an empty filter, so nothing is filtered out. A read that fails is recorded as a
  // test failure and comes back as an empty list. The test goes on after it, so a caller checks
  // the size before it indexes a row.
  std::vector<PassRow> AllPasses(PassHistory& history) {
    auto rows = history.Passes(HistoryFilter{});
    EXPECT_TRUE(rows.Ok()) << rows.Error();
    return rows.Ok() ? rows.Value() : std::vector<PassRow>();
  }

  ScratchHistory scratch_{GetParam()};
};

TEST_P(PassRecords, StartWritesARowThatTheEndFills) {
  auto history = scratch_.Open();
  ASSERT_TRUE(history);
  PassRecord start = MadeUpStart("COM3", std::string(64, 'A'), At(17, 9, 41, 7, 250));
  start.pacing = RunPacing::Fast;
  auto begun = history->BeginPass(start, "line-1");
  ASSERT_TRUE(begun.Ok()) << begun.Error();
  EXPECT_FALSE(begun.Value().serial);

  std::vector<PassRow> rows = AllPasses(*history);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, begun.Value().id);
  EXPECT_EQ(rows[0].result, "started");
  EXPECT_EQ(rows[0].station, "line-1");
  EXPECT_EQ(rows[0].port, "COM3");
  EXPECT_EQ(rows[0].device, "/dev/ttyUSB3");
  EXPECT_EQ(rows[0].operation, "program");
  EXPECT_EQ(rows[0].file, "firmware.mot");
  EXPECT_EQ(rows[0].fileSha256, std::string(64, 'a'));  // stored in lower case
  EXPECT_EQ(rows[0].processor, "M16P");
  EXPECT_EQ(rows[0].pacing, "fast");
  EXPECT_EQ(rows[0].day, "2024-05-17");
  EXPECT_EQ(rows[0].startedAt, "2024-05-17T09:41:07.250Z");
  EXPECT_FALSE(rows[0].endedAt);
  EXPECT_FALSE(rows[0].durationMs);
  EXPECT_FALSE(rows[0].serial);

  PassRecord end = MadeUpEnd(PassResult::Failed, start.start, 12.5);
  end.bootVersion = "VER.1.01";
  end.failedStep = RunStep::EraseFlash;
  end.failedCall = LibraryCall::Erase;
  end.status = -124;
  end.programLength = 65536;
  end.pagesWritten = 17;
  end.pagesSkipped = 3;
  end.preverified = Preverified::Identical;
  auto ended = history->EndPass(begun.Value().id, end);
  ASSERT_TRUE(ended.Ok()) << ended.Error();

  rows = AllPasses(*history);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].result, "failed");
  EXPECT_EQ(rows[0].endedAt, "2024-05-17T09:41:19.750Z");
  EXPECT_EQ(rows[0].durationMs, 12500);
  EXPECT_EQ(rows[0].bootVersion, "VER.1.01");
  EXPECT_EQ(rows[0].failedStep, "Erase flash memory");
  EXPECT_EQ(rows[0].failedCall, "KVBOOT_Erase");
  EXPECT_EQ(rows[0].status, -124);
  EXPECT_EQ(rows[0].statusName, "ERR_ERASE");
  EXPECT_EQ(rows[0].programLength, 65536);
  EXPECT_EQ(rows[0].pagesWritten, 17);
  EXPECT_EQ(rows[0].pagesSkipped, 3);
  EXPECT_EQ(rows[0].preverified, 1);
  EXPECT_FALSE(rows[0].serialState);  // it took no number
}

TEST_P(PassRecords, SuccessLeavesTheFailureFieldsEmpty) {
  auto history = scratch_.Open();
  ASSERT_TRUE(history);
  const auto start = At(17, 10, 0);
  auto begun = history->BeginPass(MadeUpStart("COM4", Digest('b'), start, PassOperation::Verify), "line-1");
  ASSERT_TRUE(begun.Ok()) << begun.Error();
  ASSERT_TRUE(history->EndPass(begun.Value().id, MadeUpEnd(PassResult::Success, start, 3)).Ok());
  const auto rows = AllPasses(*history);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].result, "success");
  EXPECT_EQ(rows[0].operation, "verify");
  EXPECT_FALSE(rows[0].failedStep);
  EXPECT_FALSE(rows[0].failedCall);
  EXPECT_FALSE(rows[0].status);
  EXPECT_FALSE(rows[0].bootVersion);
  EXPECT_FALSE(rows[0].preverified);
}

TEST_P(PassRecords, AnotherConnectionSeesEachPassOnceItIsWritten) {
  auto station = scratch_.Open();
  auto reader = scratch_.Open();
  ASSERT_TRUE(station && reader);
  const auto start = At(17, 11, 0);
  auto begun = station->BeginPass(MadeUpStart("COM3", Digest('a'), start), "line-1");
  ASSERT_TRUE(begun.Ok()) << begun.Error();
  ASSERT_EQ(AllPasses(*reader).size(), 1u);
  EXPECT_EQ(AllPasses(*reader)[0].result, "started");
  ASSERT_TRUE(station->EndPass(begun.Value().id, MadeUpEnd(PassResult::Interrupted, start, 1)).Ok());
  EXPECT_EQ(AllPasses(*reader)[0].result, "interrupted");
}

TEST_P(PassRecords, TextsAreStoredAsValidUtf8) {
  auto history = scratch_.Open();
  ASSERT_TRUE(history);
  PassRecord start = MadeUpStart("COM3", Digest('a'), At(17, 12, 0));
  start.file = std::string("caf\xE9\0.mot", 9);
  auto begun = history->BeginPass(start, "Pr\xC3\xBF" "fplatz");
  ASSERT_TRUE(begun.Ok()) << begun.Error();
  PassRecord end = MadeUpEnd(PassResult::Success, start.start, 1);
  end.bootVersion = std::string("V\x1B[2J\0\xFF", 7);
  ASSERT_TRUE(history->EndPass(begun.Value().id, end).Ok());
  const auto rows = AllPasses(*history);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].station, "Pr\xC3\xBF" "fplatz");
  EXPECT_EQ(rows[0].file, "caf\\xE9\\x00.mot");
  EXPECT_EQ(rows[0].bootVersion, "V\x1B[2J\\x00\\xFF");
}

TEST_P(PassRecords, MalformedDigestRecordsNothing) {
  auto history = scratch_.Open();
  ASSERT_TRUE(history);
  for (const std::string& digest : {std::string(63, 'a'), std::string(63, 'a') + "g", std::string()}) {
    auto begun = history->BeginPass(MadeUpStart("COM3", digest, At(17, 8, 0)), "line-1");
    ASSERT_FALSE(begun.Ok()) << digest;
    EXPECT_NE(begun.Error().find("could not record the start of the pass on COM3"), std::string::npos)
        << begun.Error();
    EXPECT_NE(begun.Error().find("SHA-256"), std::string::npos) << begun.Error();
  }
  EXPECT_TRUE(AllPasses(*history).empty());
}

TEST_P(PassRecords, EndingAPassTwiceOrOneThatDoesNotExistFails) {
  auto history = scratch_.Open();
  ASSERT_TRUE(history);
  const auto start = At(17, 8, 0);
  auto begun = history->BeginPass(MadeUpStart("COM3", Digest('a'), start), "line-1");
  ASSERT_TRUE(begun.Ok()) << begun.Error();
  ASSERT_TRUE(history->EndPass(begun.Value().id, MadeUpEnd(PassResult::Success, start, 5)).Ok());

  auto again = history->EndPass(begun.Value().id, MadeUpEnd(PassResult::Failed, start, 9));
  ASSERT_FALSE(again.Ok());
  EXPECT_NE(again.Error().find("could not record the end of pass " + std::to_string(begun.Value().id)),
            std::string::npos)
      << again.Error();
  auto unknown = history->EndPass(begun.Value().id + 100, MadeUpEnd(PassResult::Success, start, 5));
  EXPECT_FALSE(unknown.Ok());
  // The first end stands.
  const auto rows = AllPasses(*history);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].result, "success");
  EXPECT_EQ(rows[0].durationMs, 5000);
}

// A writer that keeps the database longer than the history waits: the start
// and the end each fail with the database's words, and leave nothing.
TEST_P(PassRecords, WriteThatCannotGetTheLockFailsAndLeavesNothing) {
  auto history = scratch_.OpenImpatient();
  ASSERT_TRUE(history);
  const auto start = At(17, 8, 0);
  auto first = history->BeginPass(MadeUpStart("COM3", Digest('a'), start), "line-1");
  ASSERT_TRUE(first.Ok()) << first.Error();

  scratch_.HoldWriteLock();
  auto begun = history->BeginPass(MadeUpStart("COM4", Digest('a'), start), "line-1");
  ASSERT_FALSE(begun.Ok());
  EXPECT_NE(begun.Error().find("pass history " + scratch_.Target()), std::string::npos) << begun.Error();
  EXPECT_NE(begun.Error().find("could not record the start of the pass on COM4"), std::string::npos)
      << begun.Error();
  EXPECT_NE(begun.Error().find(GetParam() == Backend::Sqlite ? "database is locked" : "lock timeout"),
            std::string::npos)
      << begun.Error();
  auto ended = history->EndPass(first.Value().id, MadeUpEnd(PassResult::Success, start, 5));
  ASSERT_FALSE(ended.Ok());
  EXPECT_NE(ended.Error().find("could not record the end of pass"), std::string::npos) << ended.Error();
  scratch_.Release();

  const auto rows = AllPasses(*history);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].port, "COM3");
  EXPECT_EQ(rows[0].result, "started");
  // Once the lock is free the same history writes again.
  EXPECT_TRUE(history->EndPass(first.Value().id, MadeUpEnd(PassResult::Success, start, 5)).Ok());
}

// Runs the tests of PassRecords on both databases. BackendName supplies the suffix of the test
// names, so a failure shows which database it came from.
INSTANTIATE_TEST_SUITE_P(History, PassRecords, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         testing::BackendName);

// A transaction committed without waiting for the disk leaves its
// connection committing as before, whether it committed, rolled back, or
// never began.
class LaterDurability : public ::testing::TestWithParam<Backend> {
 protected:
  // 2 (FULL) or 1 (NORMAL) on SQLite; 1 (on) or 0 (off) on PostgreSQL.
  long long Syncing(SqlDatabase& database) {
    const bool sqlite = GetParam() == Backend::Sqlite;
    auto read = database.Run(sqlite ? "PRAGMA synchronous" : "SELECT CASE WHEN current_setting('synchronous_commit') "
                                                             "= 'off' THEN 0 ELSE 1 END");
    EXPECT_TRUE(read.Ok()) << read.Error();
    // A failed read or a value that is no integer gives -1, which matches none of the expected
    // numbers, so the comparison in the test fails as well.
    return read.Ok() ? IntegerOf(read.Value().rows.at(0).at(0)).value_or(-1) : -1;
  }

  ScratchHistory scratch_{GetParam()};
};

TEST_P(LaterDurability, ConnectionSyncsAgainAfterwards) {
  ASSERT_TRUE(scratch_.Open());
  auto database = scratch_.Connect();
  ASSERT_TRUE(database);
  // The level when syncing is 2 on SQLite and 1 on PostgreSQL. The relaxed level is one lower on
  // both, 1 and 0, which is why a subtraction is enough.
  const long long synced = GetParam() == Backend::Sqlite ? 2 : 1;
  const long long later = synced - 1;
  if (GetParam() == Backend::Postgres) {
    // The scratch server commits without syncing; a station's server does.
    ASSERT_TRUE(database->Run("SET synchronous_commit = on").Ok());
  }
  // Checks the starting level first: a connection that was already relaxed would make the later
  // checks say nothing about the transaction.
  ASSERT_EQ(Syncing(*database), synced);
  {
    // The block ends the transaction's lifetime, so the reading after it shows what the connection
    // is left with once the object is gone.
    SqlTransaction transaction(*database, Durability::Later);
    ASSERT_TRUE(transaction.Begin().Ok());
    EXPECT_EQ(Syncing(*database), later);
    ASSERT_TRUE(transaction.Commit().Ok());
  }
  EXPECT_EQ(Syncing(*database), synced);
  {
    // Begun but never committed, so leaving the block rolls it back. The setting has to be
    // restored on this path too.
    SqlTransaction transaction(*database, Durability::Later);
    ASSERT_TRUE(transaction.Begin().Ok());
  }  // rolled back
  EXPECT_EQ(Syncing(*database), synced);
  if (GetParam() == Backend::Sqlite) {
    // SQLite takes the setting before the transaction: a begin that fails
    // (another writer) still sets it back.
    SqliteOpening impatient;
    impatient.busyMilliseconds = 100;
    // A second connection with its own short wait of 100 ms, so that Begin gives up soon while the
    // scratch history holds the write lock.
    auto waiting = OpenSqliteDatabase(scratch_.Target(), impatient);
    ASSERT_TRUE(waiting.Ok()) << waiting.Error();
    scratch_.HoldWriteLock();
    {
      SqlTransaction transaction(*waiting.Value(), Durability::Later);
      EXPECT_FALSE(transaction.Begin().Ok());
    }
    scratch_.Release();
    // Read on the connection whose Begin failed, since SQLite keeps this setting per connection.
    // It must be 2 again although no transaction ever ran.
    EXPECT_EQ(Syncing(*waiting.Value()), synced);
  }
}

INSTANTIATE_TEST_SUITE_P(History, LaterDurability, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         testing::BackendName);

// A server that ends the history's connection: the next start and end fail
// with PostgreSQL's words.
TEST(PostgresHistory, LostConnectionFailsEveryWrite) {
  ScratchHistory scratch(Backend::Postgres);
  const std::string name = "vintrax_lost_" + std::to_string(::getpid());
  auto opened = OpenPassHistory(scratch.Target() + "&application_name=" + name, HistoryAccess::Write);
  ASSERT_TRUE(opened.Ok()) << opened.Error();
  auto& history = *opened.Value();
  const auto start = At(17, 8, 0);
  auto first = history.BeginPass(MadeUpStart("COM3", Digest('a'), start), "line-1");
  ASSERT_TRUE(first.Ok()) << first.Error();

  auto admin = scratch.Connect();
  ASSERT_TRUE(admin);
  auto ended = admin->Run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1",
                          {name});
  ASSERT_TRUE(ended.Ok()) << ended.Error();
  ASSERT_EQ(ended.Value().rows.size(), 1u);

  auto begun = history.BeginPass(MadeUpStart("COM4", Digest('a'), start), "line-1");
  ASSERT_FALSE(begun.Ok());
  EXPECT_NE(begun.Error().find("PostgreSQL: "), std::string::npos) << begun.Error();
  auto end = history.EndPass(first.Value().id, MadeUpEnd(PassResult::Success, start, 5));
  EXPECT_FALSE(end.Ok());
}

TEST(PostgresHistory, ServerThatIsNotThereFailsTheOpening) {
  // A host that starts with a slash is taken by PostgreSQL's client library as the folder of a
  // Unix socket. This folder does not exist, so the connection fails without any network or name
  // lookup.
  const std::string uri = "postgresql:///vintrax_tests?host=/nonexistent/vintrax&user=vintrax";
  auto opened = OpenPassHistory(uri, HistoryAccess::Write);
  ASSERT_FALSE(opened.Ok());
  EXPECT_NE(opened.Error().find("pass history " + uri + ": could not open it: PostgreSQL: "), std::string::npos)
      << opened.Error();
}

TEST(PostgresHistory, PasswordNeverAppearsInAMessage) {
  // Uses the same missing socket folder, so the opening fails and yields a message that has to
  // name its target.
  const std::string uri = "postgresql://line:s3cret@/vintrax_tests?host=/nonexistent/vintrax";
  auto opened = OpenPassHistory(uri, HistoryAccess::Write);
  ASSERT_FALSE(opened.Ok());
  EXPECT_EQ(opened.Error().find("s3cret"), std::string::npos) << opened.Error();
  // Only the password is replaced by three asterisks. User and database stay readable, so the
  // message still tells which history was meant.
  EXPECT_NE(opened.Error().find("postgresql://line:***@/vintrax_tests"), std::string::npos) << opened.Error();
}

}  // namespace
}  // namespace vintrax::history
