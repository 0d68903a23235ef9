// A second, deliberately plain account of a firmware file, written apart
// from the readers and sharing none of their code: the input cut at its line
// feeds, each line judged whole, the data bytes replayed in file order. The
// fuzzer holds the readers to it: a file the model finds whole loads, with
// exactly the model's bytes, and a file the readers load the model finds
// whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "processor_table.h"

namespace quillon::fuzz {

enum class Format { kSRecord, kIntelHex };

struct FileModel {
  // Every line up to one end record is blank or a whole record of the
  // format with a correct checksum and a count that fits its type, no line
  // is longer than 1024 characters, S5/S6 counts match, and after the end
  // record come only blank lines and DOS end-of-file marks.
  bool whole = false;
  // The data bytes of all data records (overlaps counted twice), and each
  // written to its address, in file order (inside the flash only).
  std::uint64_t dataBytes = 0;
  struct Write {
    std::uint32_t address;
    std::uint8_t byte;
  };
  std::vector<Write> writes;
  // Every data byte lies in the flash of the processor, and the data
  // records open at most 256 runs of consecutive addresses.
  bool fits = true;
  std::size_t runs = 0;
  // Lines in the input, counting a last one without a line feed.
  long lines = 0;
};

FileModel ModelFile(const std::uint8_t* data, std::size_t size, Format format, const ProcessorDefinition& processor);

}  // namespace quillon::fuzz
