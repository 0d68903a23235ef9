// The pass history: one row per pass in a database that one station or
// several share, and the serial numbers it hands out, each once.
//
// Only the process that owns the passes (the parent of a several-port run,
// the station) writes; a pass is written twice, each time in one
// transaction: BeginPass when it starts (a row that says so, and the serial
// number it takes, if it takes one) and EndPass when it has ended (the rest
// of the row, and what becomes of its number). A row whose end never came
// says "started": its program died or is still running. The start is on the
// disk when BeginPass returns; the end may reach it only with the next start
// (a power cut in between loses the end, and its number stays void).
//
// A serial number is taken in the same transaction as the row that records
// the pass starting, under a lock that every other taker on the database
// waits for (SQLite: the immediate transaction; PostgreSQL: a row lock on
// the number's source), so that two stations never take one number. The
// lowest number given back (returned) is taken first, otherwise the next
// after the highest ever taken. A pass holds its number as "void" until its
// end says "used" or "returned": a pass that never ends keeps it from being
// handed out again, since its board may hold it.
//
// A row holds every field of the pass's record (pass_record.h), the
// station that ran it, and, for a number the history handed out, its
// source and index.
//
// One object is one connection; it is not for several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "history_queries.h"
#include "history_result.h"
#include "pass_record.h"
#include "sql_database.h"

namespace vintrax::history {

// A serial number as it is written into the board: its text (for people,
// the log and the queries) and its bytes (what the patcher writes).
struct SerialValue {
  std::string text;
  Bytes bytes;
};

// Numbers counted up: `start` when the database has handed out none from
// this counter (nor any at or above `start`), and each next one `step`
// after the highest ever taken. Numbers given back are taken first, the
// lowest first, when they are at least `start`.
struct SerialCounter {
  std::string name = "default";  // counters of different names count apart
  long long start = 1;           // at least 0
  long long step = 1;            // at least 1
  // The number as text and bytes; nothing when it does not fit the format,
  // and then no pass starts. Without one: its decimal text and no bytes.
  std::function<std::optional<SerialValue>(long long number)> format;
};

// The values of a list file, each handed out once. The list is known by the
// digest of its content, so that every station's copy of one file is the
// same list wherever it lies and whatever its name, and a changed file is a
// new list. A value that any list has already handed out (its bytes) is
// never handed out again: such a line is passed over and marked "skipped".
struct SerialListEntry {
  long long line;  // its line in the file, from 1, ascending
  SerialValue value;
};
struct SerialList {
  std::string sha256;  // of the file's content, 64 hexadecimal digits
  std::string name;    // the file as given, for people
  std::vector<SerialListEntry> entries;
};

using SerialSource = std::variant<SerialCounter, SerialList>;

// A number handed out: its source ("counter:NAME" or "list:SHA256"), the
// number (a list: its line), the value, and whether it had been given back
// before.
struct SerialTaken {
  std::string source;
  long long index = 0;
  SerialValue value;
  bool retaken = false;
};

struct BegunPass {
  long long id = 0;
  std::optional<SerialTaken> serial;
};

class PassHistory {
 public:
  virtual ~PassHistory() = default;

  // Records that the pass of `pass` starts at `station`: the facts known
  // when it starts (what it does, where, the file and its digest, the
  // pacing, the start, the version of vintrax); with a source it takes its
  // serial number (BegunPass::serial), without one a number the record
  // already holds (one the program counted or was given) is kept with the
  // row, without a state. One transaction: nothing is recorded or taken when
  // it fails.
  virtual HistoryResult<BegunPass> BeginPass(const PassRecord& pass, const std::string& station,
                                             const SerialSource* serial = nullptr) = 0;
  // Records how pass `id` ended, every field of its record that the start
  // did not record, and what becomes of the number it took (the record's
  // serial state; void when the record says none): one transaction. A pass
  // is ended once.
  virtual HistoryStatus EndPass(long long id, const PassRecord& pass) = 0;
  // The number (a list: the line) the next pass would take from `serial`,
  // without taking it; nothing when a list has no line left.
  virtual HistoryResult<std::optional<long long>> NextSerial(const SerialSource& serial) = 0;

  // The queries of `vintrax history` (history_queries.h).
  virtual HistoryResult<std::vector<SummaryRow>> Summary(const HistoryFilter& filter) = 0;
  virtual HistoryResult<std::vector<SerialCountRow>> SerialCounts(const HistoryFilter& filter) = 0;
  virtual HistoryResult<std::vector<PassRow>> Passes(const HistoryFilter& filter) = 0;
  virtual HistoryResult<long long> PassCount() = 0;

  // The history as it may be shown (a URI's password hidden).
  virtual const std::string& Shown() const = 0;
};

enum class HistoryAccess {
  Write,  // the programs: a missing file is made, an empty database gets the tables
  Read,   // vintrax history: the history must exist
};

// Opens the history that `target` names (a file path, or a postgresql:// or
// postgres:// URI) and brings its schema to the current version.
HistoryResult<std::unique_ptr<PassHistory>> OpenPassHistory(const std::string& target, HistoryAccess access);

// The same on a database already open (the tests, the benchmarks).
HistoryResult<std::unique_ptr<PassHistory>> PassHistoryOn(std::unique_ptr<SqlDatabase> database,
                                                          const std::string& shown, HistoryAccess access);

}  // namespace vintrax::history
