// What the history tests share: a fresh database for each test, as a SQLite
// file in the test's scratch folder or as a schema of its own on the
// PostgreSQL server that scratch-postgres.sh runs (started once for all the
// tests by CTest, or by the test program itself when it runs alone), and
// passes made up for it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "pass_history.h"
#include "sql_database.h"

namespace vintrax::history::testing {

enum class Backend { Sqlite, Postgres };

// "Sqlite" or "Postgres", for the tests' names.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info);

// The folder of the scratch server's socket; starts the server the first
// time when the tests run without CTest's.
std::string PostgresFolder();

// postgresql:// URI of the tests' database with `options` (libpq's options
// setting, URI-encoded) appended, if any.
std::string PostgresUri(const std::string& options = "");

// One empty database for one test; dropped at the end.
class ScratchHistory {
 public:
  explicit ScratchHistory(Backend backend);
  ~ScratchHistory();
  ScratchHistory(const ScratchHistory&) = delete;
  ScratchHistory& operator=(const ScratchHistory&) = delete;

  Backend Kind() const { return backend_; }
  // What a station names it with.
  const std::string& Target() const { return target_; }
  // A connection of the test's own, beside the history's.
  std::unique_ptr<SqlDatabase> Connect() const;
  // The history for writing, as a station opens it; fails the test when it cannot.
  std::unique_ptr<PassHistory> Open() const;
  // The same, but waiting at most 200 ms for a lock that another
  // connection holds.
  std::unique_ptr<PassHistory> OpenImpatient() const;
  // Holds the write lock of the pass table from another connection, as a
  // slow writer would, until Release().
  void HoldWriteLock();
  void Release();

 private:
  Backend backend_;
  std::string name_;    // the schema (PostgreSQL)
  std::string target_;
  std::unique_ptr<SqlDatabase> holder_;
};

// A time on 2024-05-DD in UTC (the tests run with TZ=UTC, so it is also
// the station's day).
std::chrono::system_clock::time_point At(int day, int hour, int minute, int second = 0, int ms = 0);

// The record of a pass of `operation` of file `digest` on `port`, starting
// at `start`, as it begins.
PassRecord MadeUpStart(const std::string& port, const std::string& digest, std::chrono::system_clock::time_point start,
                       PassOperation operation = PassOperation::Program);

// The record of a pass's end, `seconds` after `start`, leaving the number
// it took (if it took one) in `serial`; a pass that did not succeed failed
// in the write (KVBOOT_Program, ERR_PROGRAM).
PassRecord MadeUpEnd(PassResult result, std::chrono::system_clock::time_point start, double seconds,
                     SerialState serial = SerialState::Used);

// A digest made of one hexadecimal digit 64 times.
std::string Digest(char digit);

}  // namespace vintrax::history::testing
