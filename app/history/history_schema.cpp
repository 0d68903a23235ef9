#include "history_schema.h"

#include <algorithm>
#include <chrono>

#include "history_time.h"

namespace vintrax::history {

namespace {

// `since` decides where a column is used: those of version 0 must be present for an unversioned
// table to be accepted, and those of version 1 are added by UpgradeFrom0. A new table gets them
// all. A column added later must allow NULL, because the upgrade uses the same type text on tables
// that already have rows.
struct ColumnDefinition {
  const char* name;
  const char* type;  // "BYTES" stands for the dialect's byte-string type
  int since;         // the version that added it
};

// Every column of the pass table but its identity column `id`. The record's
// fields as the row holds them: texts as StoredText gives them, the failed
// step as the log names it, the call by its export's name, preverified as 1
// (the device held the file) or 0 (it differed), serial_at the address.
const ColumnDefinition kPassColumns[] = {
    {"station", "TEXT NOT NULL", 0},     {"port", "TEXT NOT NULL", 0},
    {"device", "TEXT NOT NULL", 0},      {"operation", "TEXT NOT NULL", 0},
    {"file", "TEXT NOT NULL", 0},        {"file_sha256", "TEXT NOT NULL", 0},
    {"processor", "TEXT NOT NULL", 0},   {"boot_version", "TEXT", 0},
    {"pacing", "TEXT NOT NULL", 0},      {"day", "TEXT NOT NULL", 0},
    {"started_at", "TEXT NOT NULL", 0},  {"start_ms", "BIGINT NOT NULL", 0},
    {"ended_at", "TEXT", 0},             {"end_ms", "BIGINT", 0},
    {"duration_ms", "BIGINT", 0},        {"result", "TEXT NOT NULL", 0},
    {"failed_step", "TEXT", 0},          {"failed_call", "TEXT", 0},
    {"status", "INTEGER", 0},            {"status_name", "TEXT", 0},
    {"program_length", "BIGINT", 0},     {"pages_written", "INTEGER", 1},
    {"pages_skipped", "INTEGER", 1},     {"preverified", "INTEGER", 1},
    {"serial", "TEXT", 1},               {"serial_bytes", "BYTES", 1},
    {"serial_state", "TEXT", 1},         {"serial_source", "TEXT", 1},
    {"serial_index", "BIGINT", 1},       {"serial_at", "BIGINT", 2},
    {"remark", "TEXT", 2},               {"box_caption", "TEXT", 2},
    {"box_text", "TEXT", 2},             {"vintrax_version", "TEXT", 2},
};

// Only the exact word BYTES is replaced; other types go into the SQL as written, so they must be
// valid in each dialect.
std::string TypeIn(const SqlDialect& dialect, const char* type) {
  return std::string(type) == "BYTES" ? std::string(dialect.bytes) : std::string(type);
}

// Statements run before the failing one are not undone here; that is left to the caller's
// transaction.
HistoryStatus RunAll(SqlDatabase& database, const std::vector<std::string>& statements) {
  for (const std::string& statement : statements) {
    auto ran = database.Run(statement);
    if (!ran.Ok()) return HistoryError{ran.Error()};
  }
  return Done{};
}

// A null name becomes an empty string, which matches no column in the list.
HistoryResult<std::vector<std::string>> ColumnsOf(SqlDatabase& database, const std::string& table) {
  auto listed = database.Run(database.Dialect().columnsOf, {table});
  if (!listed.Ok()) return HistoryError{listed.Error()};
  std::vector<std::string> names;
  for (const SqlRow& row : listed.Value().rows) names.push_back(TextOf(row[0]).value_or(""));
  return names;
}

HistoryResult<bool> TableExists(SqlDatabase& database, const std::string& table) {
  auto found = database.Run(database.Dialect().tableExists, {table});
  if (!found.Ok()) return HistoryError{found.Error()};
  return !found.Value().rows.empty();
}

// The pass table's indexes, and the serial numbers' tables: one row per
// source (a counter, or a list known by the digest of its content), locked
// by whoever takes a number from it; one row per number or list line handed
// out, with its state and the pass that holds it.
std::vector<std::string> CompanionTables(const SqlDialect& dialect) {
  // The passes table must exist with its version 1 columns before these run, since two of the
  // indexes name serial_state and serial. serial_sources comes before serials, which refers to it.
  // IF NOT EXISTS lets both the creation and the upgrade use the same list.
  const std::string bytes(dialect.bytes);
  return {
      // The summary and the serial counts read their groups, and each
      // group's durations in order, from this index alone.
      "CREATE INDEX IF NOT EXISTS passes_by_group ON passes "
      "(day, file_sha256, station, port, operation, duration_ms, result, start_ms, serial_state)",
      // The pass after a failed one at its place (first-pass yield).
      "CREATE INDEX IF NOT EXISTS passes_by_place ON passes (station, port, file_sha256, operation, start_ms)",
      "CREATE INDEX IF NOT EXISTS passes_by_serial ON passes (serial)",
      "CREATE TABLE IF NOT EXISTS serial_sources ("
      "source TEXT PRIMARY KEY, kind TEXT NOT NULL, name TEXT NOT NULL, created_at TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS serials ("
      "source TEXT NOT NULL REFERENCES serial_sources (source), number BIGINT NOT NULL, "
      "value_text TEXT NOT NULL, value_bytes " + bytes + ", state TEXT NOT NULL, pass_id BIGINT, "
      "PRIMARY KEY (source, number))",
      "CREATE INDEX IF NOT EXISTS serials_by_bytes ON serials (value_bytes)",
  };
}

std::string UtcNow() { return IsoUtc(std::chrono::system_clock::now()); }

HistoryStatus CreateVersionTable(SqlDatabase& database, int version) {
  auto made = RunAll(database, {"CREATE TABLE vintrax_schema (version INTEGER NOT NULL, written_at TEXT NOT NULL)"});
  if (!made.Ok()) return made;
  auto written = database.Run("INSERT INTO vintrax_schema (version, written_at) VALUES ($1, $2)",
                              {static_cast<long long>(version), UtcNow()});
  if (!written.Ok()) return HistoryError{written.Error()};
  return Done{};
}

HistoryStatus CreateCurrent(SqlDatabase& database) {
  const SqlDialect& dialect = database.Dialect();
  std::string passes = "CREATE TABLE passes (id " + std::string(dialect.identity);
  for (const ColumnDefinition& column : kPassColumns) {
    passes += std::string(", ") + column.name + " " + TypeIn(dialect, column.type);
  }
  passes += ")";
  auto made = RunAll(database, {passes});
  if (!made.Ok()) return made;
  made = RunAll(database, CompanionTables(dialect));
  if (!made.Ok()) return made;
  return CreateVersionTable(database, kSchemaVersion);
}

// Adds the pass table's columns of version `version` that it lacks.
HistoryStatus AddColumnsOf(SqlDatabase& database, int version) {
  auto present = ColumnsOf(database, "passes");
  if (!present.Ok()) return HistoryError{present.Error()};
  std::vector<std::string> added;
  for (const ColumnDefinition& column : kPassColumns) {
    if (column.since != version) continue;
    const auto& names = present.Value();
    if (std::find(names.begin(), names.end(), column.name) != names.end()) continue;
    // A column added to rows that exist is NULL in them: no NOT NULL here.
    added.push_back(std::string("ALTER TABLE passes ADD COLUMN ") + column.name + " " +
                    TypeIn(database.Dialect(), column.type));
  }
  return RunAll(database, added);
}

// 0 -> 1: the page and serial-number columns, the serial-number tables, the
// version table.
HistoryStatus UpgradeFrom0(SqlDatabase& database) {
  auto done = AddColumnsOf(database, 1);
  if (!done.Ok()) return done;
  done = RunAll(database, CompanionTables(database.Dialect()));
  if (!done.Ok()) return done;
  return CreateVersionTable(database, 1);
}

// 1 -> 2: the rest of the record. The rows of passes that ended before
// hold NULL in them: their programs did not record those fields.
HistoryStatus UpgradeFrom1(SqlDatabase& database) { return AddColumnsOf(database, 2); }

// The update has no WHERE because the table holds a single row.
HistoryStatus WriteVersion(SqlDatabase& database, int version) {
  auto written = database.Run("UPDATE vintrax_schema SET version = $1, written_at = $2",
                              {static_cast<long long>(version), UtcNow()});
  if (!written.Ok()) return HistoryError{written.Error()};
  return Done{};
}

}  // namespace

const std::vector<SchemaUpgrade>& SchemaUpgrades() {
  static const std::vector<SchemaUpgrade> steps = {
      {0, "the page and serial-number columns, the serial-number tables and the version table", UpgradeFrom0},
      {1, "the serial number's address, the remark, the closing box and the version of vintrax", UpgradeFrom1},
  };
  return steps;
}

// "id" is put in front because the column list leaves it out; the rest follow in the order in
// which a new table is created.
std::vector<std::string> PassColumns() {
  std::vector<std::string> names = {"id"};
  for (const ColumnDefinition& column : kPassColumns) names.push_back(column.name);
  return names;
}

// Has three outcomes: a version number, an empty optional if neither table exists, or an error if
// a query fails or the tables are not as expected. It changes nothing, so PrepareSchema can call
// it both before and inside its transaction.
HistoryResult<std::optional<int>> SchemaVersionOf(SqlDatabase& database) {
  auto versioned = TableExists(database, "vintrax_schema");
  if (!versioned.Ok()) return HistoryError{versioned.Error()};
  if (versioned.Value()) {
    auto read = database.Run("SELECT version FROM vintrax_schema");
    if (!read.Ok()) return HistoryError{read.Error()};
    // The row count is tested first, so rows[0] is read only when it exists.
    if (read.Value().rows.size() != 1 || !IntegerOf(read.Value().rows[0][0])) {
      return HistoryError{"its version table (vintrax_schema) does not hold one version number"};
    }
    return std::optional<int>(static_cast<int>(*IntegerOf(read.Value().rows[0][0])));
  }
  auto passes = TableExists(database, "passes");
  if (!passes.Ok()) return HistoryError{passes.Error()};
  if (!passes.Value()) return std::optional<int>();
  // A pass table without a version table is the first layout, if it has
  // that layout's columns; anything else is some other program's table.
  auto present = ColumnsOf(database, "passes");
  if (!present.Ok()) return HistoryError{present.Error()};
  // Only the version 0 columns are required. Extra ones do no harm, and UpgradeFrom0 skips those
  // it would have added.
  for (const ColumnDefinition& column : kPassColumns) {
    if (column.since != 0) continue;
    const auto& names = present.Value();
    if (std::find(names.begin(), names.end(), column.name) == names.end()) {
      return HistoryError{std::string("it has a table \"passes\" that is no pass history (no column ") +
                          column.name + ")"};
    }
  }
  return std::optional<int>(0);
}

// Gives back the version found before any change: empty if the tables were just made, 0 if they
// were upgraded from version 0. With SchemaUse::Read, missing tables are an error, but an older
// layout is still upgraded.
HistoryResult<std::optional<int>> PrepareSchema(SqlDatabase& database, SchemaUse use) {
  // Most openings find the current version: they read it and write nothing.
  auto seen = SchemaVersionOf(database);
  if (!seen.Ok()) return seen;
  // An empty optional never equals a number, so a database without tables goes on to the checks
  // below.
  if (seen.Value() == kSchemaVersion) return seen;
  if (!seen.Value() && use == SchemaUse::Read) return HistoryError{"it holds no pass history"};
  if (seen.Value() && *seen.Value() > kSchemaVersion) {
    return HistoryError{"it was written by a newer vintrax (schema version " + std::to_string(*seen.Value()) +
                        "; this one knows versions up to " + std::to_string(kSchemaVersion) + ")"};
  }

  // The returns between here and Commit leave the transaction uncommitted.
  SqlTransaction transaction(database);
  auto begun = transaction.Begin();
  if (!begun.Ok()) return HistoryError{begun.Error()};
  if (!database.Dialect().lockSchema.empty()) {
    auto locked = database.Run(database.Dialect().lockSchema);
    if (!locked.Ok()) return HistoryError{locked.Error()};
  }
  // Another station may have made or upgraded it meanwhile.
  auto found = SchemaVersionOf(database);
  // From here on only this second reading counts. If another station has finished the work, the
  // version is current, the loop below skips its steps and the commit has nothing to store.
  if (!found.Ok()) return found;
  if (!found.Value()) {
    if (use == SchemaUse::Read) return HistoryError{"it holds no pass history"};
    auto made = CreateCurrent(database);
    if (!made.Ok()) return HistoryError{"could not make its tables: " + made.Error()};
  } else if (*found.Value() > kSchemaVersion) {
    return HistoryError{"it was written by a newer vintrax (schema version " + std::to_string(*found.Value()) + ")"};
  } else {
    for (const SchemaUpgrade& step : SchemaUpgrades()) {
      // With version 0 found, the step from 0 runs and the version becomes 1; with version 1
      // found, 0 < 1 skips it.
      if (step.from < *found.Value()) continue;
      auto upgraded = step.apply(database);
      if (!upgraded.Ok()) {
        return HistoryError{"could not upgrade it from schema version " + std::to_string(step.from) + " (" +
                            step.what + "): " + upgraded.Error()};
      }
      // The version is written after each step, so when several steps run in a row the table names
      // the layout reached so far.
      auto written = WriteVersion(database, step.from + 1);
      if (!written.Ok()) return HistoryError{written.Error()};
    }
  }
  auto committed = transaction.Commit();
  if (!committed.Ok()) return HistoryError{committed.Error()};
  return found;
}

}  // namespace vintrax::history
