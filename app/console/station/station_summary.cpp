#include "station_summary.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

namespace vintrax::console {

namespace {

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// "3 min 20 s", "1 h 02 min", "14.4 s".
std::string Span(double seconds) {
  const long long whole = static_cast<long long>(seconds + 0.5);
  char text[48];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld h %02lld min", whole / 3600, whole / 60 % 60);
  } else if (whole >= 60) {
    std::snprintf(text, sizeof text, "%lld min %lld s", whole / 60, whole % 60);
  } else {
    return Seconds(seconds);
  }
  return text;
}

std::string Count(long long n) { return std::to_string(n); }

}  // namespace

double MedianSeconds(std::vector<double> seconds) {
  if (seconds.empty()) return 0;
  std::sort(seconds.begin(), seconds.end());
  const std::size_t middle = seconds.size() / 2;
  return seconds.size() % 2 == 1 ? seconds[middle] : (seconds[middle - 1] + seconds[middle]) / 2;
}

void WriteStationSummary(std::ostream& out, const StationResult& result) {
  std::vector<std::vector<std::string>> table = {{"Port", "Passes", "Passed", "Failed", "Stopped", "Median", "Worst"}};
  PortTally all;
  std::vector<double> allSeconds;
  const auto row = [](const std::string& label, const PortTally& tally, const std::vector<double>& seconds) {
    const bool any = !seconds.empty();
    return std::vector<std::string>{label,
                                    Count(tally.passes),
                                    Count(tally.successes),
                                    Count(tally.failures),
                                    Count(tally.interrupted),
                                    any ? Seconds(MedianSeconds(seconds)) : "-",
                                    any ? Seconds(*std::max_element(seconds.begin(), seconds.end())) : "-"};
  };
  for (const PortResults& port : result.ports) {
    table.push_back(row(port.label, port.tally, port.seconds));
    all.passes += port.tally.passes;
    all.successes += port.tally.successes;
    all.failures += port.tally.failures;
    all.interrupted += port.tally.interrupted;
    allSeconds.insert(allSeconds.end(), port.seconds.begin(), port.seconds.end());
  }
  if (result.ports.size() > 1) table.push_back(row("All", all, allSeconds));

  const double elapsed = std::chrono::duration<double>(result.end - result.start).count();
  out << "\nStation summary: " << all.passes << (all.passes == 1 ? " pass" : " passes") << " on " << result.ports.size()
      << (result.ports.size() == 1 ? " port" : " ports") << " in " << Span(elapsed);
  if (all.passes > 0 && elapsed > 0) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.0f", all.passes * 3600.0 / elapsed);
    out << " (" << rate << " an hour)";
  }
  out << "\n";
  std::vector<std::size_t> widths(table.front().size(), 0);
  for (const auto& cells : table) {
    for (std::size_t c = 0; c < cells.size(); ++c) widths[c] = std::max(widths[c], cells[c].size());
  }
  for (const auto& cells : table) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string pad(widths[c] - cells[c].size(), ' ');
      out << "  " << (c == 0 ? cells[c] + pad : pad + cells[c]);
    }
    out << '\n';
  }
  std::string failed;
  std::string stopped;
  for (const PortResults& port : result.ports) {
    if (port.tally.failures > 0) failed += (failed.empty() ? "" : ", ") + port.label + " (" + Count(port.tally.failures) + ")";
    if (port.tally.interrupted > 0) {
      stopped += (stopped.empty() ? "" : ", ") + port.label + " (" + Count(port.tally.interrupted) + ")";
    }
  }
  if (!failed.empty()) out << "Failed: " << failed << '\n';
  if (!stopped.empty()) out << "Stopped: " << stopped << '\n';
  if (failed.empty() && stopped.empty()) {
    out << (all.passes == 0 ? std::string("No board was programmed.")
                            : "Every pass passed (" + Count(all.passes) + ").")
        << '\n';
  }
  out.flush();
}

}  // namespace vintrax::console
