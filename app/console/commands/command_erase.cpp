// vintrax erase: the block holding each --block ADDR, or every block
// (--all), each with its ready wait and status check as a pass erases; then
// every erased block is read back, and one that holds data fails the
// command, named.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "command_options.h"
#include "console_command.h"
#include "console_session.h"
#include "device_operation.h"
#include "flash_range.h"
#include "quillon_session.h"

namespace vintrax::console {

namespace {

class EraseCommand final : public ConsoleCommand {
 public:
  explicit EraseCommand(CLI::App& app) {
    command_ = app.add_subcommand("erase", "Erase blocks of the device's flash (--block ADDR ..., or --all) and "
                                           "check that they read blank");
    AddDeviceOptions(*command_, o_, true);
    // Each --block takes one address, and TakeAll gathers the repeated ones into blocks_ instead
    // of refusing them.
    command_->add_option("--block", blocks_, "Erase the block holding ADDR (hexadecimal); more than once for more")
        ->type_name("ADDR")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command_->add_flag("--all", all_, "Erase every block of the flash");
  }
  bool Chosen() const override { return command_->parsed(); }
  int Run(ConsoleSession& session) override;

 private:
  CLI::App* command_ = nullptr;
  DeviceOptions o_;
  std::vector<std::string> blocks_;
  bool all_ = false;
};

int EraseCommand::Run(ConsoleSession& session) {
  // True when both or neither were given: with --all and a block both sides are true, with neither
  // both are false. Past this test exactly one of them holds, so only one of the loops below does
  // any work.
  if (all_ == !blocks_.empty()) {
    session.Fail(all_ ? "erase takes --all or --block, not both" : "erase needs --all or --block ADDR: which blocks?");
    return kExitUsage;
  }
  const int code = ProcessorCodeOf(ProcessorAsListed(o_.processor));
  const quillon::FlashLayout layout = quillon::LayoutOf(code);
  // One bit per block, by its index: blocks 0 and 3 give 0x0009. Sixteen bits hold the indexes 0
  // to 15.
  std::uint16_t chosen = 0;
  if (all_) {
    // Sets bits only for blocks that this processor's layout lists.
    for (const quillon::FlashBlock& block : layout.blocks) chosen = static_cast<std::uint16_t>(chosen | 1u << block.index);
  }
  for (const std::string& text : blocks_) {
    std::string error;
    // A single address is checked as a range that starts and ends there: "8000" becomes
    // "8000:8000".
    const std::optional<FlashRange> at = FlashRangeOf(text + ":" + text, code, error);
    if (!at) {
      session.Fail("--block " + text + ": not an address of the flash (" + error + ")");
      return kExitUsage;
    }
    // The result of BlockHolding() is used without a test, so this relies on FlashRangeOf() having
    // refused an address that no block holds. Two addresses in one block set the same bit, and the
    // block is chosen once.
    chosen = static_cast<std::uint16_t>(chosen | 1u << *layout.BlockHolding(at->start));
  }
  std::vector<std::string> childArguments;
  if (all_) childArguments.push_back("--all");
  // The addresses go on as typed, repeated ones included, and not as the mask.
  for (const std::string& text : blocks_) childArguments.insert(childArguments.end(), {"--block", text});

  DeviceOperation erase;
  erase.operation = PassOperation::Erase;
  erase.request.work = RunWork::Erase;
  erase.request.eraseBlocks = chosen;
  erase.request.successText =
      all_ ? "Flash memory erased: every block reads blank." : "Blocks erased: each reads blank.";
  return RunDeviceOperation(session, o_, erase, childArguments);
}

}  // namespace

std::unique_ptr<ConsoleCommand> AddEraseCommand(CLI::App& app) { return std::make_unique<EraseCommand>(app); }

}  // namespace vintrax::console
