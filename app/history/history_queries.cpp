#include "history_queries.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace vintrax::history {

namespace {

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal bytes, pairs of digits, with ':' or '-' between the pairs or
// nothing.
std::optional<Bytes> HexBytes(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i < text.size();) {
    if (!bytes.empty() && (text[i] == ':' || text[i] == '-')) ++i;
    if (i + 2 > text.size()) return std::nullopt;
    const int high = HexValue(text[i]), low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    i += 2;
  }
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

// Reads "YYYY-MM-DD" at the front of `text` into `date`.
bool ReadDate(const std::string& text, std::tm& date) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
  if (!AllDigits(text.substr(0, 4)) || !AllDigits(text.substr(5, 2)) || !AllDigits(text.substr(8, 2))) return false;
  date = {};
  date.tm_year = std::atoi(text.substr(0, 4).c_str()) - 1900;
  date.tm_mon = std::atoi(text.substr(5, 2).c_str()) - 1;
  date.tm_mday = std::atoi(text.substr(8, 2).c_str());
  if (date.tm_mon < 0 || date.tm_mon > 11 || date.tm_mday < 1 || date.tm_mday > 31) return false;
  // A day that the month does not have (02-30) comes back as another.
  std::tm checked = date;
  checked.tm_hour = 12;
  checked.tm_isdst = -1;
  if (std::mktime(&checked) == -1) return false;
  return checked.tm_mday == date.tm_mday && checked.tm_mon == date.tm_mon;
}

// Adds the conditions of `filter` to a WHERE clause, numbering the
// parameters after those already in `parameters`.
class Conditions {
 public:
  explicit Conditions(std::vector<SqlValue>& parameters) : parameters_(parameters) {}

  std::string Parameter(SqlValue value) {
    parameters_.push_back(std::move(value));
    return "$" + std::to_string(parameters_.size());
  }
  void Add(const std::string& condition) { conditions_.push_back(condition); }

  // The conditions that pick whole series of passes at one place: they
  // leave every pass's predecessor in.
  void AddPlace(const HistoryFilter& filter) {
    if (filter.station) Add("station = " + Parameter(*filter.station));
    if (filter.port) {
      const std::string port = Parameter(*filter.port);
      Add("(port = " + port + " OR device = " + port + ")");
    }
    if (filter.sha256) Add("file_sha256 LIKE " + Parameter(*filter.sha256 + "%"));
  }
  void AddTimeAndSerial(const HistoryFilter& filter) {
    if (filter.sinceDay) Add("day >= " + Parameter(*filter.sinceDay));
    if (filter.sinceMs) Add("start_ms >= " + Parameter(*filter.sinceMs));
    if (filter.serial) {
      std::string any = "serial = " + Parameter(filter.serial->text);
      if (filter.serial->number) {
        any += " OR (serial_source LIKE 'counter:%' AND serial_index = " + Parameter(*filter.serial->number) + ")";
      }
      if (filter.serial->bytes) any += " OR serial_bytes = " + Parameter(*filter.serial->bytes);
      Add("(" + any + ")");
    }
  }

  std::string Where() const {
    std::string where;
    for (const std::string& condition : conditions_) where += (where.empty() ? " WHERE " : " AND ") + condition;
    return where;
  }

 private:
  std::vector<SqlValue>& parameters_;
  std::vector<std::string> conditions_;
};

const char kGroup[] = "day, file_sha256, station, port, operation";

std::string Text(const SqlValue& value) { return TextOf(value).value_or(""); }
long long Integer(const SqlValue& value) { return IntegerOf(value).value_or(0); }
std::optional<double> Seconds(const SqlValue& value) {
  const auto ms = RealOf(value);
  if (!ms) return std::nullopt;
  return *ms / 1000.0;
}

}  // namespace

SerialQuery ParseSerialQuery(const std::string& text) {
  SerialQuery query;
  query.text = text;
  if (AllDigits(text) && text.size() <= 18) query.number = std::strtoll(text.c_str(), nullptr, 10);
  query.bytes = HexBytes(text);
  return query;
}

HistoryStatus ApplySince(const std::string& text, HistoryFilter& filter) {
  const HistoryError wrong{"--since " + text +
                           ": give a day (2024-05-17) or a time (2024-05-17T08:00, local, or 2024-05-17T08:00Z, UTC)"};
  std::tm date{};
  if (!ReadDate(text, date)) return wrong;
  if (text.size() == 10) {
    filter.sinceDay = text;
    return Done{};
  }
  // YYYY-MM-DDTHH:MM[:SS][Z]
  std::string rest = text.substr(10);
  if (rest.size() < 6 || (rest[0] != 'T' && rest[0] != ' ') || rest[3] != ':') return wrong;
  const bool utc = rest.back() == 'Z';
  if (utc) rest.pop_back();
  if (!AllDigits(rest.substr(1, 2)) || !AllDigits(rest.substr(4, 2))) return wrong;
  date.tm_hour = std::atoi(rest.substr(1, 2).c_str());
  date.tm_min = std::atoi(rest.substr(4, 2).c_str());
  if (rest.size() == 9) {
    if (rest[6] != ':' || !AllDigits(rest.substr(7, 2))) return wrong;
    date.tm_sec = std::atoi(rest.substr(7, 2).c_str());
  } else if (rest.size() != 6) {
    return wrong;
  }
  if (date.tm_hour > 23 || date.tm_min > 59 || date.tm_sec > 59) return wrong;
  date.tm_isdst = -1;
  const std::time_t seconds = utc ? timegm(&date) : std::mktime(&date);
  if (seconds == -1) return wrong;
  filter.sinceMs = static_cast<long long>(seconds) * 1000;
  return Done{};
}

HistoryStatus ApplySha256(const std::string& text, HistoryFilter& filter) {
  if (text.empty() || text.size() > 64) return HistoryError{"--sha256 " + text + ": give 1 to 64 hexadecimal digits"};
  std::string lower;
  for (char c : text) {
    if (HexValue(c) < 0) return HistoryError{"--sha256 " + text + ": give 1 to 64 hexadecimal digits"};
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  filter.sha256 = lower;
  return Done{};
}

HistoryResult<std::vector<SummaryRow>> QuerySummary(SqlDatabase& database, const HistoryFilter& filter) {
  std::vector<SqlValue> parameters;
  Conditions place(parameters);
  place.AddPlace(filter);
  Conditions chosen(parameters);
  chosen.AddTimeAndSerial(filter);
  const std::string group = kGroup;
  const std::string sql =
      // Each pass with whether it is a first attempt: the one before it at
      // its place, among those that succeeded or failed, did not fail.
      "WITH judged AS (SELECT id, " + group + ", result, duration_ms, start_ms, serial, serial_bytes, "
      "serial_source, serial_index, "
      "CASE WHEN result IN ('success', 'failed') AND LAG(result, 1, 'success') OVER ("
      "PARTITION BY station, port, file_sha256, operation, "
      "CASE WHEN result IN ('success', 'failed') THEN 1 ELSE 0 END ORDER BY start_ms, id) <> 'failed' "
      "THEN 1 ELSE 0 END AS first_attempt FROM passes" + place.Where() + "), "
      "chosen AS (SELECT * FROM judged" + chosen.Where() + "), "
      // The median: the middle duration, or the mean of the middle two.
      "ranked AS (SELECT " + group + ", duration_ms, "
      "ROW_NUMBER() OVER (PARTITION BY " + group + " ORDER BY duration_ms) AS rank_in_group, "
      "COUNT(*) OVER (PARTITION BY " + group + ") AS timed FROM chosen WHERE duration_ms IS NOT NULL), "
      "medians AS (SELECT " + group + ", AVG(duration_ms) AS median_ms FROM ranked "
      "WHERE rank_in_group IN ((timed + 1) / 2, (timed + 2) / 2) GROUP BY " + group + "), "
      "groups AS (SELECT " + group + ", COUNT(*) AS passes, "
      "SUM(CASE WHEN result = 'success' THEN 1 ELSE 0 END) AS succeeded, "
      "SUM(CASE WHEN result = 'failed' THEN 1 ELSE 0 END) AS failed, "
      "SUM(CASE WHEN result = 'interrupted' THEN 1 ELSE 0 END) AS interrupted, "
      "SUM(CASE WHEN result = 'started' THEN 1 ELSE 0 END) AS unfinished, "
      "SUM(first_attempt) AS first_attempts, "
      "SUM(CASE WHEN first_attempt = 1 AND result = 'success' THEN 1 ELSE 0 END) AS first_passed, "
      "MAX(duration_ms) AS worst_ms FROM chosen GROUP BY " + group + ") "
      "SELECT g.day, g.file_sha256, g.station, g.port, g.operation, g.passes, g.succeeded, g.failed, "
      "g.interrupted, g.unfinished, g.first_attempts, g.first_passed, "
      "CASE WHEN g.first_attempts > 0 THEN CAST(g.first_passed AS DOUBLE PRECISION) / g.first_attempts END, "
      "m.median_ms, g.worst_ms FROM groups g LEFT JOIN medians m ON m.day = g.day "
      "AND m.file_sha256 = g.file_sha256 AND m.station = g.station AND m.port = g.port "
      "AND m.operation = g.operation ORDER BY g.day, g.file_sha256, g.station, g.port, g.operation";
  auto ran = database.Run(sql, parameters);
  if (!ran.Ok()) return HistoryError{ran.Error()};
  std::vector<SummaryRow> rows;
  for (const SqlRow& row : ran.Value().rows) {
    SummaryRow summary;
    summary.day = Text(row[0]);
    summary.fileSha256 = Text(row[1]);
    summary.station = Text(row[2]);
    summary.port = Text(row[3]);
    summary.operation = Text(row[4]);
    summary.passes = Integer(row[5]);
    summary.succeeded = Integer(row[6]);
    summary.failed = Integer(row[7]);
    summary.interrupted = Integer(row[8]);
    summary.unfinished = Integer(row[9]);
    summary.firstAttempts = Integer(row[10]);
    summary.firstAttemptsPassed = Integer(row[11]);
    summary.firstPassYield = RealOf(row[12]);
    summary.medianSeconds = Seconds(row[13]);
    summary.worstSeconds = Seconds(row[14]);
    rows.push_back(std::move(summary));
  }
  return rows;
}

HistoryResult<std::vector<SerialCountRow>> QuerySerialCounts(SqlDatabase& database, const HistoryFilter& filter) {
  std::vector<SqlValue> parameters;
  Conditions conditions(parameters);
  conditions.AddPlace(filter);
  conditions.AddTimeAndSerial(filter);
  conditions.Add("serial_state IS NOT NULL");
  const std::string sql =
      "SELECT day, file_sha256, "
      "SUM(CASE WHEN serial_state = 'used' THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN serial_state = 'returned' THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN serial_state = 'void' THEN 1 ELSE 0 END) FROM passes" +
      conditions.Where() + " GROUP BY day, file_sha256 ORDER BY day, file_sha256";
  auto ran = database.Run(sql, parameters);
  if (!ran.Ok()) return HistoryError{ran.Error()};
  std::vector<SerialCountRow> rows;
  for (const SqlRow& row : ran.Value().rows) {
    rows.push_back({Text(row[0]), Text(row[1]), Integer(row[2]), Integer(row[3]), Integer(row[4])});
  }
  return rows;
}

HistoryResult<std::vector<PassRow>> QueryPasses(SqlDatabase& database, const HistoryFilter& filter) {
  std::vector<SqlValue> parameters;
  Conditions conditions(parameters);
  conditions.AddPlace(filter);
  conditions.AddTimeAndSerial(filter);
  const std::string sql =
      "SELECT id, station, port, device, operation, file, file_sha256, processor, boot_version, pacing, day, "
      "started_at, start_ms, ended_at, end_ms, duration_ms, result, failed_step, failed_call, status, status_name, "
      "program_length, pages_written, pages_skipped, preverified, serial, serial_bytes, serial_state, "
      "serial_source, serial_index FROM passes" +
      conditions.Where() + " ORDER BY start_ms, id";
  auto ran = database.Run(sql, parameters);
  if (!ran.Ok()) return HistoryError{ran.Error()};
  std::vector<PassRow> rows;
  rows.reserve(ran.Value().rows.size());
  for (const SqlRow& row : ran.Value().rows) {
    PassRow pass;
    pass.id = Integer(row[0]);
    pass.station = Text(row[1]);
    pass.port = Text(row[2]);
    pass.device = Text(row[3]);
    pass.operation = Text(row[4]);
    pass.file = Text(row[5]);
    pass.fileSha256 = Text(row[6]);
    pass.processor = Text(row[7]);
    pass.bootVersion = TextOf(row[8]);
    pass.pacing = Text(row[9]);
    pass.day = Text(row[10]);
    pass.startedAt = Text(row[11]);
    pass.startMs = Integer(row[12]);
    pass.endedAt = TextOf(row[13]);
    pass.endMs = IntegerOf(row[14]);
    pass.durationMs = IntegerOf(row[15]);
    pass.result = Text(row[16]);
    pass.failedStep = TextOf(row[17]);
    pass.failedCall = TextOf(row[18]);
    pass.status = IntegerOf(row[19]);
    pass.statusName = TextOf(row[20]);
    pass.programLength = IntegerOf(row[21]);
    pass.pagesWritten = IntegerOf(row[22]);
    pass.pagesSkipped = IntegerOf(row[23]);
    pass.preverified = IntegerOf(row[24]);
    pass.serial = TextOf(row[25]);
    pass.serialBytes = BytesOf(row[26]);
    pass.serialState = TextOf(row[27]);
    pass.serialSource = TextOf(row[28]);
    pass.serialIndex = IntegerOf(row[29]);
    rows.push_back(std::move(pass));
  }
  return rows;
}

}  // namespace vintrax::history
