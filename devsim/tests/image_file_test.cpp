// Reading S-record and Intel HEX images through the library's readers, and
// telling the formats by their contents (srec_cat only to make fixtures).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "flash_model.h"
#include "image_file.h"

namespace devsim {
namespace {

constexpr std::uint32_t kM16C62PBase = 0x080000;
constexpr std::uint32_t kM32CBase = 0xF80000;

TEST(ImageText, SRecordsWithS2DataAndChecksums) {
  // S2 record: 5 bytes at 0x0F0000: count 09 = 3 address + 5 data + 1 checksum.
  const std::string text =
      "S00600004844521B\n"
      "S2090F00000102030405D8\n"
      "S2060F0005AABB80\n"
      "S804000000FB\n";
  std::vector<ImageChunk> chunks;
  std::string error;
  ASSERT_TRUE(ParseImageText(text, ImageFormat::SRecord, kM16C62PBase, chunks, error)) << error;
  ASSERT_EQ(chunks.size(), 1u);  // the second record follows on
  EXPECT_EQ(chunks[0].address, 0x0F0000u);
  EXPECT_EQ(chunks[0].bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0xAA, 0xBB}));
}

// The library's rules hold here too: a bad checksum, a line that is no
// record, data after the end record, data outside the flash are refused,
// naming the line.
struct RefusedText {
  const char* name;
  std::string text;
  std::string says;
};

class RefusedImageText : public ::testing::TestWithParam<RefusedText> {};

TEST_P(RefusedImageText, IsRefusedNamingTheLine) {
  std::vector<ImageChunk> chunks;
  std::string error;
  EXPECT_FALSE(ParseImageText(GetParam().text, ImageFormat::SRecord, kM16C62PBase, chunks, error));
  EXPECT_EQ(error, GetParam().says);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedImageText,
    ::testing::Values(RefusedText{"BadChecksum", "S2090F00000102030405D9\nS804000000FB\n", "line 1: checksum mismatch"},
                      RefusedText{"Comment", "; notes\nS2090F00000102030405D8\nS804000000FB\n",
                                  "line 1: a line that is no record"},
                      RefusedText{"DataAfterTheEnd", "S2090F00000102030405D8\nS804000000FB\nS2060F0005AABB80\n",
                                  "line 3: data after the end record"},
                      RefusedText{"BelowTheFlash", "S2090700000102030405E0\nS804000000FB\n",
                                  "line 1: data outside the flash at 0x070000"},
                      RefusedText{"NoEndRecord", "S2090F00000102030405D8\n", "no end record"}),
    [](const auto& info) { return std::string(info.param.name); });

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
  std::vector<ImageChunk> chunks;
  std::string error;
  ASSERT_TRUE(ParseImageText(HexRecord(0x04, 0, {0x00, 0xFF}) + HexRecord(0x00, 0xFF00, {1, 2, 3}) +
                                 HexRecord(0x01, 0, {}),
                             ImageFormat::IntelHex, kM32CBase, chunks, error))
      << error;
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].address, 0xFFFF00u);
  EXPECT_EQ(chunks[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));

  chunks.clear();
  ASSERT_TRUE(ParseImageText(HexRecord(0x02, 0, {0xF0, 0x00}) + HexRecord(0x00, 0x0010, {9}) +
                                 HexRecord(0x00, 0x0100, {7, 8}) + HexRecord(0x01, 0, {}),
                             ImageFormat::IntelHex, kM16C62PBase, chunks, error))
      << error;
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].address, 0x0F0010u);  // segment 0xF000 * 16 + 0x10
  EXPECT_EQ(chunks[0].bytes, (std::vector<std::uint8_t>{9}));
  EXPECT_EQ(chunks[1].address, 0x0F0100u);
  EXPECT_EQ(chunks[1].bytes, (std::vector<std::uint8_t>{7, 8}));
}

// As vintrax tells them: by the first line that is not blank, whatever the
// file's name; a file whose first line is no record is raw.
TEST(ImageFile, FormatFollowsTheContentsNotTheName) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("devsim-format-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto write = [&](const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  EXPECT_EQ(FormatOfContents(write("fw.hex", "\xEF\xBB\xBF\n  S2090F00000102030405D8\n")), ImageFormat::SRecord);
  EXPECT_EQ(FormatOfContents(write("fw.mot", "\r\n:00000001FF\n")), ImageFormat::IntelHex);
  EXPECT_EQ(FormatOfContents(write("fw.s28", "s1\n")), ImageFormat::SRecord);
  EXPECT_EQ(FormatOfContents(write("flash.mot", std::string("\0\0S1\n", 5))), ImageFormat::Raw);
  EXPECT_EQ(FormatOfContents(write("notes.hex", "notes\n:00000001FF\n")), ImageFormat::Raw)
      << "only the first line that is not blank counts";
  EXPECT_EQ(FormatOfContents((dir / "absent.mot").string()), ImageFormat::Raw);

  // Loaded as the contents say.
  FlashModel flash(*FindProcessor(3));
  std::string error;
  ASSERT_TRUE(flash.LoadImageFile(write("image.bin", "S2090F00000102030405D8\nS804000000FB\n"), ImageFormat::Auto,
                                  error))
      << error;
  EXPECT_EQ(flash.Read(0x0F0000, 6), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0xFF}));
  EXPECT_EQ(flash.At(kM16C62PBase), 0xFF) << "not taken as raw bytes";
  EXPECT_FALSE(flash.LoadImageFile(write("broken.mot", "S2090F00000102030405D8\nS2\nS804000000FB\n"),
                                   ImageFormat::Auto, error));
  EXPECT_EQ(error, (dir / "broken.mot").string() + ", line 2: record shorter than its count");
  std::filesystem::remove_all(dir);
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
  // The raw bytes belong at 0xFFE000 on an M32C/87; S-records end with an end
  // record only when given a start address.
  const std::string mot = (dir / "part.mot").string();
  const std::string hex = (dir / "part.hex").string();
  ASSERT_EQ(std::system(("srec_cat " + raw + " -binary -offset 0xFFE000 -execution-start-address=0xFFE000 -o " + mot +
                         " -motorola -address-length=3")
                            .c_str()),
            0);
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
  ASSERT_EQ(std::system(("srec_cat " + raw + " -binary -offset 0xF7FF00 -execution-start-address=0xF7FF00 -o " + low +
                         " -motorola -address-length=3")
                            .c_str()),
            0);
  EXPECT_FALSE(fromMot.LoadImageFile(low, ImageFormat::Auto, error));
  EXPECT_NE(error.find("data outside the flash at 0xF7FF00"), std::string::npos) << error;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace devsim
