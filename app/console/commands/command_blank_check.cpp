// vintrax blank-check: whether every byte of the flash (or of --range)
// reads 0xFF; exit 0 when it does, 1 with how many pages hold data and the
// first address that does.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "boot_session.h"
#include "command_options.h"
#include "console_command.h"
#include "console_session.h"
#include "device_operation.h"
#include "flash_range.h"

namespace vintrax::console {

namespace {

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
  const std::optional<FlashRange> range = FlashRangeOf(range_, ProcessorCodeOf(ProcessorAsListed(o_.processor)), error);
  if (!range) {
    session.Fail("--range: " + error);
    return kExitUsage;
  }
  std::vector<std::string> childArguments;
  if (!range_.empty()) childArguments = {"--range", range_};
  const std::string named = AddressText(range->start) + "-" + AddressText(range->end);

  DeviceOperation check;
  check.operation = PassOperation::BlankCheck;
  check.successText = "Flash memory blank: " + named + " reads 0xFF.";
  check.work = [&](BootSession& boot) {
    boot.Begin(RunStep::BlankCheck, named + ", " + std::to_string(range->Pages()) + " pages");
    std::vector<std::uint8_t> page(kFlashPage);
    std::uint32_t withData = 0;
    std::optional<std::uint32_t> first;
    for (std::uint32_t n = range->FirstPage(); n <= range->LastPage(); ++n) {
      if (const int status = boot.ReadPage(n, page.data()); status != 0) {
        return WorkOutcome{status, "KVBOOT_Read", std::nullopt, {}};
      }
      const std::uint32_t from = std::max(n * kFlashPage, range->start) - n * kFlashPage;
      const std::uint32_t to = std::min(n * kFlashPage + kFlashPage - 1, range->end) - n * kFlashPage;
      const auto data = std::find_if(page.begin() + from, page.begin() + to + 1, [](std::uint8_t b) { return b != 0xFF; });
      if (data != page.begin() + to + 1) {
        ++withData;
        if (!first) first = static_cast<std::uint32_t>(n * kFlashPage + (data - page.begin()));
      }
      boot.Progress(static_cast<int>((n - range->FirstPage() + 1) * 100ull / range->Pages()));
    }
    if (withData == 0) {
      boot.Log("Every byte reads 0xFF.\r\n");
      return WorkOutcome{};
    }
    return WorkOutcome{0, {}, LibraryCall::Verify,
                       "not blank: " + std::to_string(withData) + " of " + std::to_string(range->Pages()) +
                           " pages of " + named + " hold data; the first byte that is not 0xFF is at " + AddressText(*first)};
  };
  return RunDeviceOperation(session, o_, check, childArguments);
}

}  // namespace

std::unique_ptr<ConsoleCommand> AddBlankCheckCommand(CLI::App& app) { return std::make_unique<BlankCheckCommand>(app); }

}  // namespace vintrax::console
