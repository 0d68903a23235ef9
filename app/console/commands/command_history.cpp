// vintrax history [FILE|postgresql://...]: what the pass history holds, as a
// summary by day, file digest and port with the serial numbers' counts, or
// as the passes themselves; for people or as CSV or JSON (history_report.h).
// The history is a feature of the POSIX builds; on Windows the command says so.
#include <CLI/CLI.hpp>

#include <cctype>
#include <ostream>
#include <string>

#include "console_command.h"
#include "console_session.h"
#include "console_text.h"

#ifdef VINTRAX_HISTORY
#include "history_report.h"
#include "history_target.h"
#include "pass_history.h"
#endif

namespace vintrax::console {

namespace {

// Two definitions of Run() follow, and VINTRAX_HISTORY decides which one is built. The options are
// the same in both, so the command line parses alike and only the outcome differs.
class HistoryCommand final : public ConsoleCommand {
 public:
  explicit HistoryCommand(CLI::App& app)
      : command_(app.add_subcommand("history", "Show the pass history: a summary by day, file and port, or the passes")) {
    command_->add_option("HISTORY", target_,
                         "The history: a SQLite file or a postgresql:// URI (default: the setting VINTRAX_HISTORY)");
    command_->add_option("--since", since_, "Passes from this day (2024-05-17) or time (2024-05-17T08:00[Z]) on");
    command_->add_option("--port", port_, "Passes on this port (3, COM3 or the device path)");
    command_->add_option("--station", station_, "Passes of this station");
    command_->add_option("--sha256", sha256_, "Passes of the file with this SHA-256 (or its first digits)");
    command_->add_option("--serial", serial_, "The passes that took this serial number (its text, number or bytes)");
    auto* passes = command_->add_flag("--passes", passes_, "List the passes instead of the summary");
    auto* serials = command_->add_flag("--serial-counts", serialCounts_,
                                       "Only the serial numbers used, returned and void per day and file");
    // CLI11 refuses the two together, so Run() need not choose between them; the same holds for
    // --csv and --json.
    passes->excludes(serials);
    auto* csv = command_->add_flag("--csv", csv_, "Write CSV to standard output");
    auto* json = command_->add_flag("--json", json_, "Write JSON to standard output");
    csv->excludes(json);
  }
  bool Chosen() const override { return command_->parsed(); }
  int Run(ConsoleSession& session) override;

 private:
  CLI::App* command_;
  std::string target_;
  std::string since_;
  std::string port_;
  std::string station_;
  std::string sha256_;
  std::string serial_;
  bool passes_ = false;
  bool serialCounts_ = false;
  bool csv_ = false;
  bool json_ = false;
};

#ifdef VINTRAX_HISTORY

using namespace vintrax::history;

// Gives the report writers a plain function of one argument to call on text, and serves the error
// messages below as well.
std::string Escape(std::string_view text) { return EscapeControls(text); }

// A port number alone names COMn, as --port does elsewhere.
std::string PortAsStored(const std::string& port) {
  // An empty text counts as no number. "3" becomes "COM3", while "COM3" and a device path come
  // back unchanged.
  bool digits = !port.empty();
  // The cast matters where char is signed: std::isdigit is undefined for a negative value other
  // than EOF.
  for (char c : port) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  return digits ? "COM" + port : port;
}

// Builds the filter, reads the history into a HistoryReport, then writes it. The parts of the
// report that stay unset tell the writing half which view was asked for. Mistakes in the arguments
// found before the history is opened end with kExitUsage, failures from there on with kExitFailed.
int HistoryCommand::Run(ConsoleSession& session) {
  std::string target = target_;
  // The argument on the command line wins; the environment is asked only when there is none.
  if (target.empty()) target = HistoryFromEnvironment().value_or("");
  if (target.empty()) {
    session.Fail("history: name the history (a file or a postgresql:// URI), or set VINTRAX_HISTORY");
    return kExitUsage;
  }
  HistoryFilter filter;
  if (!since_.empty()) {
    auto applied = ApplySince(since_, filter);
    if (!applied.Ok()) {
      session.Fail("history: " + Escape(applied.Error()));
      return kExitUsage;
    }
  }
  if (!sha256_.empty()) {
    auto applied = ApplySha256(sha256_, filter);
    if (!applied.Ok()) {
      session.Fail("history: " + Escape(applied.Error()));
      return kExitUsage;
    }
  }
  if (!port_.empty()) filter.port = PortAsStored(port_);
  if (!station_.empty()) filter.station = station_;
  if (!serial_.empty()) filter.serial = ParseSerialQuery(serial_);
  // Only chooses the words for an empty result: "No pass matches." or "It holds no pass yet."
  const bool filtered = !since_.empty() || !sha256_.empty() || !port_.empty() || !station_.empty() || !serial_.empty();

  auto opened = OpenPassHistory(target, HistoryAccess::Read);
  if (!opened.Ok()) {
    session.Fail(Escape(opened.Error()));
    return kExitFailed;
  }
  // Refers into `opened`, which must therefore stay alive as long as the history is used.
  PassHistory& history = *opened.Value();
  HistoryReport report;
  report.history = history.Shown();
  // --serial asks for passes by itself, so it lists them without --passes, and even together with
  // --serial-counts.
  if (passes_ || !serial_.empty()) {
    auto rows = history.Passes(filter);
    if (!rows.Ok()) {
      session.Fail(Escape(rows.Error()));
      return kExitFailed;
    }
    report.passes = std::move(rows.Value());
  } else {
    // With --serial-counts the summary stays unset, not empty; the output below tells the two
    // apart.
    if (!serialCounts_) {
      auto rows = history.Summary(filter);
      if (!rows.Ok()) {
        session.Fail(Escape(rows.Error()));
        return kExitFailed;
      }
      report.summary = std::move(rows.Value());
    }
    auto counts = history.SerialCounts(filter);
    if (!counts.Ok()) {
      session.Fail(Escape(counts.Error()));
      return kExitFailed;
    }
    report.serialCounts = std::move(counts.Value());
  }

  std::ostream& out = session.Context().out;
  // JSON gets the whole report. CSV below holds one table, so the serial counts that were read
  // beside a summary are left out there; --serial-counts writes them alone.
  if (json_) {
    WriteReportJson(out, report, Escape);
  } else if (csv_) {
    if (report.passes) {
      WritePassCsv(out, *report.passes, Escape);
    } else if (report.summary) {
      WriteSummaryCsv(out, *report.summary, Escape);
    } else {
      WriteSerialCountCsv(out, *report.serialCounts, Escape);
    }
  } else {
    out << "Pass history " << Escape(report.history) << "\n";
    // Whether anything was found is judged by the main table: the passes, else the summary, else
    // the counts. The sentence for an empty result appears only in this form, so CSV and JSON
    // output stays free of it.
    const bool none = report.passes ? report.passes->empty()
                                    : (report.summary ? report.summary->empty() : report.serialCounts->empty());
    if (none) {
      out << (filtered ? "No pass matches." : "It holds no pass yet.") << "\n";
    } else if (report.passes) {
      WritePassTable(out, *report.passes, Escape);
    } else {
      if (report.summary) WriteSummaryTable(out, *report.summary, Escape);
      if (!report.serialCounts->empty()) {
        // The heading separates the counts from the summary above them; alone they need none.
        if (report.summary) out << "\nSerial numbers:\n";
        WriteSerialCountTable(out, *report.serialCounts, Escape);
      }
    }
  }
  // A full disk or a closed pipe may show only when the buffer is written, so the flush must come
  // before the test of the stream.
  out << std::flush;
  if (!out) {
    session.Fail("history: the output could not be written");
    return kExitFailed;
  }
  return kExitSuccess;
}

#else

// Opens nothing and looks at none of the options: every call ends here with the reason and
// kExitUsage.
int HistoryCommand::Run(ConsoleSession& session) {
  session.Fail("history: the pass history is not part of this build (it needs SQLite and libpq, which the "
               "Windows builds lack)");
  return kExitUsage;
}

#endif

}  // namespace

// The options are bound to members of this object, so the caller must keep it until the command
// line has been parsed and Run() is done.
std::unique_ptr<ConsoleCommand> AddHistoryCommand(CLI::App& app) { return std::make_unique<HistoryCommand>(app); }

}  // namespace vintrax::console
