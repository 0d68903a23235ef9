// vintrax info: how the library's loader takes a firmware file, without a
// device (image_info.h).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <ostream>
#include <string>

#include "command_options.h"
#include "console_command.h"
#include "console_session.h"
#include "console_text.h"
#include "device_library.h"
#include "firmware_check.h"
#include "image_info.h"
#include "loaded_firmware.h"

namespace vintrax::console {

namespace {

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

class InfoCommand final : public ConsoleCommand {
 public:
  explicit InfoCommand(CLI::App& app)
      : command_(app.add_subcommand("info", "Load FILE as the library does, without a device, and show its ranges")) {
    AddFileOption(*command_, file_, "Firmware file (Motorola S-records or Intel HEX)");
    AddProcessorOption(*command_, processor_);
    AddFormatOption(*command_, format_);
  }
  bool Chosen() const override { return command_->parsed(); }
  int Run(ConsoleSession& session) override;

 private:
  CLI::App* command_;
  std::string file_;
  std::string processor_ = "M16P";
  std::string format_ = "auto";
};

int InfoCommand::Run(ConsoleSession& session) {
  const std::string processor = ProcessorAsListed(processor_);
  const std::string& file = file_;
  const int code = ProcessorCodeOf(processor);
  const LoadedFirmware firmware = ReadFirmware(file, code, format_);
  const FirmwareCheck& check = firmware.check;
  const char* formatName = FormatName(check.format);
  const ImageInfo& info = check.info;
  if (!check.Passed()) {
    session.Fail(RefusalHeadline(check));
    session.Fail(RefusalReason(check));
    return kExitFailed;
  }
  std::string blocks;
  for (int block = 0; block < 16; ++block) {
    if ((info.blockMask >> block & 1) != 0) blocks += (blocks.empty() ? "" : ", ") + std::to_string(block);
  }
  char range[64];
  std::snprintf(range, sizeof range, "0x%06lX to 0x%06lX", static_cast<unsigned long>(FlashBase(code)),
                static_cast<unsigned long>(FlashTop(code)));
  session.Context().out << "File:           " << EscapeControls(file) << " (" << formatName << ")\n"
         << "Processor:      " << processor << ", the " << ProcessorName(code) << ", flash " << range << "\n"
         << "Ranges, as the library lists them (start, end, hexadecimal):\n"
         << info.listing
         << "Program length: " << info.programLength << " bytes in " << info.rangeCount << " range"
         << (info.rangeCount == 1 ? "" : "s") << ", " << info.pagesWithData << " page"
         << (info.pagesWithData == 1 ? "" : "s") << " of 256 bytes to write\n"
         << "Block mask:     " << Hex4(info.blockMask) << " (blocks to erase: " << (blocks.empty() ? "none" : blocks)
         << "; block 0 is the top of the flash)\n"
         << "Estimates:      write " << WriteStepSeconds(info.programLength) << " s, verify "
         << VerifyStepSeconds(info.programLength) << " s\n"
         << std::flush;
  return kExitSuccess;
}

}  // namespace

std::unique_ptr<ConsoleCommand> AddInfoCommand(CLI::App& app) { return std::make_unique<InfoCommand>(app); }

}  // namespace vintrax::console
