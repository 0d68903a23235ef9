#include "history_report.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "address_text.h"
#include "json_text.h"
#include "serial_number.h"

namespace vintrax::history {

namespace {

// The digest as a table shows it: its first 12 digits.
constexpr std::size_t kShortDigest = 12;

// The precision is passed as an argument of the format, so Fixed(2.0 / 3.0, 4) gives "0.6667".
// Text longer than the buffer is cut by snprintf, not written past its end.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A share runs from 0 to 1: 7 of 8 first attempts is 0.875 and shows as "87.5 %". A missing share
// shows as "-", which keeps "no first attempts" apart from a yield of 0.0 %.
std::string Percent(const std::optional<double>& share) { return share ? Fixed(*share * 100.0, 1) + " %" : "-"; }
std::string SecondsText(const std::optional<double>& seconds) { return seconds ? Fixed(*seconds, 1) + " s" : "-"; }

// Columns of text, each as wide as its widest cell; numbers to the right.
class TextTable {
 public:
  // The headings become row 0, so they count towards the column widths like the cells below them.
  // The length of `right` sets the number of columns: Write indexes by cell position without a
  // check, so no row may have more cells than `right` has entries.
  TextTable(std::vector<std::string> headings, std::vector<bool> right)
      : right_(std::move(right)) {
    rows_.push_back(std::move(headings));
  }
  void Add(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  // Goes over the rows twice, first to find the widest cell of each column, then to pad and write.
  // Trailing spaces are dropped, so a short cell in a left-aligned last column leaves none at the
  // end of the line.
  void Write(std::ostream& out) const {
    std::vector<std::size_t> widths(right_.size(), 0);
    for (const auto& row : rows_) {
      for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
    }
    for (const auto& row : rows_) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) {
        // The subtraction is unsigned, but the first pass made the width at least that of this
        // cell, so it cannot wrap round.
        const std::string pad(widths[i] - Width(row[i]), ' ');
        if (i > 0) line += "  ";
        line += right_[i] ? pad + row[i] : row[i] + pad;
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out << line << '\n';
    }
  }

 private:
  // Characters, not bytes: UTF-8 continuation bytes take no column.
  static std::size_t Width(const std::string& text) {
    // "é" is stored as C3 A9: C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, so its width
    // is 1. A plain byte count would give 2 and shift the columns after it.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  }
  std::vector<bool> right_;
  std::vector<std::vector<std::string>> rows_;
};

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// a"b becomes "a""b". An empty text stays unquoted, so a missing value and an empty one look the
// same in the CSV.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

void WriteCsvLine(std::ostream& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) out << (i ? "," : "") << CsvField(fields[i]);
  out << "\n";
}

// Number and Real give an empty CSV field for a missing value, so that it cannot be read as a
// measured 0.
std::string Number(const std::optional<long long>& value) { return value ? std::to_string(*value) : std::string(); }
std::string Real(const std::optional<double>& value, int decimals) { return value ? Fixed(*value, decimals) : std::string(); }

// A JSON object written field by field.
class JsonObject {
 public:
  explicit JsonObject(const TextEscape& escape) : escape_(escape) {}
  JsonObject& Text(const char* name, const std::string& value) { return Raw(name, JsonString(escape_(value))); }
  JsonObject& Text(const char* name, const std::optional<std::string>& value) {
    return value ? Text(name, *value) : Raw(name, "null");
  }
  JsonObject& Integer(const char* name, const std::optional<long long>& value) {
    return Raw(name, value ? std::to_string(*value) : "null");
  }
  JsonObject& Decimal(const char* name, const std::optional<double>& value, int decimals) {
    return Raw(name, value ? Fixed(*value, decimals) : "null");
  }
  JsonObject& Raw(const char* name, const std::string& value) {
    text_ += (text_.empty() ? "{" : ", ") + JsonString(name) + ": " + value;
    return *this;
  }
  std::string Done() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  const TextEscape& escape_;
  std::string text_;
};

template <class Row, class ToJson>
void WriteJsonArray(std::ostream& out, const char* name, const std::vector<Row>& rows, ToJson toJson) {
  out << "  " << JsonString(name) << ": [";
  for (std::size_t i = 0; i < rows.size(); ++i) out << (i ? ",\n    " : "\n    ") << toJson(rows[i]);
  out << (rows.empty() ? "]" : "\n  ]");
}

// The order must match the cells in WriteSummaryCsv, since nothing ties a heading to its value but
// its position. The JSON report spells the same names again, so a renamed column has to change in
// both places.
const char* const kSummaryColumns[] = {"day", "file_sha256", "station", "port", "operation", "passes", "succeeded",
                                       "failed", "interrupted", "unfinished", "first_attempts",
                                       "first_attempts_passed", "first_pass_yield", "median_s", "worst_s"};

const char* const kSerialColumns[] = {"day", "file_sha256", "used", "returned", "void"};

const char* const kPassColumns[] = {
    "id", "station", "port", "device", "operation", "file", "file_sha256", "processor", "boot_version", "pacing",
    "day", "started_at", "ended_at", "duration_s", "result", "failed_step", "failed_call", "status", "status_name",
    "program_length", "pages_written", "pages_skipped", "preverified", "serial", "serial_bytes", "serial_state",
    "serial_source", "serial_index", "serial_at", "remark", "box_caption", "box_text", "vintrax_version"};

// 1234 ms becomes 1.234 s, and the exports print three decimals, so no millisecond is lost. A pass
// without a duration stays without one, not 0.
std::optional<double> DurationSeconds(const PassRow& row) {
  if (!row.durationMs) return std::nullopt;
  return static_cast<double>(*row.durationMs) / 1000.0;
}

std::optional<std::string> SerialBytesText(const PassRow& row) {
  if (!row.serialBytes) return std::nullopt;
  return HexDigits(*row.serialBytes);
}

// What a preverified pass's comparison found, as its record says it:
// "identical" or "differed" (the history keeps 1 or 0).
std::optional<std::string> PreverifiedText(const PassRow& row) {
  if (!row.preverified) return std::nullopt;
  return *row.preverified == 1 ? "identical" : "differed";
}

std::optional<std::string> SerialAtText(const PassRow& row) {
  if (!row.serialAt) return std::nullopt;
  return AddressText(static_cast<std::uint32_t>(*row.serialAt));
}

}  // namespace

void WriteSummaryTable(std::ostream& out, const std::vector<SummaryRow>& rows, const TextEscape& escape) {
  TextTable table({"Day", "File", "Station", "Port", "Operation", "Passes", "Success", "Failed", "Interrupted",
                   "Unfinished", "First-pass yield", "Median", "Worst"},
                  {false, false, false, false, false, true, true, true, true, true, true, true, true});
  for (const SummaryRow& row : rows) {
    // The digest is cut before it is escaped, so the cut cannot split an escape sequence. A digest
    // shorter than 12 digits is shown whole.
    table.Add({escape(row.day), escape(row.fileSha256.substr(0, kShortDigest)), escape(row.station), escape(row.port),
               escape(row.operation), std::to_string(row.passes), std::to_string(row.succeeded),
               std::to_string(row.failed), std::to_string(row.interrupted), std::to_string(row.unfinished),
               Percent(row.firstPassYield), SecondsText(row.medianSeconds), SecondsText(row.worstSeconds)});
  }
  table.Write(out);
}

void WriteSerialCountTable(std::ostream& out, const std::vector<SerialCountRow>& rows, const TextEscape& escape) {
  TextTable table({"Day", "File", "Used", "Returned", "Void"}, {false, false, true, true, true});
  for (const SerialCountRow& row : rows) {
    table.Add({escape(row.day), escape(row.fileSha256.substr(0, kShortDigest)), std::to_string(row.used),
               std::to_string(row.returned), std::to_string(row.voided)});
  }
  table.Write(out);
}

// A pass that has no failed step, duration or serial number shows "-" in that cell. The flags
// after the headings align only the id and the time to the right.
void WritePassTable(std::ostream& out, const std::vector<PassRow>& rows, const TextEscape& escape) {
  TextTable table({"Id", "Started (UTC)", "Station", "Port", "Operation", "File", "Result", "Failed step", "Time",
                   "Serial", "State"},
                  {true, false, false, false, false, false, false, false, true, false, false});
  for (const PassRow& row : rows) {
    table.Add({std::to_string(row.id), escape(row.startedAt), escape(row.station), escape(row.port),
               escape(row.operation), escape(row.file + " (" + row.fileSha256.substr(0, kShortDigest) + ")"),
               escape(row.result), escape(row.failedStep.value_or("-")), SecondsText(DurationSeconds(row)),
               escape(row.serial.value_or("-")), escape(row.serialState.value_or("-"))});
  }
  table.Write(out);
}

// Unlike the table, this carries the whole digest and the two first-attempt counts behind the
// yield. The yield is a share, not a percentage: 2 of 3 is written as 0.6667.
void WriteSummaryCsv(std::ostream& out, const std::vector<SummaryRow>& rows, const TextEscape& escape) {
  WriteCsvLine(out, std::vector<std::string>(std::begin(kSummaryColumns), std::end(kSummaryColumns)));
  for (const SummaryRow& row : rows) {
    WriteCsvLine(out, {escape(row.day), escape(row.fileSha256), escape(row.station), escape(row.port),
                       escape(row.operation), std::to_string(row.passes), std::to_string(row.succeeded),
                       std::to_string(row.failed), std::to_string(row.interrupted), std::to_string(row.unfinished),
                       std::to_string(row.firstAttempts), std::to_string(row.firstAttemptsPassed),
                       Real(row.firstPassYield, 4), Real(row.medianSeconds, 3), Real(row.worstSeconds, 3)});
  }
}

void WriteSerialCountCsv(std::ostream& out, const std::vector<SerialCountRow>& rows, const TextEscape& escape) {
  WriteCsvLine(out, std::vector<std::string>(std::begin(kSerialColumns), std::end(kSerialColumns)));
  for (const SerialCountRow& row : rows) {
    WriteCsvLine(out, {escape(row.day), escape(row.fileSha256), std::to_string(row.used), std::to_string(row.returned),
                       std::to_string(row.voided)});
  }
}

void WritePassCsv(std::ostream& out, const std::vector<PassRow>& rows, const TextEscape& escape) {
  WriteCsvLine(out, std::vector<std::string>(std::begin(kPassColumns), std::end(kPassColumns)));
  const auto text = [&escape](const std::optional<std::string>& value) { return value ? escape(*value) : ""; };
  for (const PassRow& row : rows) {
    WriteCsvLine(out, {std::to_string(row.id), escape(row.station), escape(row.port), escape(row.device),
                       escape(row.operation), escape(row.file), escape(row.fileSha256), escape(row.processor),
                       text(row.bootVersion), escape(row.pacing), escape(row.day), escape(row.startedAt),
                       text(row.endedAt), Real(DurationSeconds(row), 3), escape(row.result), text(row.failedStep),
                       text(row.failedCall), Number(row.status), text(row.statusName), Number(row.programLength),
                       Number(row.pagesWritten), Number(row.pagesSkipped), text(PreverifiedText(row)), text(row.serial),
                       SerialBytesText(row).value_or(""), text(row.serialState), text(row.serialSource),
                       Number(row.serialIndex), SerialAtText(row).value_or(""), text(row.remark),
                       text(row.boxCaption), text(row.boxText), text(row.vintraxVersion)});
  }
}

void WriteReportJson(std::ostream& out, const HistoryReport& report, const TextEscape& escape) {
  out << "{\n  \"history\": " << JsonString(escape(report.history));
  if (report.summary) {
    out << ",\n";
    WriteJsonArray(out, "summary", *report.summary, [&escape](const SummaryRow& row) {
      return JsonObject(escape)
          .Text("day", row.day)
          .Text("file_sha256", row.fileSha256)
          .Text("station", row.station)
          .Text("port", row.port)
          .Text("operation", row.operation)
          .Integer("passes", row.passes)
          .Integer("succeeded", row.succeeded)
          .Integer("failed", row.failed)
          .Integer("interrupted", row.interrupted)
          .Integer("unfinished", row.unfinished)
          .Integer("first_attempts", row.firstAttempts)
          .Integer("first_attempts_passed", row.firstAttemptsPassed)
          .Decimal("first_pass_yield", row.firstPassYield, 4)
          .Decimal("median_s", row.medianSeconds, 3)
          .Decimal("worst_s", row.worstSeconds, 3)
          .Done();
    });
  }
  if (report.serialCounts) {
    out << ",\n";
    WriteJsonArray(out, "serial_counts", *report.serialCounts, [&escape](const SerialCountRow& row) {
      return JsonObject(escape)
          .Text("day", row.day)
          .Text("file_sha256", row.fileSha256)
          .Integer("used", row.used)
          .Integer("returned", row.returned)
          .Integer("void", row.voided)
          .Done();
    });
  }
  if (report.passes) {
    out << ",\n";
    WriteJsonArray(out, "passes", *report.passes, [&escape](const PassRow& row) {
      return JsonObject(escape)
          .Integer("id", row.id)
          .Text("station", row.station)
          .Text("port", row.port)
          .Text("device", row.device)
          .Text("operation", row.operation)
          .Text("file", row.file)
          .Text("file_sha256", row.fileSha256)
          .Text("processor", row.processor)
          .Text("boot_version", row.bootVersion)
          .Text("pacing", row.pacing)
          .Text("day", row.day)
          .Text("started_at", row.startedAt)
          .Text("ended_at", row.endedAt)
          .Decimal("duration_s", DurationSeconds(row), 3)
          .Text("result", row.result)
          .Text("failed_step", row.failedStep)
          .Text("failed_call", row.failedCall)
          .Integer("status", row.status)
          .Text("status_name", row.statusName)
          .Integer("program_length", row.programLength)
          .Integer("pages_written", row.pagesWritten)
          .Integer("pages_skipped", row.pagesSkipped)
          .Text("preverified", PreverifiedText(row))
          .Text("serial", row.serial)
          .Text("serial_bytes", SerialBytesText(row))
          .Text("serial_state", row.serialState)
          .Text("serial_source", row.serialSource)
          .Integer("serial_index", row.serialIndex)
          .Text("serial_at", SerialAtText(row))
          .Text("remark", row.remark)
          .Text("box_caption", row.boxCaption)
          .Text("box_text", row.boxText)
          .Text("vintrax_version", row.vintraxVersion)
          .Done();
    });
  }
  out << "\n}\n";
}

}  // namespace vintrax::history
