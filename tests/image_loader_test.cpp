// Loading Motorola S-record and Intel HEX files into the image: ranges in file
// order, page flags, program length, block mask, the listing, and every way a
// file can be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Quillon.h"
#include "image.h"
#include "processor_definitions.h"
#include "support/firmware_text.h"
#include "support/library_state_fixture.h"
#include "support/temp_path.h"

namespace quillon::testing {
namespace {

using Range = std::pair<std::uint32_t, std::uint32_t>;

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ImageLoad : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    UseProcessor(3);
  }
  void UseProcessor(int code) {
    State().stateFlags |= kStateBootOpen;
    State().processorCode = static_cast<std::uint16_t>(code);
    ASSERT_EQ(SelectProcessor(), 0);
  }
  int Load(const std::string& text, int format = QUILLON_FORMAT_SRECORD) {
    const std::string path = UniqueTempPath("quillon_image");
    std::ofstream(path, std::ios::binary) << text;
    return KVBOOT_ReadFile(path.c_str(), format);
  }
  static std::vector<Range> Ranges() {
    std::vector<Range> ranges;
    for (std::uint32_t r = 0; r < State().rangeCount; ++r) ranges.emplace_back(State().rangeStart[r], State().rangeEnd[r]);
    return ranges;
  }
  // Page numbers (address / 256) whose flag has data.
  static std::vector<std::uint32_t> FlaggedPages() {
    std::vector<std::uint32_t> pages;
    const ProcessorDefinition& p = State().processor;
    for (std::uint32_t i = 0; i < kPageCount; ++i) {
      if (State().pageFlags[i] & kPageHasData) pages.push_back(i - p.windowPageOffset + p.flashBasePage);
    }
    return pages;
  }
  static std::uint8_t ImageByte(std::uint32_t address) { return State().imageBuffer[*ImageIndex(address)]; }
  static bool Loaded() { return HasFlag(kStateImageLoaded); }
  static std::string Listing() {
    int size = 0;
    EXPECT_EQ(KVBOOT_BufLenAdr(&size), 0);
    std::vector<char> text(static_cast<std::size_t>(size) + 16, '#');
    EXPECT_EQ(KVBOOT_AdrArea(text.data()), 0);
    const std::size_t length = std::strlen(text.data());
    EXPECT_LT(length, static_cast<std::size_t>(size)) << "the reported size holds the listing and its terminator";
    return std::string(text.data(), length);
  }

};

// --- ranges, pages, length, blocks --------------------------------------------------

TEST_F(ImageLoad, ContiguousRecordsFormOneRange) {
  ASSERT_EQ(Load(kS0 + S2(0x0F0000, Bytes(16)) + S2(0x0F0010, Bytes(16, 16)) + kS8), 0);
  EXPECT_TRUE(Loaded());
  EXPECT_EQ(Ranges(), (std::vector<Range>{{0x0F0000, 0x0F001F}}));
  EXPECT_EQ(State().programLength, 32u);
  EXPECT_EQ(FlaggedPages(), std::vector<std::uint32_t>{0x0F00});
  EXPECT_EQ(State().blockMask, 1 << 5);
  for (std::uint32_t i = 0; i < 32; ++i) EXPECT_EQ(ImageByte(0x0F0000 + i), i);
  int length = 0;
  EXPECT_EQ(KVBOOT_ProgLength(&length), 0);
  EXPECT_EQ(length, 32);
}

TEST_F(ImageLoad, GapStartsANewRange) {
  ASSERT_EQ(Load(kS0 + S2(0x0F0000, Bytes(16)) + S2(0x0F0020, Bytes(16)) + kS8), 0);
  EXPECT_EQ(Ranges(), (std::vector<Range>{{0x0F0000, 0x0F000F}, {0x0F0020, 0x0F002F}}));
  EXPECT_EQ(State().programLength, 32u);
  EXPECT_EQ(Listing(), "f0000  f000f\nf0020  f002f\nlength: 32 bytes\n\n");
}

TEST_F(ImageLoad, RangeAcrossAPageEdgeFlagsBothPages) {
  ASSERT_EQ(Load(kS0 + S2(0x0F00F0, Bytes(32)) + kS8), 0);
  EXPECT_EQ(FlaggedPages(), (std::vector<std::uint32_t>{0x0F00, 0x0F01}));
}

TEST_F(ImageLoad, OverlappingRangesStayInFileOrderAndBothCount) {
  ASSERT_EQ(Load(kS0 + S2(0x0F0000, Bytes(16, 0)) + S2(0x0F0100, Bytes(16, 0x40)) + S2(0x0F0000, Bytes(16, 0x80)) +
                 kS8),
            0);
  EXPECT_EQ(Ranges(), (std::vector<Range>{{0x0F0000, 0x0F000F}, {0x0F0100, 0x0F010F}, {0x0F0000, 0x0F000F}}));
  EXPECT_EQ(State().programLength, 48u);
  EXPECT_EQ(ImageByte(0x0F0000), 0x80) << "the later record wins";
  int size = 0;
  EXPECT_EQ(KVBOOT_BufLenAdr(&size), 0);
  EXPECT_EQ(size, 67);
}

TEST_F(ImageLoad, RecordAcrossABlockEdgeMarksEveryBlockItTouches) {
  UseProcessor(1);  // M16C/62A: block 1 ends at 0x0FBFFF, block 0 starts at 0x0FC000
  ASSERT_EQ(Load(kS0 + S2(0x0FBFF0, Bytes(32)) + kS8), 0);
  EXPECT_EQ(State().blockMask, (1 << 0) | (1 << 1));
  ASSERT_EQ(Load(kS0 + S2(0x0FBFE0, Bytes(32)) + kS8), 0);
  EXPECT_EQ(State().blockMask, 1 << 1) << "a record inside one block marks only it";
  short mask = 0;
  EXPECT_EQ(KVBOOT_BlkBel(&mask), 0);
  EXPECT_EQ(mask, 1 << 1);
}

TEST_F(ImageLoad, UpperAndLowerCaseDigitsGiveTheSameBytes) {
  const std::vector<std::uint8_t> data = {0xAB, 0xCD, 0xEF, 0xFA};
  std::string lower = S2(0x0F0000, data);
  for (char& c : lower) c = static_cast<char>(c == 'S' ? c : std::tolower(c));
  ASSERT_EQ(Load(kS0 + lower + kS8), 0);
  EXPECT_EQ(ImageByte(0x0F0000), 0xAB);
  EXPECT_EQ(ImageByte(0x0F0003), 0xFA);
  ASSERT_EQ(Load(kS0 + S2(0x0F0000, Bytes(4)) + S2(0x0F0000, data) + kS8), 0);
  EXPECT_EQ(ImageByte(0x0F0000), 0xAB);
}

TEST_F(ImageLoad, SecondSmallerFileLeavesNothingOfTheFirst) {
  ASSERT_EQ(Load(kS0 + S2(0x0F0000, std::vector<std::uint8_t>(16, 0x11)) + S2(0x0F0400, Bytes(16)) + kS8), 0);
  ASSERT_EQ(Load(kS0 + S2(0x0F0400, std::vector<std::uint8_t>(8, 0x22)) + kS8), 0);
  EXPECT_EQ(Ranges(), (std::vector<Range>{{0x0F0400, 0x0F0407}}));
  EXPECT_EQ(FlaggedPages(), std::vector<std::uint32_t>{0x0F04});
  EXPECT_EQ(ImageByte(0x0F0000), 0xFF) << "bytes outside the new ranges are erased, not the old file's";
  EXPECT_EQ(ImageByte(0x0F0408), 0xFF);
  EXPECT_EQ(State().blockMask, 1 << 5);
}

TEST_F(ImageLoad, ListingOfAWholeBlockAndOfAnEmptyImage) {
  std::string text = kS0;
  for (std::uint32_t a = 0x0F0000; a < 0x100000; a += 64) text += S2(a, Bytes(64));
  ASSERT_EQ(Load(text + kS8), 0);
  EXPECT_EQ(Listing(), "f0000  fffff\nlength: 65536 bytes\n\n");
  EXPECT_EQ(State().blockMask, 0x3F) << "blocks 0 to 5 of the M16C/62P lie above 0x0F0000";

  ASSERT_EQ(Load(kS0 + kS8), 0);
  EXPECT_EQ(Listing(), "length: 0 bytes\n\n");
  int size = 0;
  EXPECT_EQ(KVBOOT_BufLenAdr(&size), 0);
  EXPECT_EQ(size, 22);
}

TEST_F(ImageLoad, ListingSizeGrowsForSixDigitAddressesAndLongLengths) {
  UseProcessor(6);  // M32C/87: six-digit addresses
  std::string text = kS0;
  for (std::uint32_t a = 0xF80000; a < 0xF80000 + 150000; a += 250) text += S2(a, std::vector<std::uint8_t>(250, 0x5A));
  text += S2(0xFFFF00, Bytes(16));
  ASSERT_EQ(Load(text + kS8), 0);
  EXPECT_EQ(Listing(), "f80000  fa49ef\nffff00  ffff0f\nlength: 150016 bytes\n\n");
}

TEST_F(ImageLoad, BlockMaskIsZeroBeforeAnyLoad) {
  short mask = 0x7777;
  EXPECT_EQ(KVBOOT_BlkBel(&mask), 0);
  EXPECT_EQ(mask, 0);
}

// --- record types ------------------------------------------------------------------

struct TypeCase {
  std::string name;
  std::string text;
  int expected;
  std::vector<Range> ranges;
  int format = QUILLON_FORMAT_SRECORD;
};

TypeCase Intel(TypeCase c) {
  c.format = QUILLON_FORMAT_INTEL_HEX;
  return c;
}

class RecordTypes : public ImageLoad, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(RecordTypes, LoadAsDocumented) {
  const TypeCase& c = GetParam();
  EXPECT_EQ(Load(c.text, c.format), c.expected);
  EXPECT_EQ(Loaded(), c.expected == 0);
  if (c.expected == 0) {
    EXPECT_EQ(Ranges(), c.ranges);
  }
}

const std::string kData = S2(0x0F0000, Bytes(8));

// A record line with `tail` put between its last field and its line end.
std::string WithTail(const std::string& record, const std::string& tail) {
  return record.substr(0, record.size() - 1) + tail + "\n";
}
const std::vector<Range> kDataRange = {{0x0F0000, 0x0F0007}};

INSTANTIATE_TEST_SUITE_P(
    SRecords, RecordTypes,
    ::testing::Values(
        TypeCase{"HeaderIsOptional", kData + kS8, 0, kDataRange},
        TypeCase{"S3DataIsLoaded", kS0 + SRecord('3', 0x000F0000, Bytes(8), 4) + kS8, 0, kDataRange},
        TypeCase{"S1DataIsLoadedAndLiesBelowTheFlash", kS0 + SRecord('1', 0x1000, Bytes(8), 2) + kS8, ERR_FILE, {}},
        TypeCase{"S5AndS6CountsArePassedOver",
                 kS0 + kData + SRecord('5', 1, {}, 2) + SRecord('6', 1, {}, 3) + kS8, 0, kDataRange},
        TypeCase{"S9Ends", kS0 + kData + SRecord('9', 0, {}, 2) + S2(0x0F1000, Bytes(8)), 0, kDataRange},
        TypeCase{"S7Ends", kS0 + kData + SRecord('7', 0, {}, 4) + S2(0x0F1000, Bytes(8)), 0, kDataRange},
        TypeCase{"S8WithBadChecksumStillEnds", kS0 + kData + SRecord('8', 0, {}, 3, 1), 0, kDataRange},
        TypeCase{"LaterHeaderIsPassedOver", kS0 + kData + SRecord('0', 0, {'x'}, 2, 1) + kS8, 0, kDataRange},
        TypeCase{"OtherLinesArePassedOver", "; comment\n\n" + kS0 + "garbage\n" + kData + "  S2 not at start\n" + kS8,
                 0, kDataRange},
        TypeCase{"CrlfLineEnds", "S0030000FC\r\n" + kData.substr(0, kData.size() - 1) + "\r\nS804000000FB\r\n", 0,
                 kDataRange},
        TypeCase{"LastLineWithoutLineEnd", kS0 + kData + kS8.substr(0, kS8.size() - 1), 0, kDataRange},
        TypeCase{"LongestRecord", kS0 + S2(0x0F0000, std::vector<std::uint8_t>(251, 7)) + kS8, 0,
                 {{0x0F0000, 0x0F00FA}}},
        TypeCase{"ZeroLengthRecordCarriesNothing", kS0 + S2(0x0F0000, {}) + kData + kS8, 0, kDataRange},
        // White space after a record and the line end never count against it,
        // however long the line gets.
        TypeCase{"TrailingBlanks", kS0 + WithTail(kData, std::string(1000, ' ')) + kS8, 0, kDataRange},
        TypeCase{"CrlfAtTheLengthLimit",
                 kS0 + WithTail(kData, std::string(1024 - (kData.size() - 1), ' ') + "\r") + kS8, 0, kDataRange},
        TypeCase{"BlanksAcrossTheReadBuffer", kS0 + WithTail(kData, std::string(40000, ' ') + "\t\r") + kS8, 0,
                 kDataRange},
        TypeCase{"LastLineOfBlanksWithoutLineEnd", kS0 + kData + kS8 + std::string(3000, ' '), 0, kDataRange},
        TypeCase{"MoreThanBlanksAfterALongRun", kS0 + WithTail(kData, std::string(1000, ' ') + "x") + kS8,
                 ERR_CHECKSUM, {}}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    IntelHex, RecordTypes,
    ::testing::Values(
        Intel(TypeCase{"SegmentF000", HexRecord(2, 0, {0xF0, 0x00}) + HexRecord(0, 0x1234, Bytes(4)) + kHexEnd, 0,
                 {{0x0F1234, 0x0F1237}}}),
        Intel(TypeCase{"SegmentNotAMultipleOf1000",
                 HexRecord(2, 0, {0xF1, 0x23}) + HexRecord(0, 0x0010, Bytes(4)) + kHexEnd, 0,
                 {{0x0F1240, 0x0F1243}}}),
        Intel(TypeCase{"LinearAddressRecordIsPassedOver",
                 HexRecord(2, 0, {0xF0, 0x00}) + HexRecord(4, 0, {0x00, 0x20}) + HexRecord(0, 0, Bytes(4)) + kHexEnd, 0,
                 {{0x0F0000, 0x0F0003}}}),
        Intel(TypeCase{"EndWithBadChecksumStillEnds", HexRecord(2, 0, {0xF0, 0x00}) + HexRecord(0, 0, Bytes(4)) +
                                                    ":00000001FE\n" + HexRecord(0, 0x100, Bytes(4)),
                 0, {{0x0F0000, 0x0F0003}}}),
        Intel(TypeCase{"DataWithoutSegmentLiesBelowTheFlash", HexRecord(0, 0x1000, Bytes(4)) + kHexEnd, ERR_FILE, {}}),
        Intel(TypeCase{"BadDataChecksum", HexRecord(2, 0, {0xF0, 0x00}) + HexRecord(0, 0, Bytes(4), 1) + kHexEnd,
                 ERR_CHECKSUM, {}}),
        Intel(TypeCase{"BadSegmentChecksum", HexRecord(2, 0, {0xF0, 0x00}, 1) + kHexEnd, ERR_CHECKSUM, {}}),
        Intel(TypeCase{"SegmentWithoutItsBytes", HexRecord(2, 0, {}) + kHexEnd, ERR_CHECKSUM, {}}),
        Intel(TypeCase{"NoEndRecord", HexRecord(2, 0, {0xF0, 0x00}) + HexRecord(0, 0, Bytes(4)), ERR_FILE, {}})),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

// --- refused files --------------------------------------------------------------------

struct RefusedCase {
  std::string name;
  std::string text;
  int expected;
};

class RefusedFiles : public ImageLoad, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFiles, FailAndWriteNothingOutsideTheBuffers) {
  UseProcessor(1);  // M16C/62A: its window reaches below the flash
  static LibraryState before;
  before = State();
  EXPECT_EQ(Load(GetParam().text), GetParam().expected);
  EXPECT_FALSE(Loaded());
  int length = 0;
  EXPECT_EQ(KVBOOT_ProgLength(&length), ERR_NO_IMAGE);
  EXPECT_TRUE(std::all_of(State().imageBuffer.begin(), State().imageBuffer.end(), [](std::uint8_t b) { return b == 0xFF; }))
      << "nothing of these files may be stored: the window stays erased";
  EXPECT_EQ(State().readBuffer, before.readBuffer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedFiles,
    ::testing::Values(
        RefusedCase{"BelowTheFlashInsideTheWindow", kS0 + S2(0x0BFF00, Bytes(16)) + kS8, ERR_FILE},
        RefusedCase{"RunningIntoTheFlashFromBelow", kS0 + S2(0x0BFFF8, Bytes(16)) + kS8, ERR_FILE},
        RefusedCase{"AboveTheTopOfTheFlash", kS0 + SRecord('3', 0x00100000, Bytes(16), 4) + kS8, ERR_FILE},
        RefusedCase{"RunningOverTheTop", kS0 + S2(0x0FFFF8, Bytes(16)) + kS8, ERR_FILE},
        RefusedCase{"FarOutsideTheWindow", kS0 + SRecord('3', 0x80000000, Bytes(16), 4) + kS8, ERR_FILE},
        RefusedCase{"TruncatedBeforeTheEndRecord", kS0, ERR_FILE},
        RefusedCase{"EmptyFile", "", ERR_FILE},
        RefusedCase{"HeaderWithBadChecksum", SRecord('0', 0, {'x'}, 2, 1) + kS8, ERR_CHECKSUM},
        RefusedCase{"HeaderCountTooSmall", "S00200FD\n" + kS8, ERR_CHECKSUM},
        RefusedCase{"DataCountTooSmall", kS0 + "S2030F00ED\n" + kS8, ERR_CHECKSUM},
        RefusedCase{"CountLongerThanTheLine", kS0 + "S2140F0000000102\n" + kS8, ERR_CHECKSUM},
        RefusedCase{"NotHexadecimal", kS0 + "S2080F0000G0010203E4\n" + kS8, ERR_CHECKSUM},
        RefusedCase{"TypeCharacterOnly", kS0 + "S2\n" + kS8, ERR_CHECKSUM},
        RefusedCase{"LineLongerThanAnyRecord", kS0 + "S2" + std::string(2000, '0') + "\n" + kS8, ERR_CHECKSUM}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST_F(ImageLoad, BadChecksumInTheThirdRecordKeepsWhatWasReadBeforeIt) {
  UseProcessor(3);
  EXPECT_EQ(Load(kS0 + S2(0x0F0000, Bytes(16)) + S2(0x0FF000, Bytes(16)) + S2(0x0E0000, Bytes(16), 1) + kS8),
            ERR_CHECKSUM);
  EXPECT_FALSE(Loaded());
  int length = 0;
  EXPECT_EQ(KVBOOT_ProgLength(&length), ERR_NO_IMAGE);
  short mask = 0;
  EXPECT_EQ(KVBOOT_BlkBel(&mask), 0);
  EXPECT_EQ(mask, (1 << 5) | (1 << 0) | (1 << 6)) << "the blocks of the three records read";
  EXPECT_TRUE(FlaggedPages().empty());
}

TEST_F(ImageLoad, MoreThan256RangesAreRefused) {
  std::string text = kS0;
  for (std::uint32_t r = 0; r < 256; ++r) text += S2(0x0E0000 + r * 32, Bytes(16));
  ASSERT_EQ(Load(text + kS8), 0);
  EXPECT_EQ(State().rangeCount, 256u);
  EXPECT_EQ(Load(text + S2(0x0F0000, Bytes(16)) + kS8), ERR_FILE);
  EXPECT_EQ(State().rangeCount, 256u) << "nothing is stored beyond the lists";
}

TEST_F(ImageLoad, FileThatCannotBeOpenedResetsTheImage) {
  ASSERT_EQ(Load(kS0 + kData + kS8), 0);
  EXPECT_EQ(KVBOOT_ReadFile("/nonexistent/dir/firmware.mot", 0), ERR_FILE);
  EXPECT_FALSE(Loaded());
  EXPECT_EQ(State().rangeCount, 0u);
  EXPECT_EQ(State().programLength, 0u);
  EXPECT_EQ(State().blockMask, 0);
  EXPECT_TRUE(FlaggedPages().empty());
}

// Only a regular file is read; anything else is refused at once, without
// blocking on it and without reading it.
TEST_F(ImageLoad, WhatIsNoRegularFileIsRefused) {
  ASSERT_EQ(Load(kS0 + kData + kS8), 0);
  const std::string folder = UniqueTempPath("quillon_folder");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
#ifdef _WIN32
  const std::vector<std::string> paths = {folder, "NUL"};
#else
  const std::vector<std::string> paths = {folder, "/dev/null", "/dev/zero"};
#endif
  for (const std::string& path : paths) {
    EXPECT_EQ(KVBOOT_ReadFile(path.c_str(), 0), ERR_FILE) << path;
    EXPECT_FALSE(Loaded()) << path;
    EXPECT_EQ(State().rangeCount, 0u) << path;
  }
  EXPECT_EQ(KVBOOT_ReadFile(nullptr, 0), ERR_FILE);
  std::filesystem::remove(folder);
}

TEST_F(ImageLoad, FileFarLargerThanAnyImageIsRefused) {
  const std::string path = UniqueTempPath("quillon_huge") + ".mot";
  {
    std::ofstream(path, std::ios::binary) << kS0 << kData << kS8;
  }
  std::filesystem::resize_file(path, 64ull * 1024 * 1024 + 1);  // sparse: costs no disk
  EXPECT_EQ(KVBOOT_ReadFile(path.c_str(), 0), ERR_FILE);
  std::filesystem::resize_file(path, 64ull * 1024 * 1024);
  EXPECT_EQ(KVBOOT_ReadFile(path.c_str(), 0), 0) << "the end record comes before the zeros";
  std::filesystem::remove(path);
}

TEST_F(ImageLoad, PageReadFlagsSurviveALoad) {
  State().pageFlags[0x700] = kPageRead;
  ASSERT_EQ(Load(kS0 + kData + kS8), 0);
  EXPECT_EQ(State().pageFlags[0x700], kPageRead | kPageHasData);
  ResetPageFlags(kPageRead, true);
  EXPECT_EQ(State().pageFlags[0x700], kPageHasData);
}

// --- files made by srec_cat -------------------------------------------------------------

struct FixtureCase {
  std::string file;
  int format;
  int processor;
  std::string binary;
  std::uint32_t address;
};

class SrecCatFixtures : public ImageLoad, public ::testing::WithParamInterface<FixtureCase> {};

// Bits of the blocks that [first, last] overlaps, from the definition's table.
std::uint16_t BlocksSpanned(std::uint32_t first, std::uint32_t last) {
  const ProcessorDefinition& p = State().processor;
  std::uint16_t mask = 0;
  std::uint32_t top = FlashTop();
  for (unsigned i = 0; i <= p.blockCount; ++i) {
    if (first <= top && last >= p.blockTable[i]) mask |= static_cast<std::uint16_t>(1u << i);
    top = p.blockTable[i] - 1;
  }
  return mask;
}

TEST_P(SrecCatFixtures, LoadTheSourceImage) {
  const FixtureCase& c = GetParam();
  UseProcessor(c.processor);
  const std::string dir = QUILLON_FIXTURE_DIR "/";
  const std::string binary = ReadFileText(dir + c.binary);
  ASSERT_FALSE(binary.empty());
  ASSERT_EQ(KVBOOT_ReadFile((dir + c.file).c_str(), c.format), 0);
  const std::uint32_t last = c.address + static_cast<std::uint32_t>(binary.size()) - 1;
  EXPECT_EQ(Ranges(), (std::vector<Range>{{c.address, last}}));
  EXPECT_EQ(State().programLength, binary.size());
  for (std::size_t i = 0; i < binary.size(); ++i) {
    ASSERT_EQ(ImageByte(c.address + static_cast<std::uint32_t>(i)), static_cast<std::uint8_t>(binary[i])) << i;
  }
  EXPECT_EQ(State().blockMask, BlocksSpanned(c.address, last));
  const std::vector<std::uint32_t> pages = FlaggedPages();
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(pages.front(), c.address / 256);
  EXPECT_EQ(pages.back(), last / 256);
  EXPECT_EQ(pages.size(), last / 256 - c.address / 256 + 1);
}

INSTANTIATE_TEST_SUITE_P(Files, SrecCatFixtures,
                         ::testing::Values(FixtureCase{"s2_default.mot", 0, 3, "image_3000.bin", 0x0F7F00},
                                           FixtureCase{"s2_16_per_line.mot", 0, 3, "image_3000.bin", 0x0F7F00},
                                           FixtureCase{"s2_250_per_line.mot", 0, 3, "image_3000.bin", 0x0F7F00},
                                           FixtureCase{"s3_top.mot", 0, 6, "image_600.bin", 0xFFFDA8},
                                           FixtureCase{"segmented.hex", 1, 3, "image_3000.bin", 0x0EFE00}),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// A whole 512 KiB flash, made at test time.
TEST_F(ImageLoad, WholeFlashFromSrecCat) {
#ifdef _WIN32
  GTEST_SKIP() << "srec_cat is a host tool";
#endif
  const std::string binary = UniqueTempPath("quillon_flash") + ".bin";
  {
    std::ofstream out(binary, std::ios::binary);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < kImageSize; ++i) {
      x = x * 1103515245u + 12345u;
      out.put(static_cast<char>(x >> 24));
    }
  }
  for (const auto& [format, args] : std::vector<std::pair<int, std::string>>{
           {0, "-motorola --address-length=3 -execution-start-address=0x080000"},
           {1, "-intel --address-length=3"}}) {
    const std::string out = UniqueTempPath("quillon_flash") + (format == 0 ? ".mot" : ".hex");
    const std::string command =
        "srec_cat '" + binary + "' -binary -offset 0x080000 -o '" + out + "' " + args + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_EQ(KVBOOT_ReadFile(out.c_str(), format), 0) << out;
    EXPECT_EQ(Ranges(), (std::vector<Range>{{0x080000, 0x0FFFFF}}));
    EXPECT_EQ(State().programLength, kImageSize);
    EXPECT_EQ(State().blockMask, 0x1FFF);
    EXPECT_EQ(FlaggedPages().size(), kPageCount);
    const std::string bytes = ReadFileText(binary);
    EXPECT_EQ(std::memcmp(State().imageBuffer.data(), bytes.data(), kImageSize), 0);
  }
}

}  // namespace
}  // namespace quillon::testing
