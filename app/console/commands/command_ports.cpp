// vintrax ports: the serial ports that can be opened now (ports.h).
#include <CLI/CLI.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "console_command.h"
#include "console_session.h"
#include "console_text.h"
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

int PortsCommand::Run(ConsoleSession& session) {
  std::ostream& out = session.Context().out;
  const std::vector<PortEntry> ports = OpenablePorts();
  if (ports.empty()) {
    out << "No serial port can be opened now.\n";
    return kExitSuccess;
  }
  out << "Serial ports that can be opened now:\n";
  // Paths come from the environment and the file system: their control
  // characters are shown as \xHH, and each entry is one whole line however
  // long it is.
  const auto padded = [](std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
  };
  for (const PortEntry& entry : ports) {
    const std::string name = entry.number != 0 ? PortLabel(entry.number) : "-";
    std::string where = EscapeControls(entry.path);
    if (!entry.origin.empty() && entry.origin != "default") where += " (" + EscapeControls(entry.origin) + ")";
    out << "  " << padded(name, 7) << ' ' << padded(where, 40) << ' ' << EscapeControls(entry.option) << '\n';
  }
  out << std::flush;
  return kExitSuccess;
}

}  // namespace

std::unique_ptr<ConsoleCommand> AddPortsCommand(CLI::App& app) { return std::make_unique<PortsCommand>(app); }

}  // namespace vintrax::console
