#include "sqlite_database.h"

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <thread>

namespace vintrax::history {

namespace {

const SqlDialect kSqlite{
    .name = "SQLite",
    .identity = "INTEGER PRIMARY KEY AUTOINCREMENT",
    .bytes = "BLOB",
    // Takes the write lock at once: two writers wait for each other at the
    // start (busy_timeout) instead of failing when the second one writes.
    .beginWrite = "BEGIN IMMEDIATE",
    // In write-ahead logging NORMAL syncs the log only at checkpoints and at
    // the next commit that is synced (FULL, the writers' setting).
    .syncLater = "PRAGMA synchronous = NORMAL",
    .syncLaterInside = false,  // SQLite takes it outside a transaction
    .syncAgain = "PRAGMA synchronous = FULL",
    .lockRows = "",  // the immediate transaction already holds the whole file
    .lockSchema = "",
    .tableExists = "SELECT name FROM sqlite_master WHERE type = 'table' AND name = $1",
    .columnsOf = "SELECT name FROM pragma_table_info($1)",
};

struct ConnectionCloser {
  void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// SQLite numbers its parameters ?1, ?2, ...; the statements are written
// with $1, $2, ... as PostgreSQL takes them.
std::string SqliteParameters(std::string_view sql) {
  std::string out(sql);
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == '$' && std::isdigit(static_cast<unsigned char>(out[i + 1]))) out[i] = '?';
  }
  return out;
}

class SqliteDatabase final : public SqlDatabase {
 public:
  explicit SqliteDatabase(Connection connection) : connection_(std::move(connection)) {}
  const SqlDialect& Dialect() const override { return kSqlite; }
  
 protected:
  HistoryResult<SqlOutcome> Execute(std::string_view sql, const std::vector<SqlValue>& parameters) override;


 private:
  HistoryError LastError() const { return {std::string("SQLite: ") + sqlite3_errmsg(connection_.get())}; }
  bool Bind(sqlite3_stmt* statement, int index, const SqlValue& value);
  static SqlValue Column(sqlite3_stmt* statement, int column);

  Connection connection_;
};

bool SqliteDatabase::Bind(sqlite3_stmt* statement, int index, const SqlValue& value) {
  int code = SQLITE_OK;
  if (const auto* integer = std::get_if<long long>(&value)) {
    code = sqlite3_bind_int64(statement, index, *integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    code = sqlite3_bind_double(statement, index, *real);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    code = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (const auto* bytes = std::get_if<Bytes>(&value)) {
    // An empty byte string stays one: a blob of length zero, not NULL.
    code = bytes->empty() ? sqlite3_bind_zeroblob(statement, index, 0)
                          : sqlite3_bind_blob64(statement, index, bytes->data(), bytes->size(), SQLITE_TRANSIENT);
  } else {
    code = sqlite3_bind_null(statement, index);
  }
  return code == SQLITE_OK;
}

SqlValue SqliteDatabase::Column(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return static_cast<long long>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      return data ? Bytes(data, data + size) : Bytes();
    }
    default:
      return std::monostate{};
  }
}

HistoryResult<SqlOutcome> SqliteDatabase::Execute(std::string_view sql, const std::vector<SqlValue>& parameters) {
  const std::string text = SqliteParameters(sql);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(connection_.get(), text.c_str(), static_cast<int>(text.size() + 1), &raw, nullptr) !=
      SQLITE_OK) {
    return LastError();
  }
  Statement statement(raw);
  if (!statement) return HistoryError{"SQLite: an empty statement"};
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (!Bind(statement.get(), static_cast<int>(i + 1), parameters[i])) return LastError();
  }
  SqlOutcome outcome;
  const int columns = sqlite3_column_count(statement.get());
  for (;;) {
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return LastError();
    SqlRow row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int column = 0; column < columns; ++column) row.push_back(Column(statement.get(), column));
    outcome.rows.push_back(std::move(row));
  }
  outcome.changed = sqlite3_changes64(connection_.get());
  return outcome;
}

// A process that opens the file while another one turns on its write-ahead
// log, or recovers it, can be told "busy" at once, without the busy handler's
// wait. The opening's statements are run again until the busy time is up.
template <typename Statement>
auto WhileBusy(sqlite3* connection, int busyMilliseconds, Statement run) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyMilliseconds);
  for (;;) {
    auto ran = run();
    const int code = sqlite3_errcode(connection) & 0xFF;
    if (ran.Ok() || (code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= until) {
      return ran;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

HistoryResult<std::unique_ptr<SqlDatabase>> OpenSqliteDatabase(const std::string& path, const SqliteOpening& opening) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (opening.create ? SQLITE_OPEN_CREATE : 0);
  const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection connection(raw);
  if (opened != SQLITE_OK) {
    return HistoryError{std::string("SQLite: ") + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened))};
  }
  sqlite3_extended_result_codes(connection.get(), 1);
  sqlite3_busy_timeout(connection.get(), opening.busyMilliseconds);
  sqlite3* const handle = connection.get();
  auto database = std::make_unique<SqliteDatabase>(std::move(connection));
  const auto run = [&](const char* statement) {
    return WhileBusy(handle, opening.busyMilliseconds, [&] { return database->Run(statement); });
  };
  // The first statement reads the file's header: a file that is no database
  // fails here, before anything is written into it.
  auto checked = run("SELECT count(*) FROM sqlite_master");
  if (!checked.Ok()) return HistoryError{checked.Error()};
  if (opening.writer) {
    auto mode = run("PRAGMA journal_mode = WAL");
    if (!mode.Ok()) return HistoryError{mode.Error()};
    if (mode.Value().rows.empty() || TextOf(mode.Value().rows[0][0]) != "wal") {
      return HistoryError{"SQLite: the file cannot be put into write-ahead logging (WAL) here"};
    }
    auto sync = run("PRAGMA synchronous = FULL");
    if (!sync.Ok()) return HistoryError{sync.Error()};
  }
  return std::unique_ptr<SqlDatabase>(std::move(database));
}

}  // namespace vintrax::history
