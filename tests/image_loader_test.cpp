// Loading Motorola S-record and Intel HEX files into the image: ranges in file
// order, page flags, program length, block mask, the listing, and every way a
// file can be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Quillon.h"
#include "firmware_file.h"
#include "image.h"
#include "load_report.h"
#include "operations.h"
#include "processor_selection.h"
#include "support/accounted_lines.h"
#include "support/firmware_text.h"
#include "support/library_state_fixture.h"
#include "support/temp_path.h"

namespace quillon::testing {
namespace {

using Range = std::pair<std::uint32_t, std::uint32_t>;

// Binary mode keeps line ends as they lie in the file on every platform. A file that can't be
// opened gives an empty string rather than an error, so a caller that needs the bytes has to check
// for that, as LoadTheSourceImage does.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Base of nearly every suite here. Each test starts with processor 3 selected, so addresses, block
// numbers and page indices in a test belong to that processor unless its body calls UseProcessor
// again.
class ImageLoad : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    UseProcessor(3);
  }
  // SelectProcessor takes no argument: the code and the boot-open bit have to be in the state
  // before the call. The ASSERT ends this helper alone, so after a failed selection the calling
  // test still runs on, with the failure recorded.
  void UseProcessor(int code) {
    State().stateFlags |= kStateBootOpen;
    State().processorCode = static_cast<std::uint16_t>(code);
    ASSERT_EQ(SelectProcessor(), 0);
  }
  // Goes through the exported call, so a test sees the status a user of the library gets. The
  // stream is a temporary that is destroyed at the end of its statement, which flushes and closes
  // the file before KVBOOT_ReadFile opens it. Binary mode matters for the cases that count "\r"
  // and blanks.
  int Load(const std::string& text, int format = QUILLON_FORMAT_SRECORD) {
    const std::string path = UniqueTempPath("quillon_image");
    std::ofstream(path, std::ios::binary) << text;
    return KVBOOT_ReadFile(path.c_str(), format);
  }
  // Both ends are inclusive: 16 bytes at 0x0F0000 give {0x0F0000, 0x0F000F}. Entries from
  // rangeCount on are left out, because they are not part of the current image.
  static std::vector<Range> Ranges() {
    std::vector<Range> ranges;
    for (std::uint32_t r = 0; r < State().rangeCount; ++r) ranges.emplace_back(State().rangeStart[r], State().rangeEnd[r]);
    return ranges;
  }
  // Page numbers (address / 256) whose flag has data.
  static std::vector<std::uint32_t> FlaggedPages() {
    std::vector<std::uint32_t> pages;
    const ProcessorDefinition& p = State().processor;
    // The index counts pages from the start of the window, not from address zero. With processor
    // 3, index 0x700 is page 0x0F00, the page of address 0x0F0000. The index is unsigned, so
    // taking off the offset may wrap for pages below the flash, and adding the base brings the
    // number back into range.
    for (std::uint32_t i = 0; i < kPageCount; ++i) {
      if (State().pageFlags[i] & kPageHasData) pages.push_back(i - p.windowPageOffset + p.flashBasePage);
    }
    return pages;
  }
  // The result of ImageIndex is dereferenced without a check, so the address must lie in the
  // window of the processor selected at that moment.
  static std::uint8_t ImageByte(std::uint32_t address) { return State().imageBuffer[*ImageIndex(address)]; }
  static bool Loaded() { return HasFlag(kStateImageLoaded); }
  // Follows the order a caller of the exports has to keep: ask for the size, allocate, then fill.
  // The '#' filling means that a terminator found by strlen was written by the call, and the 16
  // spare bytes keep a small overrun inside the vector, where the length check below reports it.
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
  // The second record starts at 0x0F0010, one past the first one's last byte 0x0F000F, so it
  // extends the open range instead of adding another. Its values go on from 16, which is why each
  // byte of the image equals its offset in the loop below.
  ASSERT_EQ(Load(kS0 + S2(0x0F0000, Bytes(16)) + S2(0x0F0010, Bytes(16, 16)) + kS8), 0);
  EXPECT_TRUE(Loaded());
  EXPECT_EQ(Ranges(), (std::vector<Range>{{0x0F0000, 0x0F001F}}));
  EXPECT_EQ(State().programLength, 32u);
  EXPECT_EQ(FlaggedPages(), std::vector<std::uint32_t>{0x0F00});
  // One bit stands for one block, and 0x0F0000 lies in block 5 of processor 3.
  EXPECT_EQ(State().blockMask, 1 << 5);
  for (std::uint32_t i = 0; i < 32; ++i) EXPECT_EQ(ImageByte(0x0F0000 + i), i);
  int length = 0;
  EXPECT_EQ(KVBOOT_ProgLength(&length), 0);
  EXPECT_EQ(length, 32);
}

TEST_F(ImageLoad, GapStartsANewRange) {
  // Nothing is written from 0x0F0010 to 0x0F001F. The program length adds up the data bytes, 16 +
  // 16 = 32, and not the span of 48 from the first address to the last.
  ASSERT_EQ(Load(kS0 + S2(0x0F0000, Bytes(16)) + S2(0x0F0020, Bytes(16)) + kS8), 0);
  EXPECT_EQ(Ranges(), (std::vector<Range>{{0x0F0000, 0x0F000F}, {0x0F0020, 0x0F002F}}));
  EXPECT_EQ(State().programLength, 32u);
  EXPECT_EQ(Listing(), "f0000  f000f\nf0020  f002f\nlength: 32 bytes\n\n");
}

TEST_F(ImageLoad, RangeAcrossAPageEdgeFlagsBothPages) {
  // 32 bytes from 0x0F00F0 end at 0x0F010F, so a single record has to flag the page of its last
  // byte as well as that of its first.
  ASSERT_EQ(Load(kS0 + S2(0x0F00F0, Bytes(32)) + kS8), 0);
  EXPECT_EQ(FlaggedPages(), (std::vector<std::uint32_t>{0x0F00, 0x0F01}));
}

TEST_F(ImageLoad, OverlappingRangesStayInFileOrderAndBothCount) {
  // The third record returns to 0x0F0000 and doesn't continue the second range, so it opens a
  // third one. Ranges are neither sorted nor merged, and the length counts the rewritten bytes
  // twice: 3 * 16 = 48, though just 32 addresses hold data.
  ASSERT_EQ(Load(kS0 + S2(0x0F0000, Bytes(16, 0)) + S2(0x0F0100, Bytes(16, 0x40)) + S2(0x0F0000, Bytes(16, 0x80)) +
                 kS8),
            0);
  EXPECT_EQ(Ranges(), (std::vector<Range>{{0x0F0000, 0x0F000F}, {0x0F0100, 0x0F010F}, {0x0F0000, 0x0F000F}}));
  EXPECT_EQ(State().programLength, 48u);
  EXPECT_EQ(ImageByte(0x0F0000), 0x80) << "the later record wins";
  int size = 0;
  EXPECT_EQ(KVBOOT_BufLenAdr(&size), 0);
  // The size is an upper bound, not the text's length. Three range lines of 13 characters, the
  // length line with its blank line of 18 and the terminator need 58 bytes.
  EXPECT_EQ(size, 67);
}

TEST_F(ImageLoad, RecordAcrossABlockEdgeMarksEveryBlockItTouches) {
  UseProcessor(1);  // M16C/62A: block 1 ends at 0x0FBFFF, block 0 starts at 0x0FC000
  // 32 bytes from 0x0FBFF0 end at 0x0FC00F, with 16 bytes on each side of the block edge.
  ASSERT_EQ(Load(kS0 + S2(0x0FBFF0, Bytes(32)) + kS8), 0);
  EXPECT_EQ(State().blockMask, (1 << 0) | (1 << 1));
  // This record ends at 0x0FBFFF, the last byte of block 1. Bit 0 of the load before must be gone
  // too, so the check also shows that the mask is built anew by each load.
  ASSERT_EQ(Load(kS0 + S2(0x0FBFE0, Bytes(32)) + kS8), 0);
  EXPECT_EQ(State().blockMask, 1 << 1) << "a record inside one block marks only it";
  short mask = 0;
  EXPECT_EQ(KVBOOT_BlkBel(&mask), 0);
  EXPECT_EQ(mask, 1 << 1);
}

TEST_F(ImageLoad, UpperAndLowerCaseDigitsGiveTheSameBytes) {
  const std::vector<std::uint8_t> data = {0xAB, 0xCD, 0xEF, 0xFA};
  std::string lower = S2(0x0F0000, data);
  // The record mark stays a capital here, so the test is about the digits alone; lower-case marks
  // have cases of their own in HidingFiles.
  for (char& c : lower) c = static_cast<char>(c == 'S' ? c : std::tolower(c));
  ASSERT_EQ(Load(kS0 + lower + kS8), 0);
  EXPECT_EQ(ImageByte(0x0F0000), 0xAB);
  EXPECT_EQ(ImageByte(0x0F0003), 0xFA);
  // The load before has already put 0xAB at this address. Writing the values 0 to 3 there first
  // makes sure that the 0xAB seen afterwards comes from the upper-case record.
  ASSERT_EQ(Load(kS0 + S2(0x0F0000, Bytes(4)) + S2(0x0F0000, data) + kS8), 0);
  EXPECT_EQ(ImageByte(0x0F0000), 0xAB);
}

TEST_F(ImageLoad, SecondSmallerFileLeavesNothingOfTheFirst) {
  // The second file covers half of the first one's range at 0x0F0400. That gives two kinds of
  // leftover to look for: 0x0F0000, in a range the new file doesn't have, and 0x0F0408, right
  // behind the new data, where the first file stored 8.
  ASSERT_EQ(Load(kS0 + S2(0x0F0000, std::vector<std::uint8_t>(16, 0x11)) + S2(0x0F0400, Bytes(16)) + kS8), 0);
  ASSERT_EQ(Load(kS0 + S2(0x0F0400, std::vector<std::uint8_t>(8, 0x22)) + kS8), 0);
  EXPECT_EQ(Ranges(), (std::vector<Range>{{0x0F0400, 0x0F0407}}));
  EXPECT_EQ(FlaggedPages(), std::vector<std::uint32_t>{0x0F04});
  EXPECT_EQ(ImageByte(0x0F0000), 0xFF) << "bytes outside the new ranges are erased, not the old file's";
  EXPECT_EQ(ImageByte(0x0F0408), 0xFF);
  EXPECT_EQ(State().blockMask, 1 << 5);
}

TEST_F(ImageLoad, ListingOfAWholeBlockAndNoneForAFileWithoutData) {
  std::string text = kS0;
  // The 1024 records of 64 bytes each adjoin the one before, so they end up as a single range with
  // a single line in the listing.
  for (std::uint32_t a = 0x0F0000; a < 0x100000; a += 64) text += S2(a, Bytes(64));
  ASSERT_EQ(Load(text + kS8), 0);
  EXPECT_EQ(Listing(), "f0000  fffff\nlength: 65536 bytes\n\n");
  EXPECT_EQ(State().blockMask, 0x3F) << "blocks 0 to 5 of the M16C/62P lie above 0x0F0000";

  // A file without a data byte is refused, so there is no empty listing.
  ASSERT_EQ(Load(kS0 + kS8), ERR_FILE);
  int size = 0;
  // The whole block loaded a moment ago must not be listed either: the refused file has taken that
  // image out of force.
  EXPECT_EQ(KVBOOT_BufLenAdr(&size), ERR_NO_IMAGE);
  std::vector<char> listing(64, '#');
  EXPECT_EQ(KVBOOT_AdrArea(listing.data()), ERR_NO_IMAGE);
}

TEST_F(ImageLoad, ListingSizeGrowsForSixDigitAddressesAndLongLengths) {
  UseProcessor(6);  // M32C/87: six-digit addresses
  std::string text = kS0;
  // 600 records of 250 bytes are 150000 bytes, 0x249F0 in hexadecimal, so the last address is
  // 0xF80000 + 0x249F0 - 1 = 0xFA49EF. With the 16 bytes near the top the length has six digits.
  // Listing itself checks that the reported size still holds the text and its terminator.
  for (std::uint32_t a = 0xF80000; a < 0xF80000 + 150000; a += 250) text += S2(a, std::vector<std::uint8_t>(250, 0x5A));
  text += S2(0xFFFF00, Bytes(16));
  ASSERT_EQ(Load(text + kS8), 0);
  EXPECT_EQ(Listing(), "f80000  fa49ef\nffff00  ffff0f\nlength: 150016 bytes\n\n");
}

TEST_F(ImageLoad, BlockMaskIsZeroBeforeAnyLoad) {
  // The preset value proves that the zero is written by the call. Unlike the length and the
  // listing, the block mask can be asked for without an image and still returns status 0.
  short mask = 0x7777;
  EXPECT_EQ(KVBOOT_BlkBel(&mask), 0);
  EXPECT_EQ(mask, 0);
}

// --- record types ------------------------------------------------------------------

struct TypeCase {
  // The instantiation uses this as the test's name, so it must be unique within its suite and hold
  // nothing but letters, digits and underscores, as GoogleTest demands.
  std::string name;
  std::string text;
  int expected;
  // Compared for a file that loads; a refused case leaves it empty.
  std::vector<Range> ranges;
  // Being last and having a default, it can be left out of the brace lists of the S-record cases;
  // Intel() sets it for the others.
  int format = QUILLON_FORMAT_SRECORD;
};

TypeCase Intel(TypeCase c) {
  c.format = QUILLON_FORMAT_INTEL_HEX;
  return c;
}

class RecordTypes : public ImageLoad, public ::testing::WithParamInterface<TypeCase> {};

// Status and loaded flag are checked as a pair, so a refusal that still leaves an image in force
// fails the test even when its error code is right.
TEST_P(RecordTypes, LoadAsDocumented) {
  const TypeCase& c = GetParam();
  EXPECT_EQ(Load(c.text, c.format), c.expected);
  EXPECT_EQ(Loaded(), c.expected == 0);
  if (c.expected == 0) {
    EXPECT_EQ(Ranges(), c.ranges);
  }
}

// Eight bytes with the values 0 to 7, inside block 5 of processor 3, with a line end at the end of
// the text. Cases that need the bare record cut that last character off.
const std::string kData = S2(0x0F0000, Bytes(8));

const std::vector<Range> kDataRange = {{0x0F0000, 0x0F0007}};

// The longest record follows from its one-byte count: 255 less three address bytes and the
// checksum leaves 251 data bytes, which end at 0x0F00FA. CrlfAtTheLengthLimit pads the record to
// 1024 characters and then adds "\r", so a limit applied before blanks are dropped would refuse
// it. In the last case one "x" after the same kind of blanks is enough for a refusal. The S1
// record is well formed and is refused for its address, 0x1000.
INSTANTIATE_TEST_SUITE_P(
    SRecords, RecordTypes,
    ::testing::Values(
        TypeCase{"HeaderIsOptional", kData + kS8, 0, kDataRange},
        TypeCase{"S3DataIsLoaded", kS0 + SRecord('3', 0x000F0000, Bytes(8), 4) + kS8, 0, kDataRange},
        TypeCase{"S1DataIsLoadedAndLiesBelowTheFlash", kS0 + SRecord('1', 0x1000, Bytes(8), 2) + kS8, ERR_FILE, {}},
        TypeCase{"S5AndS6CountTheDataRecordsBeforeThem",
                 kS0 + kData + SRecord('5', 1, {}, 2) + SRecord('6', 1, {}, 3) + kS8, 0, kDataRange},
        TypeCase{"S9Ends", kS0 + kData + SRecord('9', 0, {}, 2), 0, kDataRange},
        TypeCase{"S7Ends", kS0 + kData + SRecord('7', 0, {}, 4), 0, kDataRange},
        TypeCase{"S8WithBadChecksumIsRefused", kS0 + kData + SRecord('8', 0, {}, 3, 1), ERR_CHECKSUM, {}},
        TypeCase{"LaterHeaderIsPassedOver", kS0 + kData + SRecord('0', 0, {'x'}, 2) + kS8, 0, kDataRange},
        TypeCase{"BlankLinesArePassedOver", "\n\n" + kS0 + "  \n" + kData + "\t\r\n" + kS8, 0, kDataRange},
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

// A segment counts in units of 16 bytes: 0xF123 * 16 + 0x0010 = 0x0F1240. A linear address
// supplies the upper 16 bits: 0x000F gives 0x0F0000. The latest address record replaces the base
// and is not added to it: after linear 0x0020, segment 0xF000 gives 0x0F0000, where a sum would be
// 0x2F0000 and lie outside the flash. The end record carries a checksum of its own, so
// ":00000001FE" is refused where FF would be right.
INSTANTIATE_TEST_SUITE_P(
    IntelHex, RecordTypes,
    ::testing::Values(
        Intel(TypeCase{"SegmentF000", HexRecord(2, 0, {0xF0, 0x00}) + HexRecord(0, 0x1234, Bytes(4)) + kHexEnd, 0,
                 {{0x0F1234, 0x0F1237}}}),
        Intel(TypeCase{"SegmentNotAMultipleOf1000",
                 HexRecord(2, 0, {0xF1, 0x23}) + HexRecord(0, 0x0010, Bytes(4)) + kHexEnd, 0,
                 {{0x0F1240, 0x0F1243}}}),
        Intel(TypeCase{"SegmentAfterLinearAddressSetsTheBase",
                 HexRecord(4, 0, {0x00, 0x20}) + HexRecord(2, 0, {0xF0, 0x00}) + HexRecord(0, 0, Bytes(4)) + kHexEnd, 0,
                 {{0x0F0000, 0x0F0003}}}),
        Intel(TypeCase{"LinearAddressAfterSegmentSetsTheBase",
                 HexRecord(2, 0, {0xE0, 0x00}) + HexRecord(4, 0, {0x00, 0x0F}) + HexRecord(0, 0x10, Bytes(4)) + kHexEnd,
                 0, {{0x0F0010, 0x0F0013}}}),
        Intel(TypeCase{"EndWithBadChecksumIsRefused", HexRecord(2, 0, {0xF0, 0x00}) + HexRecord(0, 0, Bytes(4)) +
                                                    ":00000001FE\n",
                 ERR_CHECKSUM, {}}),
        Intel(TypeCase{"DataWithoutSegmentLiesBelowTheFlash", HexRecord(0, 0x1000, Bytes(4)) + kHexEnd, ERR_FILE, {}}),
        Intel(TypeCase{"BadDataChecksum", HexRecord(2, 0, {0xF0, 0x00}) + HexRecord(0, 0, Bytes(4), 1) + kHexEnd,
                 ERR_CHECKSUM, {}}),
        Intel(TypeCase{"BadSegmentChecksum", HexRecord(2, 0, {0xF0, 0x00}, 1) + kHexEnd, ERR_CHECKSUM, {}}),
        Intel(TypeCase{"SegmentWithoutItsBytes", HexRecord(2, 0, {}) + kHexEnd, ERR_CHECKSUM, {}}),
        Intel(TypeCase{"NoEndRecord", HexRecord(2, 0, {0xF0, 0x00}) + HexRecord(0, 0, Bytes(4)), ERR_FILE, {}})),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

// --- files that hide what they hold -----------------------------------------------------
// Each loads to exactly its data, or is refused; none may pass as an image
// with less in it than the file holds. The fixtures are made by srec_cat
// (tests/fixtures/make-fixtures.sh).

struct HidingCase {
  std::string name;
  std::string text;  // the file, or empty for `fixture`
  int format;
  int expected;
  // Checked along with the ranges when the case loads, and left at 0 for refusals.
  std::uint32_t programLength;
  std::vector<Range> ranges;
  // When set, the test reads this file from the fixture directory and doesn't look at the text.
  std::string fixture = {};
};

// Goes on where kData stops, in address and in values, so the two together load as the one range
// of 16 bytes below.
const std::string kData2 = S2(0x0F0008, Bytes(8, 8));
const std::vector<Range> kTwoRecords = {{0x0F0000, 0x0F000F}};
const std::string kBom = "\xEF\xBB\xBF";
// Moves the base to 0xF000 * 16 = 0x0F0000, so a data record at offset 0 lands at the start of
// block 5.
const std::string kSegmentF000 = HexRecord(2, 0, {0xF0, 0x00});
const std::vector<Range> kHexRange = {{0x0F0000, 0x0F0003}};

class HidingFiles : public ImageLoad, public ::testing::WithParamInterface<HidingCase> {};

// The image loaded first holds 8 bytes. After a refusal ProgLength has to answer ERR_NO_IMAGE; an
// answer of 0 would mean that the old image is still offered as if it came from the new file.
TEST_P(HidingFiles, LoadTheirDataOrAreRefused) {
  const HidingCase& c = GetParam();
  ASSERT_EQ(Load(kS0 + kData2 + kS8), 0) << "a loaded image before, which a refusal must not leave in force";
  const int status = c.fixture.empty() ? Load(c.text, c.format)
                                       : KVBOOT_ReadFile((QUILLON_FIXTURE_DIR "/" + c.fixture).c_str(), c.format);
  EXPECT_EQ(status, c.expected);
  EXPECT_EQ(Loaded(), c.expected == 0);
  // No case expects -1, so a length that the call fails to write shows up in the comparison below.
  int length = -1;
  EXPECT_EQ(KVBOOT_ProgLength(&length), c.expected == 0 ? 0 : ERR_NO_IMAGE);
  if (c.expected == 0) {
    EXPECT_EQ(static_cast<std::uint32_t>(length), c.programLength);
    EXPECT_EQ(Ranges(), c.ranges);
  }
}

// Lower-case marks, hexadecimal digits kept as they are.
std::string LowerMarks(std::string text) {
  // A mark counts as one at the start of the text or right after a line end; an S anywhere else in
  // a line stays as it is.
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == 'S' && (at == 0 || text[at - 1] == '\n')) text[at] = 's';
  }
  return text;
}

// Every line of `text` with `indent` before it.
std::string Indented(const std::string& text, const std::string& indent) {
  // getline takes the line end off and the loop puts one back on every line, so a text without a
  // final line end gains one. Empty text stays empty.
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out += indent + line + "\n";
  return out;
}


// The defaults for length and ranges let a refused case end with its error code.
HidingCase Srec(std::string name, std::string text, int expected, std::uint32_t length = 0, std::vector<Range> r = {}) {
  return {std::move(name), std::move(text), QUILLON_FORMAT_SRECORD, expected, length, std::move(r)};
}
HidingCase Ihex(std::string name, std::string text, int expected, std::uint32_t length = 0, std::vector<Range> r = {}) {
  return {std::move(name), std::move(text), QUILLON_FORMAT_INTEL_HEX, expected, length, std::move(r)};
}
// Leaves the text empty and fills in the file name, which is what makes the test read from the
// fixture directory.
HidingCase Fixture(std::string name, std::string file, int format, int expected, std::uint32_t length = 0,
                   std::vector<Range> r = {}) {
  return {std::move(name), {}, format, expected, length, std::move(r), std::move(file)};
}

// A count record is compared with the data records before it, so S5 with 0 ahead of the data is
// right, and a record without data bytes counts too. S6NotMatching stores 0x010002 for two
// records: its lower 16 bits match, so the case fails if the count is cut to 16 bits. 3000 bytes
// from 0x0EFE00 end at 0x0F09B7 and cross 0x0F0000, so linear.hex needs a second linear address on
// the way. Such an address record must carry two data bytes, no more and no fewer.
INSTANTIATE_TEST_SUITE_P(
    Cases, HidingFiles,
    ::testing::Values(
        // Records that are records for all their looks.
        Srec("IndentedWithSpaces", Indented(kS0 + kData + kData2 + kS8, "   "), 0, 16, kTwoRecords),
        Srec("IndentedWithTabs", Indented(kS0 + kData + kData2 + kS8, "\t \t"), 0, 16, kTwoRecords),
        Srec("LowerCaseMarks", LowerMarks(kS0 + kData + kData2 + kS8), 0, 16, kTwoRecords),
        Srec("OneLowerCaseDataRecordAmongOthers", kS0 + kData + LowerMarks(kData2) + kS8, 0, 16, kTwoRecords),
        Srec("ByteOrderMark", kBom + kData + kData2 + kS8, 0, 16, kTwoRecords),
        Srec("ByteOrderMarkBeforeAnIndentedRecord", kBom + "  " + kData + kData2 + kS8, 0, 16, kTwoRecords),
        Srec("MarkWithoutARecordTypeIsRefused", "S\nSee the notes\ns-record file\n" + kData + kS8, ERR_FILE),
        // Files that hold no data byte.
        Srec("HeaderAndEndOnly", kS0 + kS8, ERR_FILE),
        Srec("LoneS9Line", "S9030000FC\n", ERR_FILE),
        Srec("TextWithAnS9Line", "Release notes\nS9\n" + kData, ERR_FILE),
        Srec("ZeroLengthDataRecordsOnly", kS0 + S2(0x0F0000, {}) + SRecord('1', 0x8000, {}, 2) + kS8, ERR_FILE),
        Srec("OnlyLinesThatAreNoRecords", "firmware\n  \n;S2\n", ERR_FILE),
        Fixture("HeaderCountOfNoneAndEndFromSrecCat", "no_data.mot", QUILLON_FORMAT_SRECORD, ERR_FILE),
        // Count records.
        Srec("S5Matching", kS0 + kData + kData2 + SRecord('5', 2, {}, 2) + kS8, 0, 16, kTwoRecords),
        Srec("S5CountsZeroLengthRecordsToo", kS0 + S2(0x0F0100, {}) + kData + SRecord('5', 2, {}, 2) + kS8, 0, 8,
             kDataRange),
        Srec("S5OfNoneBeforeTheData", kS0 + SRecord('5', 0, {}, 2) + kData + kS8, 0, 8, kDataRange),
        Srec("S5NotMatching", kS0 + kData + kData2 + SRecord('5', 3, {}, 2) + kS8, ERR_FILE),
        Srec("S5CountingOneRecordTooFew", kS0 + kData + kData2 + SRecord('5', 1, {}, 2) + kS8, ERR_FILE),
        Srec("S5WithBadChecksum", kS0 + kData + kData2 + SRecord('5', 2, {}, 2, 1) + kS8, ERR_CHECKSUM),
        Srec("S6Matching", kS0 + kData + kData2 + SRecord('6', 2, {}, 3) + kS8, 0, 16, kTwoRecords),
        Srec("S6NotMatching", kS0 + kData + kData2 + SRecord('6', 0x010002, {}, 3) + kS8, ERR_FILE),
        Srec("S6WithBadChecksum", kS0 + kData + SRecord('6', 1, {}, 3, 2) + kS8, ERR_CHECKSUM),
        Fixture("S5AsSrecCatWritesIt", "s2_default.mot", QUILLON_FORMAT_SRECORD, 0, 3000, {{0x0F7F00, 0x0F8AB7}}),
        // Intel HEX.
        Ihex("IndentedIntelHex", Indented(kSegmentF000 + HexRecord(0, 0, Bytes(4)) + kHexEnd, " \t"), 0, 4, kHexRange),
        Ihex("IntelHexByteOrderMark", kBom + kSegmentF000 + HexRecord(0, 0, Bytes(4)) + kHexEnd, 0, 4, kHexRange),
        Fixture("LinearAddressesFromSrecCat", "linear.hex", QUILLON_FORMAT_INTEL_HEX, 0, 3000, {{0x0EFE00, 0x0F09B7}}),
        Ihex("LinearAddressF", HexRecord(4, 0, {0x00, 0x0F}) + HexRecord(0, 0, Bytes(4)) + kHexEnd, 0, 4, kHexRange),
        Ihex("LinearAddressWithBadChecksum", HexRecord(4, 0, {0x00, 0x0F}, 1) + HexRecord(0, 0, Bytes(4)) + kHexEnd,
             ERR_CHECKSUM),
        Ihex("LinearAddressOfThreeBytes", HexRecord(4, 0, {0x00, 0x0F, 0x00}) + HexRecord(0, 0, Bytes(4)) + kHexEnd,
             ERR_CHECKSUM),
        Ihex("LinearAddressOfOneByte", HexRecord(4, 0, {0x0F}) + HexRecord(0, 0, Bytes(4)) + kHexEnd, ERR_CHECKSUM),
        Ihex("StartAddresses03And05ArePassedOver",
             HexRecord(3, 0, {0x00, 0x00, 0xF0, 0x00}) + kSegmentF000 + HexRecord(0, 0, Bytes(4)) +
                 HexRecord(5, 0, {0x00, 0x0F, 0x00, 0x00}) + kHexEnd,
             0, 4, kHexRange),
        Ihex("OnlyAddressRecords", kSegmentF000 + HexRecord(4, 0, {0x00, 0x0F}) + kHexEnd, ERR_FILE),
        Ihex("ZeroLengthIntelHexDataRecordsOnly", kSegmentF000 + HexRecord(0, 0, {}) + kHexEnd, ERR_FILE),
        Fixture("EndRecordAloneFromSrecCat", "no_data.hex", QUILLON_FORMAT_INTEL_HEX, ERR_FILE)),
    [](const ::testing::TestParamInfo<HidingCase>& info) { return info.param.name; });

// --- refused files --------------------------------------------------------------------

struct RefusedCase {
  std::string name;
  std::string text;
  int expected;
};

class RefusedFiles : public ImageLoad, public ::testing::WithParamInterface<RefusedCase> {};

// Besides the status, this checks that no byte reached the image, not even the part of a record
// that does lie inside the flash.
TEST_P(RefusedFiles, FailAndWriteNothingOutsideTheBuffers) {
  UseProcessor(1);  // M16C/62A: its window reaches below the flash
  // Static storage keeps this large copy, image buffer included, off the stack. It outlives a
  // single case, so it is assigned again on the next line instead of being initialised here.
  static LibraryState before;
  before = State();
  EXPECT_EQ(Load(GetParam().text), GetParam().expected);
  EXPECT_FALSE(Loaded());
  int length = 0;
  EXPECT_EQ(KVBOOT_ProgLength(&length), ERR_NO_IMAGE);
  EXPECT_TRUE(std::all_of(State().imageBuffer.begin(), State().imageBuffer.end(), [](std::uint8_t b) { return b == 0xFF; }))
      << "nothing of these files may be stored: the window stays erased";
  // The read buffer is a different one from the image buffer, and a refused load has no business
  // in it.
  EXPECT_EQ(State().readBuffer, before.readBuffer);
}

// The flash of this processor starts at 0x0C0000, so 16 bytes from 0x0BFFF8 have their last eight
// inside it and are still refused whole. In the two CountTooSmall cases the checksums are right
// for the bytes given, for example 03 + 0F + 00 = 0x12 with complement 0xED, so the refusal has to
// come from the count. CountLongerThanTheLine announces 0x14 = 20 bytes and holds six.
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

// --- the load report: why and where a file was refused -------------------------------------

struct ReportCase {
  std::string name;
  std::string text;
  // Written as plain numbers in the list below: 0 with the S-record texts, 1 with the Intel HEX
  // ones.
  int format;
  int status;
  LoadCause cause;
  // Counted from 1 with blank lines included; 0 means that no line was read.
  long line;
  // Set in the cases refused for an address outside the flash or for one range too many, and 0 in
  // the others.
  std::uint32_t address = 0;
};

class LoadReports : public ImageLoad, public ::testing::WithParamInterface<ReportCase> {};

// The same file is loaded twice, first through the internal call that returns the full report and
// then through the export, which can hand on nothing but the status. Both have to agree.
TEST_P(LoadReports, NameTheCauseAndTheLine) {
  const ReportCase& c = GetParam();
  const std::string path = UniqueTempPath("quillon_report");
  std::ofstream(path, std::ios::binary) << c.text;
  const LoadReport report = ops::LoadImageFile(path.c_str(), c.format);
  EXPECT_EQ(report.status, c.status);
  EXPECT_EQ(report.cause, c.cause);
  EXPECT_EQ(report.line, c.line);
  EXPECT_EQ(report.address, c.address);
  EXPECT_EQ(Loaded(), c.status == 0);
  EXPECT_EQ(KVBOOT_ReadFile(path.c_str(), c.format), c.status) << "the export hands on the report's status";
}

std::string ManyRanges(std::size_t n) {
  std::string text = kS0;
  for (std::uint32_t r = 0; r < n; ++r) text += S2(0x0E0000 + r * 32, Bytes(16));
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadReports,
    ::testing::Values(
        ReportCase{"Loaded", kS0 + kData + kS8, 0, 0, LoadCause::kLoaded, 3},
        ReportCase{"ChecksumOfTheThirdLine", kS0 + kData + S2(0x0F0008, Bytes(8), 1) + kS8, 0, ERR_CHECKSUM,
                   LoadCause::kChecksum, 3},
        ReportCase{"BlankLinesCount", "\n\n  \n" + kData + "S2\n" + kS8, 0, ERR_CHECKSUM, LoadCause::kShortRecord, 5},
        ReportCase{"NotHexadecimal", kS0 + "S2080F0000G0010203E4\n" + kS8, 0, ERR_CHECKSUM,
                   LoadCause::kNotHexadecimal, 2},
        ReportCase{"ShortRecord", kS0 + "S2140F0000000102\n" + kS8, 0, ERR_CHECKSUM, LoadCause::kShortRecord, 2},
        ReportCase{"CountTooSmall", kS0 + "S2030F00ED\n" + kS8, 0, ERR_CHECKSUM, LoadCause::kCountTooSmall, 2},
        ReportCase{"LineTooLong", kS0 + "S2" + std::string(2000, '0') + "\n" + kS8, 0, ERR_CHECKSUM,
                   LoadCause::kLineTooLong, 2},
        ReportCase{"CountRecordMismatch", kS0 + kData + SRecord('5', 7, {}, 2) + kS8, 0, ERR_FILE,
                   LoadCause::kCountMismatch, 3},
        ReportCase{"BelowTheFlash", kS0 + kData + S2(0x07FF00, Bytes(16)) + kS8, 0, ERR_FILE, LoadCause::kOutsideFlash,
                   3, 0x07FF00},
        ReportCase{"OverTheTop", kS0 + S2(0x0FFFF8, Bytes(16)) + kS8, 0, ERR_FILE, LoadCause::kOutsideFlash, 2,
                   0x100000},
        ReportCase{"The257thRange", ManyRanges(257) + kS8, 0, ERR_FILE, LoadCause::kTooManyRanges, 258,
                   0x0E0000 + 256 * 32},
        ReportCase{"NoEndRecord", kS0 + kData + "\n", 0, ERR_FILE, LoadCause::kNoEndRecord, 3},
        ReportCase{"NoData", "\xEF\xBB\xBF" + kS0 + "\n" + kS8, 0, ERR_FILE, LoadCause::kNoData, 3},
        ReportCase{"EmptyFile", "", 0, ERR_FILE, LoadCause::kNoEndRecord, 0},
        ReportCase{"IntelHexChecksum", HexRecord(2, 0, {0xF0, 0x00}) + HexRecord(0, 0, Bytes(4), 5) + kHexEnd, 1,
                   ERR_CHECKSUM, LoadCause::kChecksum, 2},
        ReportCase{"IntelHexLinearAddressOfThreeBytes", HexRecord(4, 0, {0, 0x0F, 0}) + kHexEnd, 1, ERR_CHECKSUM,
                   LoadCause::kBadAddressRecord, 1},
        ReportCase{"IntelHexOutsideTheFlash", HexRecord(4, 0, {0x00, 0x20}) + HexRecord(0, 0x10, Bytes(4)) + kHexEnd, 1,
                   ERR_FILE, LoadCause::kOutsideFlash, 2, 0x200010},
        ReportCase{"IntelHexNoData", HexRecord(2, 0, {0xF0, 0x00}) + kHexEnd, 1, ERR_FILE, LoadCause::kNoData, 2},
        ReportCase{"IntelHexNoEndRecord", "  " + HexRecord(2, 0, {0xF0, 0x00}) + HexRecord(0, 0, Bytes(4)), 1,
                   ERR_FILE, LoadCause::kNoEndRecord, 2}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

// --- every line accounted for ---------------------------------------------------------
// Each file is refused naming its first line that a whole file of its format
// does not hold, or loads all of its data; a refusal leaves no image in
// force, not even the one loaded before.

class EveryLine : public ImageLoad, public ::testing::WithParamInterface<AccountedCase> {};

// The image loaded first lies in page 0x0F08, away from the page the cases fill. Expecting 0x0F00
// as the sole flagged page at the end therefore also shows that the old page flag is gone.
TEST_P(EveryLine, IsAccountedFor) {
  const AccountedCase& c = GetParam();
  ASSERT_EQ(Load(kS0 + S2(0x0F0800, Bytes(8)) + kS8), 0) << "a loaded image before";
  const std::string path = UniqueTempPath("quillon_lines");
  std::ofstream(path, std::ios::binary) << c.text;
  const LoadReport report = ops::LoadImageFile(path.c_str(), c.format);
  EXPECT_EQ(report.status, c.status);
  EXPECT_EQ(report.cause, c.cause);
  EXPECT_EQ(report.line, c.line);
  EXPECT_EQ(Loaded(), c.status == 0);
  EXPECT_EQ(KVBOOT_ReadFile(path.c_str(), c.format), c.status) << "the export hands on the report's status";
  int length = -1;
  EXPECT_EQ(KVBOOT_ProgLength(&length), c.status == 0 ? 0 : ERR_NO_IMAGE);
  if (c.status == 0) {
    EXPECT_EQ(static_cast<std::uint32_t>(length), c.programLength);
    EXPECT_EQ(FlaggedPages(), std::vector<std::uint32_t>{0x0F00});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EveryLine, ::testing::ValuesIn(AccountedCases()),
                         [](const ::testing::TestParamInfo<AccountedCase>& info) { return std::string(info.param.name); });

// A file's bytes read where they lie in memory (TextView) load as the file
// does: the same report, the same image, the same first record mark.
class BytesInMemory : public ::testing::TestWithParam<AccountedCase> {};

// Each case is read once from disk and once from memory, and the two results are compared field by
// field. No library state is needed: the readers get the processor's definition as an argument and
// return their image.
TEST_P(BytesInMemory, LoadAsTheFileDoes) {
  const AccountedCase& c = GetParam();
  const std::string path = UniqueTempPath("quillon_in_memory");
  std::ofstream(path, std::ios::binary) << c.text;
  const ProcessorDefinition& p = *FindProcessor(3);
  // Both kinds of source go through the same lambda as a ByteSource, so the reader can't differ
  // between the two runs; what remains is how the bytes are supplied.
  const auto read = [&](ByteSource& source) {
    return c.format == QUILLON_FORMAT_SRECORD ? ReadSRecordFile(source, p) : ReadIntelHexFile(source, p);
  };
  FirmwareFile file(path.c_str());
  ASSERT_TRUE(file.IsOpen());
  const ImageRead fromFile = read(file);
  // The view reads out of this string, so it must stay alive and unchanged for as long as the
  // views below are in use. Comparing it with the case's text at the end shows that reading didn't
  // alter it.
  const std::string bytes = c.text;
  TextView view(bytes);
  const ImageRead fromBytes = read(view);
  EXPECT_EQ(fromBytes.report.status, c.status);
  EXPECT_EQ(fromBytes.report.cause, fromFile.report.cause);
  EXPECT_EQ(fromBytes.report.line, fromFile.report.line);
  EXPECT_EQ(fromBytes.report.records, fromFile.report.records);
  EXPECT_EQ(fromBytes.report.endLine, fromFile.report.endLine);
  // Has to be an ASSERT: the block below follows both pointers after testing just one of them.
  ASSERT_EQ(fromBytes.image != nullptr, fromFile.image != nullptr);
  if (fromFile.image) {
    EXPECT_EQ(fromBytes.image->programLength, fromFile.image->programLength);
    EXPECT_EQ(fromBytes.image->rangeCount, fromFile.image->rangeCount);
    EXPECT_EQ(fromBytes.image->rangeStart, fromFile.image->rangeStart);
    EXPECT_EQ(fromBytes.image->rangeEnd, fromFile.image->rangeEnd);
    EXPECT_EQ(fromBytes.image->blockMask, fromFile.image->blockMask);
    EXPECT_EQ(fromBytes.image->pageFlags, fromFile.image->pageFlags);
    std::vector<std::uint8_t> a(kImageSize), b(kImageSize);
    fromBytes.image->CopyWindow(a.data());
    fromFile.image->CopyWindow(b.data());
    EXPECT_TRUE(a == b) << "the window's bytes";
  }
  // Reading uses a source up, so looking for the first record mark needs a fresh file and a fresh
  // view that start at the beginning.
  FirmwareFile again(path.c_str());
  TextView sniffed(bytes);
  EXPECT_EQ(FirstRecordMark(sniffed), FirstRecordMark(again));
  EXPECT_EQ(bytes, c.text) << "read in place, not changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, BytesInMemory, ::testing::ValuesIn(AccountedCases()),
                         [](const ::testing::TestParamInfo<AccountedCase>& info) { return std::string(info.param.name); });

TEST(BytesInMemory, AnEmptyViewEndsAtOnce) {
  // The braces matter: with parentheses outside, this line would declare a function. The
  // parameterised tests run under the name Cases/BytesInMemory, so this plain test is not mixed
  // with them.
  TextView empty{std::string_view()};
  char buffer[4];
  EXPECT_EQ(empty.Read(buffer, sizeof buffer), 0u);
  TextView none{std::string_view()};
  // No bytes at all is treated like an empty file on disk: the end record is what is found to be
  // absent, not the data.
  EXPECT_EQ(ReadSRecordFile(none, *FindProcessor(3)).report.cause, LoadCause::kNoEndRecord);
}

TEST_F(ImageLoad, ReportsTellTheNumbersBehindTheirCause) {
  const auto report = [](const std::string& text, int format) {
    const std::string path = UniqueTempPath("quillon_report");
    std::ofstream(path, std::ios::binary) << text;
    return ops::LoadImageFile(path.c_str(), format);
  };
  const LoadReport checksum = report(kS0 + S2(0x0F0000, {0x01}, 3) + kS8, 0);
  // The record's count is 5: three address bytes, one data byte and the checksum. Its sum is 05 +
  // 0F + 01 = 0x15 and the S-record checksum is the ones' complement, 0xEA. The builder's last
  // argument is added to the stored one, which gives 0xED.
  EXPECT_EQ(checksum.expectedChecksum, static_cast<std::uint8_t>(~(5 + 0x0F + 0x01)));
  EXPECT_EQ(checksum.storedChecksum, static_cast<std::uint8_t>(checksum.expectedChecksum + 3));
  const LoadReport hexChecksum = report(HexRecord(4, 0, {0x00, 0x0F}, 2) + kHexEnd, 1);
  // This record's bytes also add up to 0x15, 02 + 04 + 0F, but Intel HEX takes the two's
  // complement, so 0xEB is expected here where an S-record would have 0xEA.
  EXPECT_EQ(hexChecksum.expectedChecksum, 0xEB);
  EXPECT_EQ(hexChecksum.storedChecksum, 0xED);

  // Three data records against a stored count of 0x010002. The report has to give the whole 24-bit
  // number, not its lower half, for a message built from it to be right.
  const LoadReport count = report(kS0 + kData + kData + kData + SRecord('6', 0x010002, {}, 3) + kS8, 0);
  EXPECT_EQ(count.cause, LoadCause::kCountMismatch);
  EXPECT_EQ(count.counted, 0x010002u);
  EXPECT_EQ(count.found, 3u);

  // A file in the other format: refused at its first record, none of the
  // format read.
  const LoadReport hexAsSrec = report("\n" + HexRecord(2, 0, {0xF0, 0x00}) + kHexEnd, 0);
  EXPECT_EQ(hexAsSrec.cause, LoadCause::kOtherFormat);
  EXPECT_EQ(hexAsSrec.line, 2);
  EXPECT_EQ(hexAsSrec.records, 0);
  EXPECT_EQ(hexAsSrec.otherFormatLine, 2);
  // The header is itself an S-record, so the first line already gives the other format away,
  // before any data record is looked at.
  const LoadReport srecAsHex = report(kS0 + kData + kS8, 1);
  EXPECT_EQ(srecAsHex.cause, LoadCause::kOtherFormat);
  EXPECT_EQ(srecAsHex.records, 0);
  EXPECT_EQ(srecAsHex.otherFormatLine, 1);
  const LoadReport plain = report(kS0 + kData + kS8, 0);
  // Header and end record count as records too, so one data record makes three.
  EXPECT_EQ(plain.records, 3);
  EXPECT_EQ(plain.otherFormatLine, 0);
}

// Refusals of the file itself, before a byte of it is read.
TEST_F(ImageLoad, ReportsOfFilesThatAreNotRead) {
  const LoadReport missing = ops::LoadImageFile("/nonexistent/dir/firmware.mot", 0);
  EXPECT_EQ(missing.status, ERR_FILE);
  EXPECT_EQ(missing.cause, LoadCause::kCannotOpen);
#ifdef _WIN32
  EXPECT_EQ(missing.systemError, 3) << "ERROR_PATH_NOT_FOUND";
#else
  EXPECT_EQ(missing.systemError, ENOENT);
#endif
  EXPECT_EQ(missing.line, 0);

  // A directory exists, and on some systems it can even be opened, so it gets a cause of its own
  // instead of kCannotOpen.
  const std::string folder = UniqueTempPath("quillon_folder");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const LoadReport directory = ops::LoadImageFile(folder.c_str(), 0);
  EXPECT_EQ(directory.status, ERR_FILE);
  EXPECT_EQ(directory.cause, LoadCause::kNotRegularFile);
  std::filesystem::remove(folder);

  const std::string huge = UniqueTempPath("quillon_huge");
  std::ofstream(huge, std::ios::binary) << kS0 << kData << kS8;
  // The file starts with a complete, loadable S-record text, so its size is the one thing wrong
  // with it. One byte over the limit is enough.
  std::filesystem::resize_file(huge, kMaxFirmwareFileBytes + 1);  // sparse: costs no disk
  const LoadReport large = ops::LoadImageFile(huge.c_str(), 0);
  EXPECT_EQ(large.status, ERR_FILE);
  EXPECT_EQ(large.cause, LoadCause::kTooLarge);
  EXPECT_EQ(large.fileSize, kMaxFirmwareFileBytes + 1);
  EXPECT_EQ(large.line, 0);
  std::filesystem::remove(huge);
  EXPECT_FALSE(Loaded());
}

// The three addresses lie in blocks 5, 0 and 6. The block of the failing record is marked as well,
// so the mask survives the refusal although length and page flags are gone. Code that reads the
// mask after a failed load relies on this.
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

// 256 separate ranges are the most an image can hold. The extra record at 0x0F0000 doesn't adjoin
// the last of them, which ends at 0x0E1FEF, so it would need a 257th entry.
TEST_F(ImageLoad, MoreThan256RangesAreRefused) {
  std::string text = kS0;
  for (std::uint32_t r = 0; r < 256; ++r) text += S2(0x0E0000 + r * 32, Bytes(16));
  ASSERT_EQ(Load(text + kS8), 0);
  EXPECT_EQ(State().rangeCount, 256u);
  EXPECT_EQ(Load(text + S2(0x0F0000, Bytes(16)) + kS8), ERR_FILE);
  EXPECT_EQ(State().rangeCount, 256u) << "nothing is stored beyond the lists";
}

// The readers build an image of their own for the definition they are given
// and leave the library's state alone; only a load through the library
// places that image in the state.
TEST_F(ImageLoad, ReadersReturnTheirImageAndLeaveTheStateAlone) {
  ASSERT_EQ(Load(kS0 + kData + kS8), 0);
  const std::uint32_t length = State().programLength;
  const std::uint16_t mask = State().blockMask;
  // 0xFFF000 lies far above the flash of processor 3, which is still the selected one. That this
  // file loads shows that the reader goes by the definition it is given and not by the one in the
  // state.
  TextSource source(kS0 + S2(0xFFF000, Bytes(0x20)) + kS8);
  const ImageRead read = ReadSRecordFile(source, *FindProcessor(6));  // the M32C/87
  ASSERT_EQ(read.report.status, 0);
  ASSERT_NE(read.image, nullptr);
  EXPECT_EQ(read.image->rangeCount, 1u);
  EXPECT_EQ(read.image->rangeStart[0], 0xFFF000u);
  EXPECT_EQ(read.image->rangeEnd[0], 0xFFF01Fu);
  EXPECT_EQ(read.image->programLength, 0x20u);
  EXPECT_EQ(read.image->blockMask, 1 << 0);
  EXPECT_EQ(read.image->ByteAt(0xFFF001), 0x01);
  EXPECT_EQ(read.image->ByteAt(0xFFF020), kErasedByte) << "a byte the file does not write";
  EXPECT_EQ(State().programLength, length) << "the state keeps the file the library loaded";
  EXPECT_EQ(State().blockMask, mask);
  EXPECT_TRUE(Loaded());

  // The same text goes to the Intel HEX reader with a processor whose flash doesn't reach
  // 0xFFF000. The format has to be noticed first, or the cause would be a different one.
  TextSource refused(kS0 + S2(0xFFF000, Bytes(0x20)) + kS8);
  const ImageRead outside = ReadIntelHexFile(refused, *FindProcessor(3));
  EXPECT_EQ(outside.report.cause, LoadCause::kOtherFormat) << "S-records hold no Intel HEX record";
  EXPECT_EQ(outside.report.otherFormatLine, 1);
  EXPECT_EQ(State().programLength, length);
}

// The old image goes even though there is no new file to read: ranges, length, block mask and page
// flags are all back at zero. A caller who overlooks the error therefore can't go on with the
// previous program.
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
  // /dev/zero has no end, so a loader that began to read it instead of asking for the file type
  // first would not get to an end of file.
  const std::vector<std::string> paths = {folder, "/dev/null", "/dev/zero"};
#endif
  for (const std::string& path : paths) {
    EXPECT_EQ(KVBOOT_ReadFile(path.c_str(), 0), ERR_FILE) << path;
    EXPECT_FALSE(Loaded()) << path;
    EXPECT_EQ(State().rangeCount, 0u) << path;
  }
  // A null path is answered with the same error as a file that can't be opened.
  EXPECT_EQ(KVBOOT_ReadFile(nullptr, 0), ERR_FILE);
  std::filesystem::remove(folder);
}

TEST_F(ImageLoad, FileFarLargerThanAnyImageIsRefused) {
  const std::string path = UniqueTempPath("quillon_huge") + ".mot";
  {
    // The inner block closes the stream before the file is resized, so no buffered bytes are
    // written afterwards.
    std::ofstream(path, std::ios::binary) << kS0 << kData << kS8;
  }
  std::filesystem::resize_file(path, 64ull * 1024 * 1024 + 1);  // sparse: costs no disk
  EXPECT_EQ(KVBOOT_ReadFile(path.c_str(), 0), ERR_FILE);
  std::filesystem::resize_file(path, 64ull * 1024 * 1024);
  const LoadReport atTheLimit = ops::LoadImageFile(path.c_str(), 0);
  EXPECT_EQ(atTheLimit.cause, LoadCause::kDataAfterEnd) << "read up to the zeros after the end record, not refused "
                                                           "for its size";
  EXPECT_EQ(atTheLimit.line, 4);
  std::filesystem::remove(path);
}

TEST_F(ImageLoad, PageReadFlagsSurviveALoad) {
  // Index 0x700 is the page of 0x0F0000, the one kData is about to fill. The load has to add its
  // own bit to this entry and keep the one already there; overwriting the entry would lose the
  // record that the page was read.
  State().pageFlags[0x700] = kPageRead;
  ASSERT_EQ(Load(kS0 + kData + kS8), 0);
  EXPECT_EQ(State().pageFlags[0x700], kPageRead | kPageHasData);
  // Takes the named bit away and leaves the data flag that the load has set.
  ResetPageFlags(kPageRead, true);
  EXPECT_EQ(State().pageFlags[0x700], kPageHasData);
}

// --- files made by srec_cat -------------------------------------------------------------

struct FixtureCase {
  std::string file;
  int format;
  int processor;
  // The raw bytes the record file was made from; the loaded image is compared with them one by
  // one.
  std::string binary;
  // Address of the first byte of the binary, and so the start of the one range expected.
  std::uint32_t address;
};

class SrecCatFixtures : public ImageLoad, public ::testing::WithParamInterface<FixtureCase> {};

// Bits of the blocks that [first, last] overlaps, from the definition's table.
std::uint16_t BlocksSpanned(std::uint32_t first, std::uint32_t last) {
  // Works out the expected mask from the block table alone, without the loader's help. The table
  // holds each block's lowest address, going down from the top of the flash, so a block ends one
  // below the start of the block before it. With the M16C/62A, 0x0FBFF0 to 0x0FC00F meets block 0
  // from 0x0FC000 and block 1 up to 0x0FBFFF, which gives 3. The last index is blockCount itself,
  // hence the <= in the loop.
  const ProcessorDefinition& p = State().processor;
  std::uint16_t mask = 0;
  std::uint32_t top = FlashTop();
  for (unsigned i = 0; i <= p.blockCount; ++i) {
    if (first <= top && last >= p.blockTable[i]) mask |= static_cast<std::uint16_t>(1u << i);
    top = p.blockTable[i] - 1;
  }
  return mask;
}

// The record files split the data in different ways, so the same binary arriving as one unbroken
// range shows that record length and address form leave no trace in the image.
TEST_P(SrecCatFixtures, LoadTheSourceImage) {
  const FixtureCase& c = GetParam();
  UseProcessor(c.processor);
  const std::string dir = QUILLON_FIXTURE_DIR "/";
  const std::string binary = ReadFileText(dir + c.binary);
  // ReadFileText returns an empty string for an absent file. Without this check the size less one
  // would wrap and the comparisons below would make no sense.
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
  // First page, last page and number together rule out a hole in between. For 3000 bytes from
  // 0x0F7F00 the pages run from 0x0F7F to 0x0F8A, which makes 12.
  EXPECT_EQ(pages.size(), last / 256 - c.address / 256 + 1);
}

INSTANTIATE_TEST_SUITE_P(Files, SrecCatFixtures,
                         ::testing::Values(FixtureCase{"s2_default.mot", 0, 3, "image_3000.bin", 0x0F7F00},
                                           FixtureCase{"s2_16_per_line.mot", 0, 3, "image_3000.bin", 0x0F7F00},
                                           FixtureCase{"s2_250_per_line.mot", 0, 3, "image_3000.bin", 0x0F7F00},
                                           FixtureCase{"s3_top.mot", 0, 6, "image_600.bin", 0xFFFDA8},
                                           FixtureCase{"segmented.hex", 1, 3, "image_3000.bin", 0x0EFE00}),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                           // GoogleTest doesn't accept a dot in a test name, so "s2_default.mot"
                           // becomes "s2_default_mot".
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
    // The fixed seed makes the same bytes on every run, so a failure can be repeated. The top byte
    // of each step is used because the low bits of such a generator repeat after short periods.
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
    // The quotes keep a temporary path with spaces in one piece. The offset puts the first byte of
    // the binary at 0x080000, the bottom of this processor's flash, and 2>&1 brings the tool's
    // messages into the test's output.
    const std::string command =
        "srec_cat '" + binary + "' -binary -offset 0x080000 -o '" + out + "' " + args + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_EQ(KVBOOT_ReadFile(out.c_str(), format), 0) << out;
    EXPECT_EQ(Ranges(), (std::vector<Range>{{0x080000, 0x0FFFFF}}));
    EXPECT_EQ(State().programLength, kImageSize);
    // Thirteen bits, one for each of blocks 0 to 12, so no block of the flash is left out.
    EXPECT_EQ(State().blockMask, 0x1FFF);
    EXPECT_EQ(FlaggedPages().size(), kPageCount);
    const std::string bytes = ReadFileText(binary);
    // The buffer can be compared from its first byte because the window of this processor starts
    // at the bottom of its flash and is as long as the flash.
    EXPECT_EQ(std::memcmp(State().imageBuffer.data(), bytes.data(), kImageSize), 0);
  }
}

}  // namespace
}  // namespace quillon::testing
