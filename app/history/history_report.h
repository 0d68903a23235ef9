// The history's query results as `vintrax history` shows them: aligned
// tables for people, CSV (quoted as RFC 4180 says, a header line first,
// lines ending in a line feed) and JSON for programs. Every text from the
// database goes through `escape` first (the console passes its
// EscapeControls), so that nothing stored can move a terminal's cursor or
// break a line of the export.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history_queries.h"

namespace vintrax::history {

using TextEscape = std::function<std::string(std::string_view)>;

// What one `vintrax history` shows: the summary and the serial counts, or
// the passes.
struct HistoryReport {
  std::string history;  // as it may be shown
  std::optional<std::vector<SummaryRow>> summary;
  std::optional<std::vector<SerialCountRow>> serialCounts;
  std::optional<std::vector<PassRow>> passes;
};

void WriteSummaryTable(std::ostream& out, const std::vector<SummaryRow>& rows, const TextEscape& escape);
void WriteSerialCountTable(std::ostream& out, const std::vector<SerialCountRow>& rows, const TextEscape& escape);
void WritePassTable(std::ostream& out, const std::vector<PassRow>& rows, const TextEscape& escape);

void WriteSummaryCsv(std::ostream& out, const std::vector<SummaryRow>& rows, const TextEscape& escape);
void WriteSerialCountCsv(std::ostream& out, const std::vector<SerialCountRow>& rows, const TextEscape& escape);
void WritePassCsv(std::ostream& out, const std::vector<PassRow>& rows, const TextEscape& escape);

// One JSON object with "history" and each part the report holds:
// "summary", "serial_counts", "passes" (arrays of objects).
void WriteReportJson(std::ostream& out, const HistoryReport& report, const TextEscape& escape);

}  // namespace vintrax::history
