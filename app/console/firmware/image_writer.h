// The file that `vintrax read` writes from the bytes it read: Motorola
// S-records (S2 records with 24-bit addresses and an S8 end), Intel HEX
// (data records under type 04 extended linear addresses, and an end record)
// or the raw bytes of the range. In the two record formats a page of the
// range that holds only 0xFF is left out unless it is kept on request; the
// raw file always holds every byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vintrax::console {

enum class OutputFormat { SRecord, IntelHex, Binary };

// The format --format names ("srec", "ihex", "bin"), or when it names none
// (empty) the one FILE's extension stands for: .mot .srec .s28 S-records,
// .hex .ihex Intel HEX, .bin raw. Nothing for any other name or extension.
std::optional<OutputFormat> OutputFormatFor(const std::string& option, const std::string& path);
// "Motorola S-records", "Intel HEX", "raw binary".
const char* OutputFormatName(OutputFormat format);

// The file's contents for `bytes` read from `start` on. `keepBlank` keeps
// the pages that hold only 0xFF in the record formats; a page here is 256
// bytes on a 256-byte boundary, cut to the range.
std::string ImageFileText(OutputFormat format, std::uint32_t start, const std::vector<std::uint8_t>& bytes,
                          bool keepBlank);

}  // namespace vintrax::console
