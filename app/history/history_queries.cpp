/*
 * Turns filter texts into a HistoryFilter and runs the SQL queries that read the pass history
 * through it. ParseSerialQuery, ApplySince and ApplySha256 interpret the texts; Conditions then
 * builds the WHERE clause, with the filter's values passed as numbered parameters and not written
 * into the SQL. Each query function hands both to the database, returns the database's error if
 * the run fails, and otherwise reads the rows by column position, so a SELECT list and the indexes
 * that read it must change together.
 */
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
    // A separator is skipped only after a byte, so ":00" fails; "00:" fails too, as no pair
    // follows the ':'. Separators may be mixed, or left out between some pairs.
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
  // The length is checked first because text[4] and text[7] are read next. Longer text passes; the
  // caller deals with what follows the day.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
  if (!AllDigits(text.substr(0, 4)) || !AllDigits(text.substr(5, 2)) || !AllDigits(text.substr(8, 2))) return false;
  date = {};
  date.tm_year = std::atoi(text.substr(0, 4).c_str()) - 1900;
  date.tm_mon = std::atoi(text.substr(5, 2).c_str()) - 1;
  date.tm_mday = std::atoi(text.substr(8, 2).c_str());
  if (date.tm_mon < 0 || date.tm_mon > 11 || date.tm_mday < 1 || date.tm_mday > 31) return false;
  // A day that the month does not have (02-30) comes back as another.
  std::tm checked = date;
  // mktime rewrites its argument, hence the copy: 2024-02-30 becomes 1 March, and day 1 differs
  // from 30. Noon keeps a clock change of an hour from moving the result to a neighbouring day.
  checked.tm_hour = 12;
  checked.tm_isdst = -1;
  if (std::mktime(&checked) == -1) return false;
  return checked.tm_mday == date.tm_mday && checked.tm_mon == date.tm_mon;
}

// Adds the conditions of `filter` to a WHERE clause, numbering the
// parameters after those already in `parameters`.
class Conditions {
 public:
  // `table` names the table the columns are of ("n."), or nothing.
  explicit Conditions(std::vector<SqlValue>& parameters, std::string table = "")
      : parameters_(parameters), table_(std::move(table)) {}

  // The number is the value's place in the shared vector, counted from 1. Two Conditions over one
  // vector therefore get different numbers: if the first took $1 and $2, the second starts at $3.
  // The vector must outlive this object, which holds a reference to it.
  std::string Parameter(SqlValue value) {
    parameters_.push_back(std::move(value));
    return "$" + std::to_string(parameters_.size());
  }
  void Add(const std::string& condition) { conditions_.push_back(condition); }
  // The conditions added from now on are of the columns of `table`.
  void OfTable(std::string table) { table_ = std::move(table); }

  // The conditions that pick whole series of passes at one place: they
  // leave every pass's predecessor in.
  void AddPlace(const HistoryFilter& filter) {
    if (filter.station) Add(table_ + "station = " + Parameter(*filter.station));
    if (filter.port) {
      const std::string port = Parameter(*filter.port);
      Add("(" + table_ + "port = " + port + " OR " + table_ + "device = " + port + ")");
    }
    // The '%' makes this a match on the first digits. ApplySha256 stores nothing but lower-case
    // hexadecimal digits, so its text brings no wildcard of its own.
    if (filter.sha256) Add(table_ + "file_sha256 LIKE " + Parameter(*filter.sha256 + "%"));
  }
  void AddTime(const HistoryFilter& filter) {
    // Days are compared as text, which works because YYYY-MM-DD sorts in calendar order.
    if (filter.sinceDay) Add(table_ + "day >= " + Parameter(*filter.sinceDay));
    if (filter.sinceMs) Add(table_ + "start_ms >= " + Parameter(*filter.sinceMs));
  }
  void AddSerial(const HistoryFilter& filter) {
    if (!filter.serial) return;
    std::string any = table_ + "serial = " + Parameter(filter.serial->text);
    // The number finds a counter's serial number whatever its padding: 1000 matches serial_index
    // 1000 even where the stored text is "001000".
    if (filter.serial->number) {
      any += " OR (" + table_ + "serial_source LIKE 'counter:%' AND " + table_ + "serial_index = " +
             Parameter(*filter.serial->number) + ")";
    }
    if (filter.serial->bytes) any += " OR " + table_ + "serial_bytes = " + Parameter(*filter.serial->bytes);
    // Without the parentheses the AND that joins conditions would bind tighter than these ORs and
    // let in passes that the other filters exclude.
    Add("(" + any + ")");
  }
  void AddAll(const HistoryFilter& filter) {
    AddPlace(filter);
    AddTime(filter);
    AddSerial(filter);
  }

  // With no conditions this is empty, and the query covers every pass.
  std::string Where() const {
    std::string where;
    for (const std::string& condition : conditions_) where += (where.empty() ? " WHERE " : " AND ") + condition;
    return where;
  }

 private:
  std::vector<SqlValue>& parameters_;
  std::string table_;
  std::vector<std::string> conditions_;
};

// SameGroup lists the same five columns; a column added here must be added there too, or the joins
// would pair rows of different groups.
const char kGroup[] = "day, file_sha256, station, port, operation";

std::string Text(const SqlValue& value) { return TextOf(value).value_or(""); }
long long Integer(const SqlValue& value) { return IntegerOf(value).value_or(0); }
std::optional<double> Seconds(const SqlValue& value) {
  const auto ms = RealOf(value);
  if (!ms) return std::nullopt;
  return *ms / 1000.0;
}

// The same columns of the tables `a` and `b` are equal.
std::string SameGroup(const std::string& a, const std::string& b) {
  std::string condition;
  for (const char* column : {"day", "file_sha256", "station", "port", "operation"}) {
    condition += (condition.empty() ? "" : " AND ") + a + "." + column + " = " + b + "." + column;
  }
  return condition;
}

}  // namespace

SerialQuery ParseSerialQuery(const std::string& text) {
  SerialQuery query;
  query.text = text;
  // Any 18 digits fit in a long long, so strtoll can't overflow; 19 might not fit. "1000" is kept
  // three ways, as text, as the number 1000 and as the bytes 10 00, and AddSerial accepts a match
  // on any of them.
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
    // A bare day stays text for the day column; only a time of day is turned into milliseconds.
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
  // The length is judged again without the Z: "T08:0Z" has the 6 characters asked for above, but 5
  // are left here and it is refused.
  if (rest.size() == 9) {
    if (rest[6] != ':' || !AllDigits(rest.substr(7, 2))) return wrong;
    date.tm_sec = std::atoi(rest.substr(7, 2).c_str());
  } else if (rest.size() != 6) {
    return wrong;
  }
  if (date.tm_hour > 23 || date.tm_min > 59 || date.tm_sec > 59) return wrong;
  // -1 lets mktime find out whether summer time holds on that date.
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
  Conditions chosen(parameters);
  chosen.AddAll(filter);
  // f: a failed pass at the places chosen; n: the next there, chosen by
  // time and serial number.
  Conditions retried(parameters, "f.");
  // The failed pass f gets the place conditions alone, its successor n the time and serial number.
  // A failure before --since thus still makes the pass after it a retry. The join gives n the same
  // station, port, file digest and operation as f.
  retried.AddPlace(filter);
  retried.Add("f.result = 'failed'");
  retried.OfTable("n.");
  retried.AddTime(filter);
  retried.AddSerial(filter);
  // The median counts ranks from the first timed pass: with 5 passes, 4 of them timed, ranks 2 to
  // 5 become 1 to 4, and (4 + 1) / 2 = 2 and (4 + 2) / 2 = 3 pick the middle two. With 3 timed,
  // both give 2. With none timed, the last row is picked and the median is null.
  const std::string group = kGroup;
  // First attempts are what is left without retries: for failed, failed, success at one place on
  // one day, the last two are retries, so 3 - 2 = 1 first attempt and 1 - 1 = 0 passed, a yield of
  // 0. A failed pass can itself be a successor, so no pass follows two failures and is counted
  // twice. The LEFT JOINs keep groups without retries, whose nulls COALESCE turns into 0. The CASE
  // leaves the yield null where there is no first attempt to divide by, and the cast keeps the
  // fraction.
  const std::string sql =
      "WITH counts AS (SELECT " + group + ", COUNT(*) AS passes, COUNT(duration_ms) AS timed, "
      "SUM(CASE WHEN result = 'success' THEN 1 ELSE 0 END) AS succeeded, "
      "SUM(CASE WHEN result = 'failed' THEN 1 ELSE 0 END) AS failed, "
      "SUM(CASE WHEN result = 'interrupted' THEN 1 ELSE 0 END) AS interrupted, "
      "SUM(CASE WHEN result = 'started' THEN 1 ELSE 0 END) AS unfinished, "
      "MAX(duration_ms) AS worst_ms FROM passes" + chosen.Where() + " GROUP BY " + group + "), "
      // The median: in each group's durations (passes without one first),
      // the middle one, or the mean of the middle two.
      "ranked AS (SELECT " + group + ", duration_ms, ROW_NUMBER() OVER (PARTITION BY " + group +
      " ORDER BY duration_ms NULLS FIRST) AS rank_in_group FROM passes" + chosen.Where() + "), "
      "medians AS (SELECT r.day, r.file_sha256, r.station, r.port, r.operation, AVG(r.duration_ms) AS median_ms "
      "FROM ranked r JOIN counts c ON " + SameGroup("c", "r") +
      " WHERE r.rank_in_group - (c.passes - c.timed) IN ((c.timed + 1) / 2, (c.timed + 2) / 2) "
      "GROUP BY r.day, r.file_sha256, r.station, r.port, r.operation), "
      // The passes that are no first attempt: each is the next pass, of
      // those that succeeded or failed, after a failed one at its place.
      "retries AS (SELECT n.day, n.file_sha256, n.station, n.port, n.operation, COUNT(*) AS retried, "
      "SUM(CASE WHEN n.result = 'success' THEN 1 ELSE 0 END) AS retried_passed "
      "FROM passes f JOIN passes n ON n.id = (SELECT q.id FROM passes q WHERE q.station = f.station "
      "AND q.port = f.port AND q.file_sha256 = f.file_sha256 AND q.operation = f.operation "
      "AND q.result IN ('success', 'failed') AND (q.start_ms, q.id) > (f.start_ms, f.id) "
      "ORDER BY q.start_ms, q.id LIMIT 1)" + retried.Where() + " GROUP BY n.day, n.file_sha256, n.station, n.port, n.operation) "
      "SELECT c.day, c.file_sha256, c.station, c.port, c.operation, c.passes, c.succeeded, c.failed, "
      "c.interrupted, c.unfinished, c.succeeded + c.failed - COALESCE(r.retried, 0), "
      "c.succeeded - COALESCE(r.retried_passed, 0), "
      "CASE WHEN c.succeeded + c.failed - COALESCE(r.retried, 0) > 0 THEN "
      "CAST(c.succeeded - COALESCE(r.retried_passed, 0) AS DOUBLE PRECISION) / "
      "(c.succeeded + c.failed - COALESCE(r.retried, 0)) END, "
      "m.median_ms, c.worst_ms FROM counts c LEFT JOIN medians m ON " + SameGroup("m", "c") +
      " LEFT JOIN retries r ON " + SameGroup("r", "c") +
      " ORDER BY c.day, c.file_sha256, c.station, c.port, c.operation";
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
  conditions.AddAll(filter);
  // Passes without a serial state are left out, so a day and file that had no others get no row
  // instead of a row of zeros.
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

// Ordering by id as well settles the order of passes that started in the same millisecond.
HistoryResult<std::vector<PassRow>> QueryPasses(SqlDatabase& database, const HistoryFilter& filter) {
  std::vector<SqlValue> parameters;
  Conditions conditions(parameters);
  conditions.AddAll(filter);
  const std::string sql =
      "SELECT id, station, port, device, operation, file, file_sha256, processor, boot_version, pacing, day, "
      "started_at, start_ms, ended_at, end_ms, duration_ms, result, failed_step, failed_call, status, status_name, "
      "program_length, pages_written, pages_skipped, preverified, serial, serial_bytes, serial_state, "
      "serial_source, serial_index, serial_at, remark, box_caption, box_text, vintrax_version FROM passes" +
      conditions.Where() + " ORDER BY start_ms, id";
  auto ran = database.Run(sql, parameters);
  if (!ran.Ok()) return HistoryError{ran.Error()};
  std::vector<PassRow> rows;
  rows.reserve(ran.Value().rows.size());
  for (const SqlRow& row : ran.Value().rows) {
    // The 35 columns are read as 0 to 34, so one inserted in the middle shifts all that follow.
    // Text and Integer turn a null into an empty text or 0; TextOf and IntegerOf leave the field
    // without a value, so a null end time is not mistaken for time 0.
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
    pass.serialAt = IntegerOf(row[30]);
    pass.remark = TextOf(row[31]);
    pass.boxCaption = TextOf(row[32]);
    pass.boxText = TextOf(row[33]);
    pass.vintraxVersion = TextOf(row[34]);
    rows.push_back(std::move(pass));
  }
  return rows;
}

}  // namespace vintrax::history
