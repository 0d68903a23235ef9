#include "pass_summary.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

#include "console_text.h"

namespace vintrax::console {

namespace {

// The box as one line: "ERROR: An error occured! See the log for more information."
std::string BoxLine(const std::string& caption, const std::string& text) {
  std::string line = caption + ": ";
  bool space = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
      space = true;
      continue;
    }
    if (space && line.back() != ' ') line += ' ';
    space = false;
    line += c;
  }
  return line;
}

}  // namespace

void WriteSummary(std::ostream& out, const std::vector<PassRecord>& records) {
  struct Cells {
    std::string port, result, time, step, box;
  };
  std::vector<Cells> table = {{"Port", "Result", "Time", "Failed step", "Closing box"}};
  for (const PassRecord& record : records) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", record.Seconds());
    std::string box = record.boxShown ? BoxLine(record.boxCaption, record.boxText) : "-";
    if (!record.remark.empty()) box += " (" + record.remark + ")";
    table.push_back({record.port, ResultName(record.result), seconds,
                     record.failedStep ? EscapeControls(StepName(*record.failedStep)) : "-", EscapeControls(box)});
  }
  std::size_t widths[4] = {};
  for (const Cells& row : table) {
    widths[0] = std::max(widths[0], row.port.size());
    widths[1] = std::max(widths[1], row.result.size());
    widths[2] = std::max(widths[2], row.time.size());
    widths[3] = std::max(widths[3], row.step.size());
  }
  const auto pad = [](const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); };
  const auto padLeft = [](const std::string& text, std::size_t width) {
    return std::string(width - text.size(), ' ') + text;
  };
  out << "\nSummary:\n";
  for (const Cells& row : table) {
    out << "  " << pad(row.port, widths[0]) << "  " << pad(row.result, widths[1]) << "  " << padLeft(row.time, widths[2])
        << "  " << pad(row.step, widths[3]) << "  " << row.box << '\n';
  }
  std::string failed;
  std::string interrupted;
  for (const PassRecord& record : records) {
    std::string& list = record.result == PassResult::Interrupted ? interrupted : failed;
    if (record.result == PassResult::Success) continue;
    list += (list.empty() ? "" : ", ") + record.port;
  }
  if (failed.empty() && interrupted.empty()) {
    out << "All " << records.size() << " ports ended in the success box.\n";
  } else {
    if (!failed.empty()) out << "Failed: " << failed << '\n';
    if (!interrupted.empty()) out << "Interrupted: " << interrupted << '\n';
  }
  out.flush();
}

}  // namespace vintrax::console
