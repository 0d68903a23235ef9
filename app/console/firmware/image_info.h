// A firmware file as the library loads it, without a device: the library's
// own readers (linked into the program on their own, apart from the shared
// library and its state) build an image for the chosen processor from the
// file's bytes as they were read once (loaded_firmware.h), and the console
// shows its range listing, program length and block mask. When the load
// fails, the reader's report of why and where it refused the file is put
// into words; the file is never read a second way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "firmware_image.h"
#include "load_report.h"

namespace vintrax::console {

enum class FileFormat { SRecord, IntelHex };

// The format --format names: "srec", "ihex", or "auto", which goes by the
// first line of the file's `bytes` that is not blank (after a byte order
// mark and blanks): 'S' or 's' and a digit is S-records, ':' is Intel HEX,
// and bytes with neither (or none, a file that could not be read) are taken
// as S-records, which the loader then refuses at that line.
FileFormat FormatOfBytes(const std::string& choice, std::string_view bytes);
// "srec" or "ihex", as --format takes it.
const char* FormatOption(FileFormat format);
// "Motorola S-records" or "Intel HEX".
const char* FormatName(FileFormat format);
// The format number KVBOOT_ReadFile takes.
int LoaderFormat(FileFormat format);

struct ImageInfo {
  int status = 0;               // the loader's status code
  quillon::LoadReport report;   // why and where the loader refused the file
  std::string listing;          // the range listing, as the library writes it
  std::uint32_t programLength = 0;
  std::uint16_t blockMask = 0;
  std::uint32_t rangeCount = 0;
  std::uint32_t pagesWithData = 0;
  std::uint32_t blankPages = 0;  // of those, the pages whose bytes are all erased (0xFF)
};

// What a reader's `read` shows: its status and report, and once it loaded,
// the listing, length, mask and page counts of its image.
ImageInfo InfoOfRead(const quillon::ImageRead& read);

// Why the loader refused `path`, in words, from the report of the load that
// refused it (the file is not read again): the file's own refusal (cannot be
// opened, no regular file, larger than the loader takes), or the line and
// what is wrong there: a record and its fault, a line that is no record of
// the format or one of the other format, data after the end record, data
// outside the flash of the processor; or a file without data or without an
// end record.
std::string DescribeRefusal(const std::string& path, int processorCode, FileFormat format, const ImageInfo& info);

// "M16C/62P" for processor code 3, and so on.
std::string ProcessorName(int processorCode);
// Lowest and highest flash address of processor `processorCode`.
std::uint32_t FlashBase(int processorCode);
std::uint32_t FlashTop(int processorCode);

}  // namespace vintrax::console
