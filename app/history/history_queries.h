// What `vintrax history` asks of the pass history. Every figure comes from
// one SQL query over the pass rows, the same on SQLite and PostgreSQL.
//
// The summary has one row per day, file digest, station, port and operation:
// the passes, how they ended, the first-pass yield, and the median and worst
// duration of the passes that ended.
//
// First-pass yield: the history knows no board, only ports, so a board is
// taken to be new at a port unless the pass before on the same station,
// port, file digest and operation failed (then it is the same board tried
// again). A pass is a first attempt when it ended in success or failure and
// the pass before it there (of those that ended in success or failure) did
// not fail, or there was none. The yield is the share of first attempts that
// succeeded. Interrupted passes and passes that never ended are left out of
// it. The pass before may lie before --since: the yield of a day does not
// depend on the filter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history_result.h"
#include "sql_database.h"

namespace vintrax::history {

// The passes that took a serial number, however it is written: its text as
// stored ("001000"), a counter's number (1000), or its bytes in hexadecimal
// ("00:1A:2B:3C:4D:5E" or "001A2B3C4D5E").
struct SerialQuery {
  std::string text;
  std::optional<long long> number;
  std::optional<Bytes> bytes;
};
SerialQuery ParseSerialQuery(const std::string& text);

struct HistoryFilter {
  std::optional<std::string> sinceDay;   // YYYY-MM-DD: passes of that day (the station's day) and later
  std::optional<long long> sinceMs;      // passes that started at or after (ms since 1970, UTC)
  std::optional<std::string> station;
  std::optional<std::string> port;       // the port ("COM3") or the device it opens (/dev/ttyUSB0)
  std::optional<std::string> sha256;     // the file digest or its first digits, lower case
  std::optional<SerialQuery> serial;
};

// --since: a day (2024-05-17), or a time, UTC with a Z (2024-05-17T08:00Z,
// 2024-05-17T08:00:30Z) or the local time without (2024-05-17T08:00). An
// error in words for anything else.
HistoryStatus ApplySince(const std::string& text, HistoryFilter& filter);
// --sha256: 1 to 64 hexadecimal digits, either case.
HistoryStatus ApplySha256(const std::string& text, HistoryFilter& filter);

struct SummaryRow {
  std::string day;
  std::string fileSha256;
  std::string station;
  std::string port;
  std::string operation;
  long long passes = 0;       // rows
  long long succeeded = 0;
  long long failed = 0;
  long long interrupted = 0;
  long long unfinished = 0;   // rows whose end never came
  long long firstAttempts = 0;
  long long firstAttemptsPassed = 0;
  std::optional<double> firstPassYield;  // firstAttemptsPassed / firstAttempts; nothing without first attempts
  std::optional<double> medianSeconds;   // of the passes that ended
  std::optional<double> worstSeconds;
};

// Serial numbers by the state their passes left them in, per day and file digest.
struct SerialCountRow {
  std::string day;
  std::string fileSha256;
  long long used = 0;
  long long returned = 0;
  long long voided = 0;
};

// One pass row as stored (history_schema.cpp says how each field of the
// record is held).
struct PassRow {
  long long id = 0;
  std::string station, port, device, operation, file, fileSha256, processor;
  std::optional<std::string> bootVersion;
  std::string pacing, day, startedAt;
  long long startMs = 0;
  std::optional<std::string> endedAt;
  std::optional<long long> endMs, durationMs;
  std::string result;  // "started", "success", "failed", "interrupted"
  std::optional<std::string> failedStep, failedCall;
  std::optional<long long> status;
  std::optional<std::string> statusName;
  std::optional<long long> programLength, pagesWritten, pagesSkipped, preverified;
  std::optional<std::string> serial;
  std::optional<Bytes> serialBytes;
  std::optional<std::string> serialState, serialSource;
  std::optional<long long> serialIndex, serialAt;
  std::optional<std::string> remark, boxCaption, boxText, vintraxVersion;
};

HistoryResult<std::vector<SummaryRow>> QuerySummary(SqlDatabase& database, const HistoryFilter& filter);
HistoryResult<std::vector<SerialCountRow>> QuerySerialCounts(SqlDatabase& database, const HistoryFilter& filter);
// In the order they started.
HistoryResult<std::vector<PassRow>> QueryPasses(SqlDatabase& database, const HistoryFilter& filter);

}  // namespace vintrax::history
