// The one S-record writer: what `vintrax read` writes (S2 records, an S8
// end, "\r\n") and its 32-bit width (S3 records, an S7 end), each record's
// count, address and checksum, and data cut into records of 32 bytes from
// the address given.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "srecord_text.h"

namespace vintrax::console {
namespace {

TEST(SRecordText, WritesTheRecordsOfEitherWidthWithTheirChecksums) {
  const std::vector<std::uint8_t> data = {0x21, 0x22};
  SRecordText read(SRecordAddress::Bits24, "\r\n");
  read.Header("");
  read.Data(0x0FF000, data.data(), data.size());
  read.End();
  EXPECT_EQ(read.Text(), "S0030000FC\r\nS2060FF0002122B7\r\nS804000000FB\r\n");

  const std::vector<std::uint8_t> serial = {0x30, 0x31};
  SRecordText wide(SRecordAddress::Bits32, "\n");
  wide.Header("");
  wide.Data(0x000FF800, serial.data(), serial.size());
  wide.End();
  EXPECT_EQ(wide.Text(), "S0030000FC\nS307000FF800303190\nS70500000000FA\n");

  SRecordText header(SRecordAddress::Bits24, "\n");
  header.Header("AB");
  EXPECT_EQ(header.Text(), "S0050000414277\n");
}

TEST(SRecordText, CutsTheDataIntoRecordsOfThirtyTwoBytesFromItsAddress) {
  std::vector<std::uint8_t> data(70);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  SRecordText records(SRecordAddress::Bits24, "\n");
  records.Data(0x0AFFF0, data.data(), data.size());
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = records.Text().find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(records.Text().substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 3u);
  // 32, 32 and 6 bytes, at the address and 32 and 64 bytes after it.
  EXPECT_EQ(lines[0].substr(0, 10), "S2240AFFF0");
  EXPECT_EQ(lines[1].substr(0, 10), "S2240B0010");
  EXPECT_EQ(lines[2].substr(0, 10), "S20A0B0030");
  EXPECT_EQ(lines[2], "S20A0B00304041424344452B");
  for (const std::string& line : lines) EXPECT_EQ(line.size(), 4 + 2 * (std::stoul(line.substr(2, 2), nullptr, 16)));
}

}  // namespace
}  // namespace vintrax::console
