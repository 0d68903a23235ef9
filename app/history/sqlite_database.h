// The pass history in a file, through Debian's SQLite library.
#pragma once

#include <memory>
#include <string>

#include "sql_database.h"

namespace vintrax::history {

struct SqliteOpening {
  bool create = true;   // a missing file is made; otherwise it is an error
  bool writer = true;   // the file is set to write-ahead logging and full syncs
  int busyMilliseconds = 15000;  // how long a statement waits for another process's lock
};

// Opens the database in `path`. A writer's file is put into write-ahead
// logging (WAL: readers never wait for a writer, writers wait for each other)
// with a sync at every commit, so that a pass the history has recorded, and
// a serial number it has handed out, survive a power cut.
HistoryResult<std::unique_ptr<SqlDatabase>> OpenSqliteDatabase(const std::string& path, const SqliteOpening& opening);

}  // namespace vintrax::history
