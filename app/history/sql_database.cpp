#include "sql_database.h"

namespace vintrax::history {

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
  if (open_) (void)database_.Run("ROLLBACK");
}

HistoryStatus SqlTransaction::Begin() {
  auto begun = database_.Run(database_.Dialect().beginWrite);
  if (!begun.Ok()) return HistoryError{begun.Error()};
  open_ = true;
  return Done{};
}

HistoryStatus SqlTransaction::Commit() {
  auto committed = database_.Run("COMMIT");
  // A commit that failed may leave the transaction open (SQLite): the
  // destructor rolls it back.
  if (!committed.Ok()) return HistoryError{committed.Error()};
  open_ = false;
  // PostgreSQL ends a transaction that an error aborted with a ROLLBACK
  // even when it was asked to commit.
  if (committed.Value().command == "ROLLBACK") return HistoryError{"the transaction was rolled back"};
  return Done{};
}

}  // namespace vintrax::history
