// A firmware file as the library loads it, without a device: the library's
// own loader (linked into the program as a copy of its own, apart from the
// shared library's state) fills an image for the chosen processor, and the
// console shows its range listing, program length and block mask. When the
// load fails, a survey of the file names the likely cause in words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vintrax::console {

enum class FileFormat { SRecord, IntelHex };

struct ImageInfo {
  int status = 0;             // the loader's status code
  std::string listing;        // the range listing, as the library writes it
  std::uint32_t programLength = 0;
  std::uint16_t blockMask = 0;
  std::uint32_t rangeCount = 0;
  std::uint32_t pagesWithData = 0;
};

// Loads `path` for processor `processorCode` (1 to 6) with the loader.
ImageInfo LoadImageInfo(const std::string& path, int processorCode, FileFormat format);

// Why loading `path` failed with `status`, in words, as far as a look at the
// file tells: a file that cannot be opened, a record that fails its checksum
// (with its line), a file without an end record, data outside the flash of
// the processor, a file in the other format.
std::string ExplainLoadFailure(const std::string& path, int processorCode, FileFormat format, int status);

// "M16C/62P" for processor code 3, and so on.
std::string ProcessorName(int processorCode);
// Lowest and highest flash address of processor `processorCode`.
std::uint32_t FlashBase(int processorCode);
std::uint32_t FlashTop(int processorCode);

}  // namespace vintrax::console
