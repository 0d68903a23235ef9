// The tables of the pass history, the same on SQLite and PostgreSQL, and
// the number of their layout. A database is made at the current version, or
// brought to it step by step from an older one, in one transaction that the
// other stations wait for; a database of a newer version is left alone.
//
// Version 0 is the first layout: the pass table alone, without the page and
// serial-number columns, and no version table. Version 1 adds those
// columns, the serial-number tables and the version table. Version 2 adds
// the rest of a pass's record: the serial number's address, the remark, the
// closing box and the version of vintrax that ran the pass.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sql_database.h"

namespace vintrax::history {

inline constexpr int kSchemaVersion = 2;

// One step from version `from` to `from + 1`.
struct SchemaUpgrade {
  int from;
  const char* what;
  HistoryStatus (*apply)(SqlDatabase& database);
};

// Every step, in order.
const std::vector<SchemaUpgrade>& SchemaUpgrades();

// The version the database holds: nothing for one without a pass history
// (no pass table), 0 for a pass table without a version table.
HistoryResult<std::optional<int>> SchemaVersionOf(SqlDatabase& database);

enum class SchemaUse {
  Write,  // an empty database gets the tables
  Read,   // an empty database is an error: it holds no history
};

// Brings the database to kSchemaVersion; the version it found (nothing when
// it made the tables).
HistoryResult<std::optional<int>> PrepareSchema(SqlDatabase& database, SchemaUse use);

// The pass table's columns at kSchemaVersion, in order.
std::vector<std::string> PassColumns();

}  // namespace vintrax::history
