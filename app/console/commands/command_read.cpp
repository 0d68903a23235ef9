// vintrax read: the device's flash (a range of it, or every block) into a
// file, which takes the place of FILE only once the last page was read and
// the device reset.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <vector>

#include "Quillon.h"
#include "command_options.h"
#include "console_command.h"
#include "console_session.h"
#include "device_operation.h"
#include "files.h"
#include "flash_range.h"
#include "image_writer.h"

namespace vintrax::console {

namespace {

class ReadCommand final : public ConsoleCommand {
 public:
  explicit ReadCommand(CLI::App& app) {
    command_ = app.add_subcommand("read", "Read the device's flash (every block, or --range) into FILE");
    command_->add_option("--out", out_, "The file to write: S-records (.mot .srec .s28), Intel HEX (.hex .ihex) "
                                        "or raw (.bin), by --format or else by its extension")
        ->required()
        ->type_name("FILE");
    AddDeviceOptions(*command_, o_, false);
    command_->add_option("--range", range_, "Read only START:END (hexadecimal, END included); default: every block")
        ->type_name("START:END");
    command_->add_option("--format", format_, "srec, ihex or bin (default: by the extension of FILE)")
        ->check(CLI::IsMember({"srec", "ihex", "bin"}));
    command_->add_flag("--keep-blank", keepBlank_,
                       "Keep the pages that hold only 0xFF in S-records and Intel HEX (raw files always hold them)");
  }
  bool Chosen() const override { return command_->parsed(); }
  int Run(ConsoleSession& session) override;

 private:
  CLI::App* command_ = nullptr;
  DeviceOptions o_;
  std::string out_;
  std::string range_;
  std::string format_;
  bool keepBlank_ = false;
};

int ReadCommand::Run(ConsoleSession& session) {
  const std::optional<OutputFormat> format = OutputFormatFor(format_, out_);
  if (!format) {
    session.Fail("--out " + out_ + ": its extension names no format (.mot .srec .s28 .hex .ihex .bin); give --format");
    return kExitUsage;
  }
  std::string error;
  const std::optional<FlashRange> range = FlashRangeOf(range_, ProcessorCodeOf(ProcessorAsListed(o_.processor)), error);
  if (!range) {
    session.Fail("--range: " + error);
    return kExitUsage;
  }
  // The file is readied before any device is touched; what is read goes
  // into it under a temporary name beside it.
  std::vector<FileClaim> claims;
  if (!o_.json.empty() && o_.json != "-") claims.push_back({o_.json, "where --json writes the record"});
  if (!o_.trace.empty()) claims.push_back({o_.trace, "where --trace writes the trace"});
  std::unique_ptr<ReplacedFile> file = ReplacedFile::Open(out_, claims, ReplacedFile::Streams::Refused, error);
  if (!file) {
    session.Fail("--out: " + error);
    return kExitUsage;
  }

  std::vector<std::uint8_t> bytes(range->Size(), 0xFF);
  DeviceOperation read;
  read.operation = PassOperation::Read;
  read.file = out_;
  read.claims = {{out_, "where read writes the flash"}};
  read.request.work = RunWork::Read;
  read.request.span = FlashSpan{range->start, range->end};
  read.request.readInto = bytes;
  read.request.successText = "Flash memory read into " + out_ + ".";
  read.finish = [&] {
    std::string why;
    if (file->Commit(ImageFileText(*format, range->start, bytes, keepBlank_), why)) return std::string();
    return "--out: " + why + "; nothing was written";
  };
  return RunDeviceOperation(session, o_, read, {});
}

}  // namespace

std::unique_ptr<ConsoleCommand> AddReadCommand(CLI::App& app) { return std::make_unique<ReadCommand>(app); }

}  // namespace vintrax::console
