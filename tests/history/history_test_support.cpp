/*
 * Gives each history test a scratch database of its own, either an SQLite file or a schema on a
 * PostgreSQL server shared by the whole program, and builds made-up pass records to fill it. The
 * server is looked up or started when its folder is first asked for, and the global teardown stops
 * it. A scratch history turns its unique name into a target, which its connections open and its
 * destructor removes. Holding the write lock takes a second connection with an open transaction,
 * kept until Release or the destructor.
 */
#include "history_test_support.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Quillon.h"
#include "postgres_database.h"
#include "sqlite_database.h"

namespace vintrax::history::testing {

namespace {

// The server this program started itself, when CTest did not start one.
class OwnPostgres {
 public:
  const std::string& Folder() {
    if (folder_.empty()) Start();
    return folder_;
  }
  void Stop() {
    // The state path is set only when this program started the server, so one that CTest shares
    // among programs is left running.
    if (state_.empty()) return;
    const std::string command = std::string("bash ") + VINTRAX_SCRATCH_POSTGRES + " stop " + state_;
    (void)std::system(command.c_str());
    state_.clear();
    folder_.clear();
  }

 private:
  void Start() {
    if (const char* shared = std::getenv("VINTRAX_TEST_POSTGRES_STATE")) {
      std::ifstream(shared) >> folder_;
      if (folder_.empty()) ADD_FAILURE() << "no scratch PostgreSQL server is named in " << shared;
      return;
    }
    state_ = ::testing::TempDir() + "vintrax-history-postgres-" + std::to_string(getpid()) + ".state";
    const std::string command = std::string("bash ") + VINTRAX_SCRATCH_POSTGRES + " start " + state_ + " >/dev/null";
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "could not start a scratch PostgreSQL server (" << VINTRAX_SCRATCH_POSTGRES << ")";
      state_.clear();
      return;
    }
    std::ifstream(state_) >> folder_;
  }

  std::string state_;
  std::string folder_;
};

OwnPostgres& Server() {
  static OwnPostgres server;
  return server;
}

// Every test runs with TZ=UTC: the days it expects are UTC days.
class HistoryTestEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override { Server().Stop(); }
};

// GoogleTest owns and deletes the environment. The variable exists so that the registration runs
// during static initialization, before the tests start.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new HistoryTestEnvironment);

// The process id keeps programs running side by side apart, the counter the histories within one.
// A name such as t_4711_2 needs no quotes as a PostgreSQL schema.
std::string UniqueName() {
  static int counter = 0;
  return "t_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

std::unique_ptr<SqlDatabase> Required(HistoryResult<std::unique_ptr<SqlDatabase>> opened) {
  EXPECT_TRUE(opened.Ok()) << opened.Error();
  return opened.Ok() ? std::move(opened.Value()) : nullptr;
}

}  // namespace

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

std::string PostgresFolder() { return Server().Folder(); }

// `options` is appended as it stands, so it must already be percent-encoded: %20 for a space, %3D
// for an equals sign.
std::string PostgresUri(const std::string& options) {
  std::string uri = "postgresql:///vintrax_tests?host=" + PostgresFolder() + "&user=vintrax";
  if (!options.empty()) uri += "&options=" + options;
  return uri;
}

ScratchHistory::ScratchHistory(Backend backend) : backend_(backend), name_(UniqueName()) {
  if (backend_ == Backend::Sqlite) {
    target_ = ::testing::TempDir() + name_ + ".db";
    std::filesystem::remove(target_);
    return;
  }
  auto admin = Required(OpenPostgresDatabase(PostgresUri()));
  if (admin) {
    auto made = admin->Run("CREATE SCHEMA " + name_);
    EXPECT_TRUE(made.Ok()) << made.Error();
  }
  // With the search path set to the new schema, the unqualified table name passes means this
  // history's own table on every connection.
  target_ = PostgresUri("-c%20search_path%3D" + name_);
}

ScratchHistory::~ScratchHistory() {
  // The lock holder must go first: its open transaction would keep DROP SCHEMA waiting.
  holder_.reset();
  if (backend_ == Backend::Sqlite) {
    for (const char* tail : {"", "-wal", "-shm"}) std::filesystem::remove(target_ + tail);
    return;
  }
  auto admin = Required(OpenPostgresDatabase(PostgresUri()));
  if (admin) (void)admin->Run("DROP SCHEMA " + name_ + " CASCADE");
}

std::unique_ptr<SqlDatabase> ScratchHistory::Connect() const {
  if (backend_ == Backend::Sqlite) return Required(OpenSqliteDatabase(target_, SqliteOpening{}));
  return Required(OpenPostgresDatabase(target_));
}

std::unique_ptr<PassHistory> ScratchHistory::Open() const {
  auto opened = OpenPassHistory(target_, HistoryAccess::Write);
  EXPECT_TRUE(opened.Ok()) << opened.Error();
  return opened.Ok() ? std::move(opened.Value()) : nullptr;
}

// Gives up on a lock after 200 ms on either database, so a test can see a write fail while
// HoldWriteLock is in force.
std::unique_ptr<PassHistory> ScratchHistory::OpenImpatient() const {
  std::unique_ptr<SqlDatabase> database;
  if (backend_ == Backend::Sqlite) {
    SqliteOpening opening;
    opening.busyMilliseconds = 200;
    database = Required(OpenSqliteDatabase(target_, opening));
  } else {
    database = Required(OpenPostgresDatabase(PostgresUri("-c%20search_path%3D" + name_ + "%20-c%20lock_timeout%3D200")));
  }
  if (!database) return nullptr;
  auto opened = PassHistoryOn(std::move(database), target_, HistoryAccess::Write);
  EXPECT_TRUE(opened.Ok()) << opened.Error();
  return opened.Ok() ? std::move(opened.Value()) : nullptr;
}

void ScratchHistory::HoldWriteLock() {
  holder_ = Connect();
  ASSERT_TRUE(holder_);
  // IMMEDIATE takes SQLite's write lock at once, where a plain BEGIN would wait for the first
  // write. PostgreSQL's BEGIN locks nothing, hence the table lock below, which needs the passes
  // table to exist and blocks readers too.
  auto begun = holder_->Run(backend_ == Backend::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN");
  ASSERT_TRUE(begun.Ok()) << begun.Error();
  if (backend_ == Backend::Postgres) {
    auto locked = holder_->Run("LOCK TABLE passes IN ACCESS EXCLUSIVE MODE");
    ASSERT_TRUE(locked.Ok()) << locked.Error();
  }
}

void ScratchHistory::Release() {
  if (holder_) (void)holder_->Run("ROLLBACK");
  holder_.reset();
}

std::chrono::system_clock::time_point At(int day, int hour, int minute, int second, int ms) {
  using namespace std::chrono;
  return sys_days{year{2024} / May / day} + hours{hour} + minutes{minute} + seconds{second} + milliseconds{ms};
}

// The port must not be empty, as its last character numbers the device: COM3 becomes /dev/ttyUSB3.
PassRecord MadeUpStart(const std::string& port, const std::string& digest, std::chrono::system_clock::time_point start,
                       PassOperation operation) {
  PassRecord pass;
  pass.port = port;
  pass.device = "/dev/ttyUSB" + port.substr(port.size() - 1);
  pass.operation = operation;
  pass.file = "firmware.mot";
  pass.fileSha256 = digest;
  pass.processor = "M16P";
  pass.start = start;
  return pass;
}

PassRecord MadeUpEnd(PassResult result, std::chrono::system_clock::time_point start, double seconds,
                     SerialState serial) {
  PassRecord end;
  end.result = result;
  end.start = start;
  // Adding a half rounds to the nearest millisecond, since the cast alone would cut off a
  // fraction.
  end.end = start + std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
  end.serialState = serial;
  // Interrupted passes get the failed step and status as well, not just failed ones.
  if (result != PassResult::Success) {
    end.failedStep = RunStep::WriteFlash;
    end.failedCall = LibraryCall::Program;
    end.status = ERR_PROGRAM;
  }
  return end;
}

std::string Digest(char digit) { return std::string(64, digit); }

}  // namespace vintrax::history::testing
