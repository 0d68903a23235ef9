// vintrax erase: the block holding each --block ADDR, or every block
// (--all), each with its ready wait and status check as a pass erases; then
// every erased block is read back, and one that holds data fails the
// command, named.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "Quillon.h"
#include "boot_session.h"
#include "command_options.h"
#include "console_command.h"
#include "console_session.h"
#include "device_operation.h"
#include "flash_range.h"
#include "processor_table.h"

namespace vintrax::console {

namespace {

// Block `index` of `p`: its first and last address.
FlashRange BlockRange(const quillon::ProcessorDefinition& p, unsigned index) {
  const std::uint32_t last = index == 0 ? quillon::FlashTop(p) : p.blockTable[index - 1] - 1;
  return {p.blockTable[index], last};
}

class EraseCommand final : public ConsoleCommand {
 public:
  explicit EraseCommand(CLI::App& app) {
    command_ = app.add_subcommand("erase", "Erase blocks of the device's flash (--block ADDR ..., or --all) and "
                                           "check that they read blank");
    AddDeviceOptions(*command_, o_, true);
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
  if (all_ == !blocks_.empty()) {
    session.Fail(all_ ? "erase takes --all or --block, not both" : "erase needs --all or --block ADDR: which blocks?");
    return kExitUsage;
  }
  const int code = ProcessorCodeOf(ProcessorAsListed(o_.processor));
  const quillon::ProcessorDefinition& p = *quillon::FindProcessor(code);
  std::set<unsigned> chosen;
  if (all_) {
    for (unsigned i = 0; i <= p.blockCount; ++i) chosen.insert(i);
  }
  for (const std::string& text : blocks_) {
    std::string error;
    const std::optional<FlashRange> at = FlashRangeOf(text + ":" + text, code, error);
    if (!at) {
      session.Fail("--block " + text + ": not an address of the flash (" + error + ")");
      return kExitUsage;
    }
    chosen.insert(*quillon::BlockOf(p, at->start));
  }
  std::vector<std::string> childArguments;
  if (all_) childArguments.push_back("--all");
  for (const std::string& text : blocks_) childArguments.insert(childArguments.end(), {"--block", text});

  DeviceOperation erase;
  erase.operation = PassOperation::Erase;
  erase.successText = all_ ? "Flash memory erased: every block reads blank." : "Blocks erased: each reads blank.";
  erase.work = [&](BootSession& boot) {
    std::string names;
    for (const unsigned i : chosen) names += (names.empty() ? "" : ", ") + std::to_string(i);
    boot.Begin(RunStep::EraseFlash, "block" + std::string(chosen.size() > 1 ? "s " : " ") + names);
    int done = 0;
    for (const unsigned i : chosen) {
      const FlashRange block = BlockRange(p, i);
      if (const int status = boot.EraseBlockAt(block.start); status != 0) {
        return WorkOutcome{status, "KVBOOT_Erase", LibraryCall::Erase,
                           status == ERR_ERASE ? "block " + std::to_string(i) + " (" + AddressText(block.start) + "-" +
                                                     AddressText(block.end) + ") could not be erased"
                                               : std::string()};
      }
      boot.Log("Block " + std::to_string(i) + " (" + AddressText(block.start) + "-" + AddressText(block.end) + ") erased.\r\n");
      boot.Progress(++done * 50 / static_cast<int>(chosen.size()));
    }
    // What the device said it erased must read blank.
    boot.Begin(RunStep::CheckErased);
    std::uint32_t pages = 0, total = 0;
    for (const unsigned i : chosen) total += BlockRange(p, i).Pages();
    std::vector<std::uint8_t> page(kFlashPage);
    for (const unsigned i : chosen) {
      const FlashRange block = BlockRange(p, i);
      for (std::uint32_t n = block.FirstPage(); n <= block.LastPage(); ++n) {
        if (const int status = boot.ReadPage(n, page.data()); status != 0) {
          return WorkOutcome{status, "KVBOOT_Read", std::nullopt, {}};
        }
        const auto data = std::find_if(page.begin(), page.end(), [](std::uint8_t b) { return b != 0xFF; });
        if (data != page.end()) {
          const auto address = static_cast<std::uint32_t>(n * kFlashPage + (data - page.begin()));
          return WorkOutcome{0, {}, LibraryCall::Erase,
                             "block " + std::to_string(i) + " (" + AddressText(block.start) + "-" + AddressText(block.end) +
                                 ") holds data after the device said it erased it (first at " + AddressText(address) + ")"};
        }
        boot.Progress(50 + static_cast<int>(++pages * 50ull / total));
      }
    }
    boot.Log("Every erased block reads blank.\r\n");
    return WorkOutcome{};
  };
  return RunDeviceOperation(session, o_, erase, childArguments);
}

}  // namespace

std::unique_ptr<ConsoleCommand> AddEraseCommand(CLI::App& app) { return std::make_unique<EraseCommand>(app); }

}  // namespace vintrax::console
