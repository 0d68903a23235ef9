// vintrax blank-check: whether every byte of the flash (or of --range)
// reads 0xFF; exit 0 when it does, 1 with how many pages hold data and the
// first address that does.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "command_options.h"
#include "console_command.h"
#include "console_session.h"
#include "device_operation.h"
#include "flash_range.h"

namespace vintrax::console {

namespace {

// Holds the parsed options and hands the check itself to RunDeviceOperation(); only the range is
// worked out here.
class BlankCheckCommand final : public ConsoleCommand {
 public:
  explicit BlankCheckCommand(CLI::App& app) {
    command_ = app.add_subcommand("blank-check", "Check that the device's flash (or --range) reads 0xFF everywhere");
    AddDeviceOptions(*command_, o_, true);
    command_->add_option("--range", range_, "Check only START:END (hexadecimal, END included); default: every block")
        ->type_name("START:END");
  }
  bool Chosen() const override { return command_->parsed(); }
  int Run(ConsoleSession& session) override;

 private:
  CLI::App* command_ = nullptr;
  DeviceOptions o_;
  std::string range_;
};

int BlankCheckCommand::Run(ConsoleSession& session) {
  std::string error;
  // The processor decides which addresses count as flash, so the range is resolved against it. An
  // empty range_ is passed on too and, as the option's help says, stands for every block.
  const std::optional<FlashRange> range = FlashRangeOf(range_, ProcessorCodeOf(ProcessorAsListed(o_.processor)), error);
  if (!range) {
    session.Fail("--range: " + error);
    return kExitUsage;
  }
  std::vector<std::string> childArguments;
  // Passed on as the user typed it, and only when given: without --range, the arguments name no
  // range and the default applies again.
  if (!range_.empty()) childArguments = {"--range", range_};
  const std::string named = AddressText(range->start) + "-" + AddressText(range->end);

  DeviceOperation check;
  check.operation = PassOperation::BlankCheck;
  check.request.work = RunWork::BlankCheck;
  // The span and the success text are built from the same resolved range, so the text names the
  // addresses that were checked even when the user gave none.
  check.request.span = FlashSpan{range->start, range->end};
  check.request.successText = "Flash memory blank: " + named + " reads 0xFF.";
  return RunDeviceOperation(session, o_, check, childArguments);
}

}  // namespace

std::unique_ptr<ConsoleCommand> AddBlankCheckCommand(CLI::App& app) { return std::make_unique<BlankCheckCommand>(app); }

}  // namespace vintrax::console
