// A firmware image as a reader builds it from S-records of the tests' bytes,
// for the works that take an image held in memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "firmware_image.h"
#include "processor_table.h"
#include "record_line.h"
#include "support/firmware_text.h"

namespace vintrax::testing {

// Bytes of the image from `address` on.
struct Chunk {
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
};

// The image of `chunks` for the flash of `processorCode` (M16C/62P unless
// named), in S2 records of up to 16 bytes.
inline std::unique_ptr<quillon::FirmwareImage> ImageOf(const std::vector<Chunk>& chunks, int processorCode = 3) {
  std::string text = quillon::testing::kS0;
  for (const Chunk& chunk : chunks) {
    for (std::size_t at = 0; at < chunk.bytes.size(); at += 16) {
      const std::size_t n = std::min<std::size_t>(16, chunk.bytes.size() - at);
      text += quillon::testing::S2(chunk.address + static_cast<std::uint32_t>(at),
                                   {chunk.bytes.begin() + static_cast<long>(at),
                                    chunk.bytes.begin() + static_cast<long>(at + n)});
    }
  }
  quillon::TextSource source(text + quillon::testing::kS8);
  quillon::ImageRead read = quillon::ReadSRecordFile(source, *quillon::FindProcessor(processorCode));
  EXPECT_EQ(read.report.status, 0) << "the test's image";
  return std::move(read.image);
}

// The bytes of `chunks` that are not 0xFF, by address: the flash as a pass
// leaves it on a blank device.
inline std::map<std::uint32_t, std::uint8_t> BytesOf(const std::vector<Chunk>& chunks) {
  std::map<std::uint32_t, std::uint8_t> bytes;
  for (const Chunk& chunk : chunks) {
    for (std::size_t i = 0; i < chunk.bytes.size(); ++i) {
      if (chunk.bytes[i] != 0xFF) bytes[chunk.address + static_cast<std::uint32_t>(i)] = chunk.bytes[i];
    }
  }
  return bytes;
}

}  // namespace vintrax::testing
