#include "command_options.h"

#include <CLI/CLI.hpp>

#include <iterator>

#include "file_digest.h"
#include "programming_run.h"

namespace vintrax::console {

namespace {

std::vector<std::string> ProcessorNames() {
  std::vector<std::string> names;
  for (const ProcessorEntry& entry : kProcessorTable) names.emplace_back(entry.name);
  return names;
}

}  // namespace

// The dialog's lists, by their entries.
int ProcessorIndexOf(const std::string& name) {
  for (std::size_t i = 0; i < std::size(kProcessorTable); ++i) {
    if (name == kProcessorTable[i].name) return static_cast<int>(i);
  }
  return -1;
}

int BaudIndexOf(const std::string& name) {
  for (std::size_t i = 0; i < std::size(kBaudTable); ++i) {
    if (name == kBaudTable[i].name) return static_cast<int>(i);
  }
  return name == "auto" ? 0 : -1;
}


int ProcessorCodeOf(const std::string& name) { return kProcessorTable[ProcessorIndexOf(name)].processorCode; }

int BaudRateOf(const std::string& name) { return kBaudTable[BaudIndexOf(name)].baudRate; }

void AddFileOption(CLI::App& command, std::string& file, const char* description) {
  command.add_option("FILE", file, description)->required();
}

void AddFirmwareOption(CLI::App& command, std::string& file) {
  command.add_option("FILE", file, "Firmware file (Motorola S-records or Intel HEX)")
      ->required()
      ->check(CLI::ExistingFile);
}

void AddPortOption(CLI::App& command, std::string& port) {
  command.add_option("--port", port, "Port number (5), COMn, or on Linux a device path (/dev/ttyUSB0)")
      ->required();
}

void AddPortsOption(CLI::App& command, std::vector<std::string>& ports) {
  command
      .add_option("--port", ports,
                  "Port number (5), COMn, or on Linux a device path (/dev/ttyUSB0); more than once for several "
                  "devices at the same time")
      ->required()
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void AddTraceOption(CLI::App& command, std::string& trace) {
  command
      .add_option("--trace", trace,
                  "Have the library write a trace of the serial line to FILE: every byte each way with its time, "
                  "the speed and the library call, the ID code masked (with several ports FILE is a folder that "
                  "exists, and each port gets a file inside it: COM3.txt, ...)")
      ->type_name("FILE");
}

void AddBaudOption(CLI::App& command, std::string& baud) {
  command.add_option("--baud", baud, "Line speed: auto (the library chooses), 38400 or 115200")
      ->check(CLI::IsMember({"auto", "38400", "115200"}))
      ->capture_default_str();
}

void AddProcessorOption(CLI::App& command, std::string& processor) {
  command.add_option("--processor", processor, "Processor: M32C83_5, M16P (M16C/62P) or M32C87")
      ->check(CLI::IsMember(ProcessorNames(), CLI::ignore_case))
      ->capture_default_str();
}

void AddBootModeOption(CLI::App& command, bool& bootMode) {
  command.add_flag("--boot-mode", bootMode, "The device already runs its boot loader: skip its application");
}

void AddFormatOption(CLI::App& command, std::string& format) {
  command
      .add_option("--format", format,
                  "File format: srec (Motorola S-records), ihex (Intel HEX), or auto (by the first line that "
                  "is not blank: S and a digit, or ':')")
      ->check(CLI::IsMember({"auto", "srec", "ihex"}))
      ->capture_default_str();
}

void AddExpectSha256Option(CLI::App& command, std::string& digest) {
  command
      .add_option("--expect-sha256", digest,
                  "The SHA-256 that FILE must have (64 hexadecimal digits): a file with another digest is refused "
                  "before any device is touched, and each pass's load is held to it")
      ->type_name("HEX")
      ->transform(CLI::Validator(
          [](std::string& text) {
            const std::optional<std::string> digest = DigestOption(text);
            if (!digest) return std::string("give the SHA-256 as 64 hexadecimal digits");
            text = *digest;
            return std::string();
          },
          "SHA-256", "SHA-256"));
}

void AddHistoryOption(CLI::App& command, std::string& history) {
  command
      .add_option("--history", history,
                  "Record every pass in the pass history: a SQLite file (made when missing) or a postgresql:// URI "
                  "(default: the setting VINTRAX_HISTORY)")
      ->type_name("FILE|URI");
}

void AddStationOption(CLI::App& command, std::string& station) {
  command.add_option("--station", station, "The station's name in the pass history (default: the host name)")
      ->type_name("NAME");
}

std::string ProcessorAsListed(const std::string& processor) {
  for (const ProcessorEntry& entry : kProcessorTable) {
    if (CLI::detail::to_lower(processor) == CLI::detail::to_lower(entry.name)) return entry.name;
  }
  return processor;
}

}  // namespace vintrax::console
