// The six processor definitions, their selection, BlockOf and the image window.
#include <gtest/gtest.h>

#include <vector>

#include "Quillon.h"
#include "processor_selection.h"
#include "support/library_state_fixture.h"

namespace quillon::testing {
namespace {

// Checks the processor definition that each code brings into force against the expected values
// tabled here. The tests write a code into the shared State(), call SelectProcessor, then read
// State().processor or ask BlockOf, ImageIndex and PageFlagIndex, whose answers follow the
// definition in force, so selection has to come before the lookups. Others cover codes out of
// range, single addresses of smaller parts, and KVBOOT_SetDev changing the type while an image is
// loaded. Block start addresses run from the highest down, so block 0 is the topmost.
struct Definition {
  int code;
  std::vector<std::uint32_t> blocks;
  std::uint32_t flashBase, flashBasePage, windowOffset, windowPageOffset, idAddress;
};

// Shared by the entries for codes 2 and 4, and defined ahead of kDefinitions because that array
// copies it during initialisation.
const std::vector<std::uint32_t> kM32C83 = {0xFFC000, 0xFFA000, 0xFF8000, 0xFF0000, 0xFE0000, 0xFD0000,
                                            0xFC0000, 0xFB0000, 0xFA0000, 0xF90000, 0xF80000};

// Each page value is the number before it divided by 256: for code 1, 0x0C0000 gives 0x0C00 and
// 0x40000 gives 0x400.
const Definition kDefinitions[] = {
    {1, {0x0FC000, 0x0FA000, 0x0F8000, 0x0F0000, 0x0E0000, 0x0D0000, 0x0C0000}, 0x0C0000, 0x0C00, 0x40000, 0x400,
     0x0FFFDF},
    {2, kM32C83, 0xF80000, 0xF800, 0, 0, 0xFFFFDF},
    {3,
     {0x0FF000, 0x0FE000, 0x0FC000, 0x0FA000, 0x0F8000, 0x0F0000, 0x0E0000, 0x0D0000, 0x0C0000, 0x0B0000, 0x0A0000,
      0x090000, 0x080000},
     0x080000, 0x0800, 0, 0, 0x0FFFDF},
    {4, kM32C83, 0xF80000, 0xF800, 0, 0, 0xFFFFDF},
    {5, {0x0FE000, 0x0FC000, 0x0F8000, 0x0F0000}, 0x0F0000, 0x0F00, 0x40000, 0x400, 0x0FFFDF},
    {6,
     {0xFFF000, 0xFFE000, 0xFFC000, 0xFFA000, 0xFF8000, 0xFF0000, 0xFE0000, 0xFD0000, 0xFC0000, 0xFB0000, 0xFA0000,
      0xF90000, 0xF80000},
     0xF80000, 0xF800, 0, 0, 0xFFFFDF},
};

void ExpectDefinitionInForce(const Definition& d) {
  const ProcessorDefinition& p = State().processor;
  ASSERT_NE(p.blockTable, nullptr);
  // blockCount is the number of the last block, not how many there are: code 5 has four start
  // addresses and a count of 3. Hence the + 1 when the table is copied below.
  EXPECT_EQ(p.blockCount, d.blocks.size() - 1);
  EXPECT_EQ(std::vector<std::uint32_t>(p.blockTable, p.blockTable + p.blockCount + 1), d.blocks);
  EXPECT_EQ(p.flashBase, d.flashBase);
  EXPECT_EQ(p.flashBase, d.blocks.back());
  EXPECT_EQ(p.flashBasePage, d.flashBasePage);
  EXPECT_EQ(p.windowOffset, d.windowOffset);
  EXPECT_EQ(p.windowPageOffset, d.windowPageOffset);
  // A fatal failure leaves only this helper, before the null pointer is read; the calling test
  // goes on.
  ASSERT_NE(p.idAddress, nullptr);
  EXPECT_EQ(*p.idAddress, d.idAddress);
}

class Processors : public LibraryTest, public ::testing::WithParamInterface<Definition> {};

TEST_P(Processors, SelectionLoadsTheTabledDefinition) {
  const Definition& d = GetParam();
  State().processorCode = static_cast<std::uint16_t>(d.code);
  EXPECT_EQ(SelectProcessor(), 0);
  ExpectDefinitionInForce(d);
  EXPECT_EQ(State().processorCode, d.code);
}

TEST_P(Processors, EveryBlockIsFoundAtItsEdgesAndNothingBelowTheFlash) {
  const Definition& d = GetParam();
  State().processorCode = static_cast<std::uint16_t>(d.code);
  ASSERT_EQ(SelectProcessor(), 0);
  for (unsigned i = 0; i < d.blocks.size(); ++i) {
    EXPECT_EQ(BlockOf(d.blocks[i]), i) << std::hex << d.blocks[i];
    // Block i ends just below the start of block i - 1: for code 5, block 1 ends at 0x0FE000 - 1 =
    // 0x0FDFFF. Block 0 has no block above it, so FlashTop() is its upper edge after the loop.
    if (i > 0) {
      EXPECT_EQ(BlockOf(d.blocks[i - 1] - 1), i) << "last byte of block " << i;
    }
  }
  EXPECT_EQ(BlockOf(FlashTop()), 0u);
  EXPECT_EQ(BlockOf(FlashTop() + 1), 0u) << "above the flash falls into block 0";
  EXPECT_EQ(BlockOf(d.flashBase - 1), std::nullopt);
  EXPECT_EQ(BlockOf(0), std::nullopt);
}

TEST_P(Processors, WindowPlacesTheFlashAndNothingOutsideIt) {
  const Definition& d = GetParam();
  State().processorCode = static_cast<std::uint16_t>(d.code);
  ASSERT_EQ(SelectProcessor(), 0);
  EXPECT_EQ(ImageIndex(d.flashBase), d.windowOffset);
  EXPECT_EQ(PageFlagIndex(d.flashBase), d.windowPageOffset);
  const std::uint32_t base = WindowBase();
  // For code 5 this is 0x0F0000 - 0x40000 = 0x0B0000, so the 0x80000-byte window ends at 0x12FFFF.
  EXPECT_EQ(base, d.flashBase - d.windowOffset);
  EXPECT_EQ(ImageIndex(base), 0u);
  EXPECT_EQ(ImageIndex(base + 0x7FFFF), 0x7FFFFu);
  EXPECT_EQ(PageFlagIndex(base + 0x7FFFF), 0x7FFu);
  EXPECT_EQ(ImageIndex(base + 0x80000), std::nullopt);
  EXPECT_EQ(ImageIndex(base - 1), std::nullopt);
  EXPECT_EQ(PageFlagIndex(base - 1), std::nullopt);
  // The page flag index is always the buffer index divided by 256.
  for (std::uint32_t a : {d.flashBase + 0xFFu, d.flashBase + 0x100u, d.flashBase + 0x12345u}) {
    ASSERT_TRUE(ImageIndex(a));
    // For code 5 the last address is 0x102345, above the flash but inside the window: index
    // 0x52345, page 0x523.
    EXPECT_EQ(PageFlagIndex(a), *ImageIndex(a) / 256);
  }
}

INSTANTIATE_TEST_SUITE_P(AllSix, Processors, ::testing::ValuesIn(kDefinitions),
                         [](const ::testing::TestParamInfo<Definition>& info) {
                           return "code" + std::to_string(info.param.code);
                         });

using ProcessorSelection = LibraryTest;

TEST_F(ProcessorSelection, CodeFourIsCodeTwo) {
  State().processorCode = 2;
  ASSERT_EQ(SelectProcessor(), 0);
  const ProcessorDefinition two = State().processor;
  State().processorCode = 4;
  ASSERT_EQ(SelectProcessor(), 0);
  // The raw bytes include the pointers, so both codes must also share the same block table and ID
  // address objects, not merely equal contents.
  EXPECT_EQ(std::memcmp(&two, &State().processor, sizeof two), 0);
}

TEST_F(ProcessorSelection, BadCodesFallBackToM16C62PAndKeepTheCode) {
  for (int code : {0, 7, -1, 100}) {
    // Start from code 6 each time, so that the fallback shows as a change: the flash base must go
    // from 0xF80000 to 0x080000. The block count is 12 for both and would not tell them apart.
    State().processorCode = 6;
    ASSERT_EQ(SelectProcessor(), 0);
    State().processorCode = static_cast<std::uint16_t>(code);
    EXPECT_EQ(SelectProcessor(), ERR_PROCESSOR) << code;
    EXPECT_EQ(State().processorCode, static_cast<std::uint16_t>(code));
    EXPECT_EQ(State().processor.blockCount, 12);
    EXPECT_EQ(State().processor.flashBase, 0x080000u);
    EXPECT_EQ(State().processor.windowOffset, 0u);
    EXPECT_EQ(*State().processor.idAddress, 0x0FFFDFu);
  }
}

TEST_F(ProcessorSelection, NamedAddressesOfTheSmallerParts) {
  State().processorCode = 1;  // M16C/62A
  ASSERT_EQ(SelectProcessor(), 0);
  EXPECT_EQ(BlockOf(0x0FC000), 0u);
  EXPECT_EQ(BlockOf(0x0FBFFF), 1u);
  EXPECT_EQ(BlockOf(0x0C0000), 6u);
  EXPECT_EQ(BlockOf(0x0BFFFF), std::nullopt);
  EXPECT_EQ(BlockOf(0x100000), 0u);
  EXPECT_EQ(ImageIndex(0x0C0000), 0x40000u);
  EXPECT_EQ(PageFlagIndex(0x0C0000), 0x400u);
  EXPECT_EQ(ImageIndex(0x080000), 0u) << "below the flash but inside the window";

  State().processorCode = 5;  // M16C/26
  ASSERT_EQ(SelectProcessor(), 0);
  EXPECT_EQ(BlockOf(0x0F0000), 3u);
  EXPECT_EQ(BlockOf(0x0EFFFF), std::nullopt);
  EXPECT_EQ(ImageIndex(0x0FFFFF), 0x4FFFFu);
  EXPECT_EQ(ImageIndex(0x12FFFF), 0x7FFFFu) << "the window reaches above the flash";
}

TEST_F(ProcessorSelection, SetDevSwitchesTheTypeOnAnOpenConnectionAndKeepsTheImage) {
  State().stateFlags = kStateBootOpen | kStateImageLoaded;
  State().programLength = 4096;
  State().blockMask = 0x20;
  ASSERT_EQ(KVBOOT_SetDev(6), 0);
  EXPECT_EQ(State().processorCode, 6);
  EXPECT_EQ(State().processor.blockCount, 12);
  EXPECT_EQ(State().processor.flashBase, 0xF80000u);
  int length = 0;
  EXPECT_EQ(KVBOOT_ProgLength(&length), 0);
  EXPECT_EQ(length, 4096);
  EXPECT_EQ(State().blockMask, 0x20);

  // A code out of range is refused: the type in force stays, code and
  // definition, and the whole value counts.
  EXPECT_EQ(KVBOOT_SetDev(7), ERR_PROCESSOR);
  EXPECT_EQ(State().processorCode, 6);
  EXPECT_EQ(State().processor.flashBase, 0xF80000u);
  // Cut to 16 bits, 0x10001 would become the valid code 1, so the range has to be checked on the
  // full int.
  EXPECT_EQ(KVBOOT_SetDev(0x10001), ERR_PROCESSOR) << "65537 is no code 1";
  EXPECT_EQ(State().processorCode, 6);
  EXPECT_EQ(KVBOOT_SetDev(1), 0);
  EXPECT_EQ(State().processor.flashBase, 0x0C0000u);
}

}  // namespace
}  // namespace quillon::testing
