// The pass history on a PostgreSQL server, through libpq.
#pragma once

#include <memory>
#include <string>

#include "sql_database.h"

namespace vintrax::history {

// Connects with `uri` (postgresql://... or postgres://..., as libpq takes
// it). Several stations may share one server: whoever writes the schema or
// takes a serial number holds a lock that the others wait for.
HistoryResult<std::unique_ptr<SqlDatabase>> OpenPostgresDatabase(const std::string& uri);

}  // namespace vintrax::history
