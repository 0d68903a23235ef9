// One connection to the database that holds the pass history, SQLite or
// PostgreSQL, behind one small interface: run a statement with numbered
// parameters ($1, $2, ...) and get its rows back. The statements are written
// once, in the SQL both understand; where the two differ (the identity
// column, byte strings, how a writer takes its lock) the dialect says it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "history_result.h"

namespace vintrax::history {

using Bytes = std::vector<std::uint8_t>;

// A parameter or a column value: NULL, an integer, a real, a text or bytes.
using SqlValue = std::variant<std::monostate, long long, double, std::string, Bytes>;
using SqlRow = std::vector<SqlValue>;

struct SqlOutcome {
  std::vector<SqlRow> rows;
  long long changed = 0;     // rows that an INSERT, UPDATE or DELETE touched
  std::string command;       // PostgreSQL's command tag ("COMMIT", "ROLLBACK"); empty for SQLite
};

// What differs between the two databases.
struct SqlDialect {
  std::string_view name;        // "SQLite", "PostgreSQL"
  std::string_view identity;    // the type of a column that numbers the rows by itself
  std::string_view bytes;       // the type of a byte-string column
  std::string_view beginWrite;  // starts a transaction that will write
  // A commit that returns before its data are on the disk: a power cut may
  // lose it, never anything committed before it, and the next commit made
  // as usual puts both there. `syncLater` is run before the transaction
  // begins (`syncLaterInside`: right after), `syncAgain` after it has ended.
  std::string_view syncLater;
  bool syncLaterInside = false;
  std::string_view syncAgain;
  std::string_view lockRows;    // appended to a SELECT to lock the rows it reads until the commit
  std::string_view lockSchema;  // a statement that keeps other connections out of the schema until the commit
  std::string_view tableExists; // a query that gives one row when table $1 exists
  std::string_view columnsOf;   // a query that gives the names of table $1's columns
};

class SqlDatabase {
 public:
  virtual ~SqlDatabase() = default;
  virtual const SqlDialect& Dialect() const = 0;
  // Runs one statement, $1, $2, ... bound to `parameters` in order.
  HistoryResult<SqlOutcome> Run(std::string_view sql, const std::vector<SqlValue>& parameters = {}) {
    return Execute(sql, parameters);
  }

 protected:
  virtual HistoryResult<SqlOutcome> Execute(std::string_view sql, const std::vector<SqlValue>& parameters) = 0;
};

// A value read from a row; nothing when it is NULL or of another kind. An
// integer is read as a real too.
std::optional<long long> IntegerOf(const SqlValue& value);
std::optional<double> RealOf(const SqlValue& value);
std::optional<std::string> TextOf(const SqlValue& value);
std::optional<Bytes> BytesOf(const SqlValue& value);

// A parameter: NULL when there is nothing.
template <class T>
SqlValue Nullable(const std::optional<T>& value) {
  if (!value) return std::monostate{};
  return SqlValue(*value);
}

enum class Durability {
  Synced,  // the commit returns once its data are on the disk
  Later,   // the commit may return before (SqlDialect::syncLater)
};

// A transaction that rolls back unless it was committed. Begin() starts it
// for writing (it waits for other writers, never fails at once for them);
// Commit() ends it.
class SqlTransaction {
 public:
  explicit SqlTransaction(SqlDatabase& database, Durability durability = Durability::Synced)
      : database_(database), durability_(durability) {}
  SqlTransaction(const SqlTransaction&) = delete;
  SqlTransaction& operator=(const SqlTransaction&) = delete;
  ~SqlTransaction();

  HistoryStatus Begin();
  HistoryStatus Commit();

 private:
  void SyncAgain();

  SqlDatabase& database_;
  const Durability durability_;
  bool open_ = false;
  bool relaxed_ = false;  // syncLater is in force
};

}  // namespace vintrax::history
