// Reading S-record and Intel HEX images (own reader, srec_cat only to make
// fixtures).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "flash_model.h"
#include "image_file.h"

namespace devsim {
namespace {

TEST(ImageText, SRecordsWithS2DataAndChecksums) {
  // S2 record: 5 bytes at 0x0F0000: count 09 = 3 address + 5 data + 1 checksum.
  const std::string text =
      "S00600004844521B\n"
      "S2090F00000102030405D8\n"
      "S2060F0005AABB80\n"
      "S804000000FB\n";
  std::vector<ImageChunk> chunks;
  std::string error;
  ASSERT_TRUE(ParseImageText(text, ImageFormat::SRecord, chunks, error)) << error;
  ASSERT_EQ(chunks.size(), 1u);  // the second record follows on
  EXPECT_EQ(chunks[0].address, 0x0F0000u);
  EXPECT_EQ(chunks[0].bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0xAA, 0xBB}));
}

TEST(ImageText, SRecordWithBadChecksumIsRefused) {
  std::vector<ImageChunk> chunks;
  std::string error;
  EXPECT_FALSE(ParseImageText("S2090F00000102030405D9\n", ImageFormat::SRecord, chunks, error));
  EXPECT_NE(error.find("checksum"), std::string::npos);
}

// One Intel HEX record with its checksum.
std::string HexRecord(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data) {
  unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + type;
  std::string line = ":";
  char buffer[8];
  const auto hex = [&](unsigned v) {
    std::snprintf(buffer, sizeof buffer, "%02X", v & 0xFF);
    line += buffer;
  };
  hex(static_cast<unsigned>(data.size()));
  hex(offset >> 8);
  hex(offset & 0xFF);
  hex(type);
  for (std::uint8_t b : data) {
    hex(b);
    sum += b;
  }
  hex(0x100 - (sum & 0xFF));
  return line + "\n";
}

TEST(ImageText, IntelHexWithLinearAndSegmentAddresses) {
  const std::string hexText = HexRecord(0x04, 0, {0x00, 0xFF}) + HexRecord(0x00, 0xFF00, {1, 2, 3}) +
                              HexRecord(0x02, 0, {0xF0, 0x00}) + HexRecord(0x00, 0x0010, {9}) +
                              HexRecord(0x01, 0, {});
  std::vector<ImageChunk> chunks;
  std::string error;
  ASSERT_TRUE(ParseImageText(hexText, ImageFormat::IntelHex, chunks, error)) << error;
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].address, 0xFFFF00u);
  EXPECT_EQ(chunks[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(chunks[1].address, 0x0F0010u);  // segment 0xF000 * 16 + 0x10
  EXPECT_EQ(chunks[1].bytes, (std::vector<std::uint8_t>{9}));
}

TEST(ImageFile, FormatFollowsTheFileName) {
  EXPECT_EQ(FormatForName("fw.mot"), ImageFormat::SRecord);
  EXPECT_EQ(FormatForName("FW.S28"), ImageFormat::SRecord);
  EXPECT_EQ(FormatForName("fw.hex"), ImageFormat::IntelHex);
  EXPECT_EQ(FormatForName("flash.bin"), ImageFormat::Raw);
}

// srec_cat turns a raw file into S-records and Intel HEX; the flash loaded
// from each matches the flash loaded from the raw file.
TEST(ImageFile, SrecCatFixturesLoadLikeTheRawImage) {
  if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) GTEST_SKIP() << "srec_cat not installed";
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("devsim-srec-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const std::string raw = (dir / "part.bin").string();
  {
    std::ofstream out(raw, std::ios::binary);
    for (int i = 0; i < 3000; ++i) out.put(static_cast<char>((i * 7) & 0xFF));
  }
  // The raw bytes belong at 0xFFE000 on an M32C/87.
  const std::string mot = (dir / "part.mot").string();
  const std::string hex = (dir / "part.hex").string();
  ASSERT_EQ(std::system(("srec_cat " + raw + " -binary -offset 0xFFE000 -o " + mot + " -motorola -address-length=3").c_str()), 0);
  ASSERT_EQ(std::system(("srec_cat " + raw + " -binary -offset 0xFFE000 -o " + hex + " -intel").c_str()), 0);

  FlashModel fromMot(*FindProcessor(6));
  FlashModel fromHex(*FindProcessor(6));
  std::string error;
  ASSERT_TRUE(fromMot.LoadImageFile(mot, ImageFormat::Auto, error)) << error;
  ASSERT_TRUE(fromHex.LoadImageFile(hex, ImageFormat::Auto, error)) << error;
  EXPECT_EQ(fromMot.At(0xFFE000), 0);
  EXPECT_EQ(fromMot.At(0xFFE001), 7);
  EXPECT_EQ(fromMot.At(0xFFE000 + 2999), (2999 * 7) & 0xFF);
  EXPECT_EQ(fromMot.At(0xFFE000 + 3000), 0xFF);
  EXPECT_EQ(fromMot.Bytes(), fromHex.Bytes());

  // An image that reaches below the flash is refused.
  const std::string low = (dir / "low.mot").string();
  ASSERT_EQ(std::system(("srec_cat " + raw + " -binary -offset 0xF7FF00 -o " + low + " -motorola -address-length=3").c_str()), 0);
  EXPECT_FALSE(fromMot.LoadImageFile(low, ImageFormat::Auto, error));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace devsim
