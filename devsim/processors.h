// The six microcontroller types as the simulated device knows them: where the
// flash lies, how it is cut into erase blocks and where the ID code sits. The
// device keeps its own flash layout, so that a test of the library against it
// holds the library to more than its own table; the names are the library's.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace devsim {

struct Processor {
  int code = 0;                       // the host's processor code, 1 to 6
  std::string_view name;             // the library's name of the part (processor_table.h)
  std::vector<std::uint32_t> blocks;  // start of each erase block, block 0 (top) first
  std::uint32_t flashBase = 0;        // lowest flash address (start of the last block)
  std::uint32_t flashTop = 0;         // highest flash address
  std::uint32_t idAddress = 0;        // address the ID check names

  std::uint32_t FlashSize() const { return flashTop - flashBase + 1; }
  bool InFlash(std::uint32_t address) const { return address >= flashBase && address <= flashTop; }
  // Index of the block that holds `address`, if any.
  std::optional<int> BlockContaining(std::uint32_t address) const;
  // Size in bytes of block `index`.
  std::uint32_t BlockSize(int index) const;
  // The seven flash addresses that hold the ID code, first byte first.
  std::vector<std::uint32_t> IdCodeAddresses() const;
};

// The definition of a processor code; codes 2 and 4 are the same part.
// Nothing for a code outside 1 to 6.
const Processor* FindProcessor(int code);

}  // namespace devsim
