// The options that several `vintrax` commands share, declared once: the
// firmware file, --port, --processor, --baud, --boot-mode, --trace, --format,
// --expect-sha256, --history, --station, and the dialog's lists by their
// entries.
#pragma once

#include <string>
#include <vector>

#include "image_info.h"

namespace CLI {
class App;
}

namespace vintrax::console {

// The index of a processor or baud entry of the dialog's lists, or -1.
int ProcessorIndexOf(const std::string& name);
int BaudIndexOf(const std::string& name);
// The processor code and the baud rate of an entry that the option's check
// has let through.
int ProcessorCodeOf(const std::string& name);
int BaudRateOf(const std::string& name);

void AddFileOption(CLI::App& command, std::string& file, const char* description);
void AddFirmwareOption(CLI::App& command, std::string& file);  // FILE, an existing firmware file
// --port once (param) or once or more (program, verify).
void AddPortOption(CLI::App& command, std::string& port);
void AddPortsOption(CLI::App& command, std::vector<std::string>& ports);
void AddProcessorOption(CLI::App& command, std::string& processor);
void AddBaudOption(CLI::App& command, std::string& baud);
void AddBootModeOption(CLI::App& command, bool& bootMode);
void AddTraceOption(CLI::App& command, std::string& trace);
void AddFormatOption(CLI::App& command, std::string& format);
// --expect-sha256: 64 hexadecimal digits, kept in lower case.
void AddExpectSha256Option(CLI::App& command, std::string& digest);
// --history and --station: where the passes are recorded, and as whose.
void AddHistoryOption(CLI::App& command, std::string& history);
void AddStationOption(CLI::App& command, std::string& station);

// The processor's entry as the dialog spells it ("m16p" gives "M16P").
std::string ProcessorAsListed(const std::string& processor);

}  // namespace vintrax::console
