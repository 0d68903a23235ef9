/*
 * Reads typed values out of SQL results and drives a write transaction as plain statements on one
 * connection. Begin() has to succeed before Commit() is called. Between them, open_ and relaxed_
 * record what is still to be undone, so the destructor can finish the work after an early return.
 * A sync setting relaxed before the transaction belongs to the connection and is put back once the
 * transaction has ended.
 */
#include "sql_database.h"

namespace vintrax::history {

// A real is not converted: 2.0 gives nothing here, while RealOf turns the integer 2 into 2.0.
std::optional<long long> IntegerOf(const SqlValue& value) {
  if (const auto* integer = std::get_if<long long>(&value)) return *integer;
  return std::nullopt;
}

std::optional<double> RealOf(const SqlValue& value) {
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* integer = std::get_if<long long>(&value)) return static_cast<double>(*integer);
  return std::nullopt;
}

std::optional<std::string> TextOf(const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::nullopt;
}

std::optional<Bytes> BytesOf(const SqlValue& value) {
  if (const auto* bytes = std::get_if<Bytes>(&value)) return *bytes;
  return std::nullopt;
}

SqlTransaction::~SqlTransaction() {
  // The rollback goes before SyncAgain() because SQLite refuses to change its synchronous setting
  // inside a transaction.
  if (open_) (void)database_.Run("ROLLBACK");
  SyncAgain();
}

void SqlTransaction::SyncAgain() {
  if (relaxed_ && !database_.Dialect().syncAgain.empty()) (void)database_.Run(database_.Dialect().syncAgain);
  relaxed_ = false;
}

HistoryStatus SqlTransaction::Begin() {
  const SqlDialect& dialect = database_.Dialect();
  const bool later = durability_ == Durability::Later && !dialect.syncLater.empty();
  if (later && !dialect.syncLaterInside) {
    auto relaxed = database_.Run(dialect.syncLater);
    if (!relaxed.Ok()) return HistoryError{relaxed.Error()};
    relaxed_ = true;
  }
  auto begun = database_.Run(dialect.beginWrite);
  if (!begun.Ok()) {
    SyncAgain();
    return HistoryError{begun.Error()};
  }
  open_ = true;
  if (later && dialect.syncLaterInside) {
    auto relaxed = database_.Run(dialect.syncLater);
    // open_ is already true, so the destructor rolls the transaction back after this return.
    if (!relaxed.Ok()) return HistoryError{relaxed.Error()};
  }
  return Done{};
}

HistoryStatus SqlTransaction::Commit() {
  auto committed = database_.Run("COMMIT");
  // A commit that failed may leave the transaction open (SQLite): the
  // destructor rolls it back.
  if (!committed.Ok()) return HistoryError{committed.Error()};
  open_ = false;
  SyncAgain();
  // PostgreSQL ends a transaction that an error aborted with a ROLLBACK
  // even when it was asked to commit.
  if (committed.Value().command == "ROLLBACK") return HistoryError{"the transaction was rolled back"};
  return Done{};
}

}  // namespace vintrax::history
