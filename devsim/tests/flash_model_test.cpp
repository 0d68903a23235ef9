// The processor tables and the NOR flash as the device holds them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "flash_model.h"
#include "processor_table.h"
#include "processors.h"

namespace devsim {
namespace {

// Checks the processor tables against figures written out by hand for six parts, then the flash
// model that is built from a table entry. The table supplies the address range, the block starts
// and the ID positions, and the model uses them for erasing, for the ID code and for placing image
// files. So a wrong table entry can also show up as a failing flash test. Programming is tried
// cell by cell, erasing block by block over the whole address range, and files by a round trip
// through a temporary folder.
struct PartCase {
  int code;
  std::uint32_t base;
  std::uint32_t top;
  std::size_t blocks;
  std::uint32_t firstBlockSize;  // block 0, at the top
  std::uint32_t idAddress;
  const char* name;
};

class ProcessorTable : public ::testing::TestWithParam<PartCase> {};

// The block list holds start addresses, highest first. Falling starts, sizes that add up to the
// flash size and a last start equal to the base together show that the blocks fill the range. For
// code 5 the four sizes must come to 0x10000, of which block 0 gives 0x2000.
TEST_P(ProcessorTable, BlocksCoverTheFlashFromTheTopDown) {
  const PartCase& c = GetParam();
  const Processor* part = FindProcessor(c.code);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->flashBase, c.base);
  EXPECT_EQ(part->flashTop, c.top);
  EXPECT_EQ(part->blocks.size(), c.blocks);
  EXPECT_EQ(part->BlockSize(0), c.firstBlockSize);
  EXPECT_EQ(part->idAddress, c.idAddress);
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < part->blocks.size(); ++i) {
    // Block 0 has no predecessor, and i - 1 would wrap round for an unsigned 0.
    if (i > 0) {
      EXPECT_LT(part->blocks[i], part->blocks[i - 1]);
    }
    total += part->BlockSize(static_cast<int>(i));
  }
  EXPECT_EQ(total, part->FlashSize());
  EXPECT_EQ(part->blocks.back(), part->flashBase);
}

TEST_P(ProcessorTable, IdCodeSitsAtTheSevenIdPositions) {
  const PartCase& c = GetParam();
  const Processor* part = FindProcessor(c.code);
  const std::uint32_t top = c.top & 0xFF0000;  // 0x0F0000 or 0xFF0000
  // The order counts, since the vectors are compared element by element. The spacing is uneven: 4
  // bytes apart, except for 8 between 0xFFE3 and 0xFFEB.
  const std::vector<std::uint32_t> expected = {top | 0xFFDF, top | 0xFFE3, top | 0xFFEB, top | 0xFFEF,
                                               top | 0xFFF3, top | 0xFFF7, top | 0xFFFB};
  EXPECT_EQ(part->IdCodeAddresses(), expected);
}

// The device names each part as the library's table does, and the table
// holds the parts' names.
TEST_P(ProcessorTable, NamesThePartAsTheLibraryDoes) {
  const PartCase& c = GetParam();
  const Processor* part = FindProcessor(c.code);
  ASSERT_NE(part, nullptr);
  // Must come before the std::string below, which may not be built from a null pointer.
  ASSERT_NE(quillon::ProcessorName(c.code), nullptr);
  EXPECT_EQ(std::string(quillon::ProcessorName(c.code)), c.name);
  EXPECT_EQ(part->name, c.name);
}

// Tests are named by code because the part names contain a slash, which a test name may not hold.
INSTANTIATE_TEST_SUITE_P(
    Parts, ProcessorTable,
    ::testing::Values(PartCase{1, 0x0C0000, 0x0FFFFF, 7, 0x4000, 0x0FFFDF, "M16C/62A"},
                      PartCase{2, 0xF80000, 0xFFFFFF, 11, 0x4000, 0xFFFFDF, "M32C/83_5"},
                      PartCase{3, 0x080000, 0x0FFFFF, 13, 0x1000, 0x0FFFDF, "M16C/62P"},
                      PartCase{4, 0xF80000, 0xFFFFFF, 11, 0x4000, 0xFFFFDF, "M32C/83_3"},
                      PartCase{5, 0x0F0000, 0x0FFFFF, 4, 0x2000, 0x0FFFDF, "M16C/26"},
                      PartCase{6, 0xF80000, 0xFFFFFF, 13, 0x1000, 0xFFFFDF, "M32C/87"}),
    [](const ::testing::TestParamInfo<PartCase>& info) { return "code" + std::to_string(info.param.code); });

TEST(ProcessorTable, CodesOutsideOneToSixAreUnknown) {
  EXPECT_EQ(FindProcessor(0), nullptr);
  EXPECT_EQ(FindProcessor(7), nullptr);
  EXPECT_EQ(FindProcessor(-1), nullptr);
  for (int code : {0, 7, -1}) EXPECT_EQ(quillon::ProcessorName(code), nullptr) << code;
  // Codes 2 and 4 are different parts with the same block layout.
  EXPECT_EQ(FindProcessor(2)->blocks, FindProcessor(4)->blocks);
}

TEST(FlashModel, StartsBlank) {
  FlashModel flash(*FindProcessor(5));
  EXPECT_EQ(flash.Size(), 0x10000u);
  // ASSERT stops at the first wrong byte instead of reporting up to 65536 of them.
  for (std::uint8_t byte : flash.Bytes()) ASSERT_EQ(byte, 0xFF);
  EXPECT_EQ(flash.IdCode(), (std::array<std::uint8_t, 7>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // One below the base 0x0F0000: a read outside the range gives 0xFF, the same as a blank cell.
  EXPECT_EQ(flash.At(0x0EFFFF), 0xFF);  // outside the flash
}

// Programming can only clear bits, so the result is cell & data. clean is false when the data ask
// for a 1 where the cell holds a 0: cell 0x10 with data 0x12 stays 0x10, and bit 0x02 could not be
// set.
struct ProgramCase {
  std::uint8_t cell;
  std::uint8_t data;
  std::uint8_t result;
  bool clean;
};

class FlashProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(FlashProgram, AndsIntoTheCellAndFlagsZeroToOne) {
  const ProgramCase& c = GetParam();
  FlashModel flash(*FindProcessor(3));
  const std::uint32_t page = 0x0F1200;
  flash.Store(page + 7, {c.cell});
  // 0xFF changes nothing when ANDed, and the other cells are blank, so byte 7 alone decides both
  // the result and the flag.
  std::vector<std::uint8_t> data(kPageSize, 0xFF);
  data[7] = c.data;
  EXPECT_EQ(flash.ProgramPage(page, data.data()), c.clean);
  EXPECT_EQ(flash.At(page + 7), c.result);
  EXPECT_EQ(flash.At(page + 6), 0xFF);
  EXPECT_EQ(flash.At(page + 8), 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Cells, FlashProgram,
                         ::testing::Values(ProgramCase{0xFF, 0x12, 0x12, true}, ProgramCase{0x12, 0x10, 0x10, true},
                                           ProgramCase{0x12, 0x12, 0x12, true}, ProgramCase{0xFF, 0xFF, 0xFF, true}, ProgramCase{0x10, 0x12, 0x10, false},
                                           ProgramCase{0x00, 0xFF, 0x00, false}, ProgramCase{0x0F, 0xF0, 0x00, false},
                                           ProgramCase{0x00, 0x01, 0x00, false}));

TEST(FlashModel, EraseSetsExactlyItsBlockToFF) {
  const Processor& part = *FindProcessor(3);
  for (int block = 0; block < static_cast<int>(part.blocks.size()); ++block) {
    // A new flash for each block, so that an earlier erase cannot hide one that reaches too far.
    FlashModel flash(part);
    flash.Fill(0x00);
    flash.EraseBlock(block);
    const std::uint32_t start = part.blocks[static_cast<std::size_t>(block)];
    // One past the block's last address, hence the strict comparison below.
    const std::uint32_t end = start + part.BlockSize(block);
    for (std::uint32_t a = part.flashBase; a <= part.flashTop; ++a) {
      ASSERT_EQ(flash.At(a), (a >= start && a < end) ? 0xFF : 0x00) << std::hex << a << " block " << block;
    }
  }
}

TEST(FlashModel, IdCodeIsWhatTheFlashHoldsAtTheIdPositions) {
  FlashModel flash(*FindProcessor(6));
  // Only the first and the last of the seven positions are written; the five between must read as
  // blank.
  flash.Store(0xFFFFDF, {0x11});
  flash.Store(0xFFFFFB, {0x77});
  EXPECT_EQ(flash.IdCode(), (std::array<std::uint8_t, 7>{0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x77}));
  // The code goes into the flash cells themselves: the second value lands at 0xFFFFE3 and the
  // sixth at 0xFFFFF7, while cells between the positions, such as 0xFFFFE0, keep their content.
  flash.SetIdCode({1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(flash.At(0xFFFFE3), 2);
  EXPECT_EQ(flash.At(0xFFFFF7), 6);
  EXPECT_EQ(flash.At(0xFFFFE0), 0xFF);
}

// Gives each test a folder of its own under the system's temporary folder and removes it with all
// its files afterwards, also when an ASSERT ended the test early.
class FlashFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name in the path keeps the tests of this fixture out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("devsim-flash-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(FlashFiles, DumpAndRawLoadRoundTrip) {
  FlashModel flash(*FindProcessor(5));
  std::vector<std::uint8_t> pattern(0x10000);
  // The byte value wraps after 0xFF, so the pattern is 0x00 to 0xFF repeated 256 times.
  std::iota(pattern.begin(), pattern.end(), std::uint8_t{0});
  flash.Store(0x0F0000, pattern);
  std::string error;
  ASSERT_TRUE(flash.Dump(PathOf("flash.bin"), error)) << error;
  EXPECT_EQ(std::filesystem::file_size(PathOf("flash.bin")), 0x10000u);

  FlashModel other(*FindProcessor(5));
  // Auto has to take this file as a raw image starting at the flash base, or the bytes would not
  // match.
  ASSERT_TRUE(other.LoadImageFile(PathOf("flash.bin"), ImageFormat::Auto, error)) << error;
  EXPECT_EQ(other.Bytes(), flash.Bytes());
}

TEST_F(FlashFiles, ShortRawImageLeavesTheRestBlankAndLongOneIsRefused) {
  {
    // The inner scope closes the stream, so the file is fully written before it is loaded.
    std::ofstream out(PathOf("short.bin"), std::ios::binary);
    out << "ABC";
  }
  FlashModel flash(*FindProcessor(5));
  std::string error;
  ASSERT_TRUE(flash.LoadImageFile(PathOf("short.bin"), ImageFormat::Raw, error)) << error;
  EXPECT_EQ(flash.Read(0x0F0000, 4), (std::vector<std::uint8_t>{'A', 'B', 'C', 0xFF}));

  {
    std::ofstream out(PathOf("long.bin"), std::ios::binary);
    // One byte more than the 0x10000 this part holds, the smallest size that must be refused.
    out << std::string(0x10001, '\0');
  }
  EXPECT_FALSE(flash.LoadImageFile(PathOf("long.bin"), ImageFormat::Raw, error));
  EXPECT_NE(error.find("outside the flash"), std::string::npos) << error;
}

}  // namespace
}  // namespace devsim
