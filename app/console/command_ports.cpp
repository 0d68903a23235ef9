// vintrax ports: the serial ports that can be opened now (ports.h).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "console_command.h"
#include "console_session.h"
#include "ports.h"

namespace vintrax::console {

namespace {

class PortsCommand final : public ConsoleCommand {
 public:
  explicit PortsCommand(CLI::App& app)
      : command_(app.add_subcommand("ports", "List the ports that can be opened now")) {}
  bool Chosen() const override { return command_->parsed(); }
  int Run(ConsoleSession& session) override;

 private:
  CLI::App* command_;
};

// Finding no port is an answer and not a failure, so the exit code is kExitSuccess either way.
int PortsCommand::Run(ConsoleSession& session) {
  std::ostream& out = session.Context().out;
  const std::vector<PortEntry> ports = OpenablePorts();
  if (ports.empty()) {
    out << "No serial port can be opened now.\n";
    return kExitSuccess;
  }
  out << "Serial ports that can be opened now:\n";
  for (const PortEntry& entry : ports) {
    // Number 0 marks an entry without a COM number, shown as "-"; number 3 shows as "COM3".
    std::string name = entry.number != 0 ? "COM" + std::to_string(entry.number) : "-";
    std::string where = entry.path;
    // The origin is added only when it says more than "default".
    if (!entry.origin.empty() && entry.origin != "default") where += " (" + entry.origin + ")";
    char line[512];
    // The widths pad and do not cut: a path longer than 40 characters is shown whole and pushes
    // the option's column to the right on that line.
    std::snprintf(line, sizeof line, "  %-7s %-40s %s\n", name.c_str(), where.c_str(), entry.option.c_str());
    out << line;
  }
  out << std::flush;
  return kExitSuccess;
}

}  // namespace

std::unique_ptr<ConsoleCommand> AddPortsCommand(CLI::App& app) { return std::make_unique<PortsCommand>(app); }

}  // namespace vintrax::console
