// The commands of `vintrax`, one file each: every command registers its
// subcommand and options on the command line, and runs when the parsed
// line chose it. RunVintrax (console_app.cpp) only dispatches.
#pragma once

#include <memory>
#include <vector>

#include "programming_run.h"

namespace CLI {
class App;
}

namespace vintrax::console {

class ConsoleSession;

class ConsoleCommand {
 public:
  virtual ~ConsoleCommand() = default;
  // True when the parsed command line chose this command.
  virtual bool Chosen() const = 0;
  // Runs it; the exit code.
  virtual int Run(ConsoleSession& session) = 0;
};

// program (RunWork::Program) or verify (RunWork::Verify): command_pass.cpp.
std::unique_ptr<ConsoleCommand> AddPassCommand(CLI::App& app, RunWork work);
// info: command_info.cpp.
std::unique_ptr<ConsoleCommand> AddInfoCommand(CLI::App& app);
// ports: command_ports.cpp.
std::unique_ptr<ConsoleCommand> AddPortsCommand(CLI::App& app);
// param read and param write: command_param.cpp.
std::vector<std::unique_ptr<ConsoleCommand>> AddParamCommands(CLI::App& app);
// history: command_history.cpp.
std::unique_ptr<ConsoleCommand> AddHistoryCommand(CLI::App& app);
// station, and board-watch (its children): command_station.cpp.
std::unique_ptr<ConsoleCommand> AddStationCommand(CLI::App& app);
std::unique_ptr<ConsoleCommand> AddBoardWatchCommand(CLI::App& app);
// read, erase and blank-check: command_read.cpp, command_erase.cpp,
// command_blank_check.cpp.
std::unique_ptr<ConsoleCommand> AddReadCommand(CLI::App& app);
std::unique_ptr<ConsoleCommand> AddEraseCommand(CLI::App& app);
std::unique_ptr<ConsoleCommand> AddBlankCheckCommand(CLI::App& app);

}  // namespace vintrax::console
