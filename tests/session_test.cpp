// Sessions of their own against simulated devices on the virtual clock: two
// sessions in one process program two devices without disturbing each
// other or the exports' session; an image held in memory loads with a
// file's effects and programs; the erase and program of some blocks leave
// every other block as it was; a page read after a page read goes
// answer-paced without its status read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quillon.h"
#include "support/session_fixture.h"

namespace quillon::testing {
namespace {

constexpr int kCode = 3;  // M16C/62P: block 2 at 0x0FC000, 3 at 0x0FA000, 4 at 0x0F8000, 5 at 0x0F0000

ByteVector Counting(std::uint8_t first, std::size_t n) {
  ByteVector bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + 3 * i);
  return bytes;
}

// Image A touches blocks 5 and 3, image B blocks 4 and 2.
const std::string kImageA = S2(0x0F0000, Counting(0x11, 32)) + S2(0x0FA080, Counting(0x21, 48));
const std::string kImageB = S2(0x0F8000, Counting(0x51, 32)) + S2(0x0FC100, Counting(0x61, 16));

void ExpectHolds(devsim::FlashModel& flash, std::uint32_t address, const ByteVector& bytes, const char* what) {
  EXPECT_EQ(flash.Read(address, bytes.size()), bytes) << what << " at 0x" << std::hex << address;
}
void ExpectBlank(devsim::FlashModel& flash, std::uint32_t address, std::size_t n, const char* what) {
  EXPECT_EQ(flash.Read(address, n), ByteVector(n, 0xFF)) << what << " at 0x" << std::hex << address;
}

// --- two sessions, two devices --------------------------------------------------

TEST_F(SessionTest, TwoSessionsProgramTwoDevicesWithoutDisturbingEachOther) {
  SimulatedBoard& boardA = AddBoard(3, kCode);
  SimulatedBoard& boardB = AddBoard(5, kCode);
  Session& a = NewSession();
  Session& b = NewSession();

  // Interleaved step by step: each step of one session between two of the other.
  Connect(a, 3, kCode, boardA.line);
  Connect(b, 5, kCode, boardB.line);
  const std::string path = UniqueTempPath("quillon_session") + ".mot";
  std::ofstream(path, std::ios::binary) << kS0 << kImageA << kS8;
  ASSERT_EQ(a.LoadFile(path.c_str(), QUILLON_FORMAT_SRECORD), 0);
  const auto imageB = ImageOf(kImageB, kCode);
  ASSERT_EQ(b.LoadImage(*imageB), 0);
  EXPECT_EQ(a.Image().blocks, BlockSet(0b101000)) << "A's image: blocks 5 and 3";
  EXPECT_EQ(b.Image().blocks, BlockSet(0b010100)) << "B's image: blocks 4 and 2";
  ASSERT_EQ(a.Erase(), 0);
  ASSERT_EQ(b.Erase(), 0);
  ASSERT_EQ(a.Program(), 0);
  ASSERT_EQ(b.Program(), 0);
  ASSERT_EQ(b.Verify(), 0);
  ASSERT_EQ(a.Verify(), 0);

  ExpectHolds(boardA.Flash(), 0x0F0000, Counting(0x11, 32), "A's first range");
  ExpectHolds(boardA.Flash(), 0x0FA080, Counting(0x21, 48), "A's second range");
  ExpectBlank(boardA.Flash(), 0x0F8000, 32, "B's range on A's device");
  ExpectBlank(boardA.Flash(), 0x0FC100, 16, "B's range on A's device");
  ExpectHolds(boardB.Flash(), 0x0F8000, Counting(0x51, 32), "B's first range");
  ExpectHolds(boardB.Flash(), 0x0FC100, Counting(0x61, 16), "B's second range");
  ExpectBlank(boardB.Flash(), 0x0F0000, 32, "A's range on B's device");
  ExpectBlank(boardB.Flash(), 0x0FA080, 48, "A's range on B's device");
  // Each line saw only its own session's erases.
  EXPECT_EQ(boardA.WritesStartingWith(kCmdBlockErase).size(), 2u);
  EXPECT_EQ(boardB.WritesStartingWith(kCmdBlockErase).size(), 2u);

  // One session's reset ends its own connection only.
  ASSERT_EQ(a.Reset(), 0);
  short flagsA = 0;
  short flagsB = 0;
  ASSERT_EQ(a.StateWord(&flagsA), 0);
  ASSERT_EQ(b.StateWord(&flagsB), 0);
  EXPECT_EQ(flagsA & STATE_BOOT_OPEN, 0);
  EXPECT_NE(flagsB & STATE_BOOT_OPEN, 0) << "B's connection ended with A's";
  EXPECT_FALSE(boardA.line.HostOpen());
  EXPECT_TRUE(boardB.line.HostOpen());
  ASSERT_EQ(b.Verify(), 0) << "B's connection still works";

  // The exports' session holds none of it.
  short exportFlags = 0;
  EXPECT_EQ(KVBOOT_State(&exportFlags), ERR_NO_IMAGE);
  EXPECT_EQ(KVBOOT_Erase(), ERR_NO_ID);
}

TEST_F(SessionTest, DestroyingASessionClosesItsPortAndLeavesTheOtherOpen) {
  SimulatedBoard& boardA = AddBoard(3, kCode);
  SimulatedBoard& boardB = AddBoard(5, kCode);
  auto a = std::make_unique<Session>();
  Session& b = NewSession();
  Connect(*a, 3, kCode, boardA.line);
  Connect(b, 5, kCode, boardB.line);
  a.reset();
  EXPECT_FALSE(boardA.line.HostOpen()) << "the port outlived its session";
  EXPECT_TRUE(boardA.WritesStartingWith(kCmdReset).empty()) << "the connection ends without a reset";
  EXPECT_TRUE(boardB.line.HostOpen());
  // Port 3 is free again for another session: its open reaches the line.
  boardA.line.ClearLog();
  Session& again = NewSession();
  again.OpenBootConnection(3, 0, kCode);
  EXPECT_TRUE(std::any_of(boardA.line.Log().begin(), boardA.line.Log().end(),
                          [](const sim::LineEvent& e) { return e.kind == sim::LineEvent::Kind::Open; }));
}

// --- an image held in memory ------------------------------------------------------

TEST_F(SessionTest, AnImageInMemoryLoadsAsAFileDoesAndPrograms) {
  SimulatedBoard& board = AddBoard(3, kCode);
  Session& session = NewSession();
  Connect(session, 3, kCode, board.line);
  const auto image = ImageOf(kImageA, kCode);
  ASSERT_EQ(session.LoadImage(*image), 0);
  EXPECT_TRUE(board.line.Log().empty()) << "a load sends nothing";

  short flags = 0;
  ASSERT_EQ(session.StateWord(&flags), 0);
  EXPECT_NE(flags & STATE_IMAGE_LOADED, 0);
  int length = 0;
  ASSERT_EQ(session.ProgramLength(&length), 0);
  EXPECT_EQ(length, 80);
  const ImageSummary summary = session.Image();
  ASSERT_EQ(summary.ranges.size(), 2u);
  EXPECT_EQ(summary.ranges[1].first, 0x0FA080u);
  EXPECT_EQ(summary.ranges[1].last, 0x0FA0AFu);
  EXPECT_EQ(summary.dataPages, (std::vector<std::uint32_t>{0x0F00, 0x0FA0}));
  const auto page = session.ImagePage(0x0FA0);
  ASSERT_EQ(page.size(), kPageSize);
  EXPECT_EQ(page[0x7F], 0xFF) << "a byte the image leaves out is erased";
  EXPECT_EQ(page[0x80], 0x21);

  ASSERT_EQ(session.EraseProgramVerify(), 0);
  ExpectHolds(board.Flash(), 0x0F0000, Counting(0x11, 32), "the first range");
  ExpectHolds(board.Flash(), 0x0FA080, Counting(0x21, 48), "the second range");
}

// A load of a file gives the caller the whole report: why and where the
// file was refused.
TEST_F(SessionTest, ALoadOfAFileGivesTheWholeReport) {
  SimulatedBoard& board = AddBoard(3, kCode);
  Session& session = NewSession();
  Connect(session, 3, kCode, board.line);
  const std::string path = UniqueTempPath("quillon_session") + ".mot";
  std::ofstream(path, std::ios::binary) << kS0 << S2(0x0F0000, Counting(0x11, 16)) << S2(0x0F0010, Counting(1, 16), 1)
                                        << kS8;
  LoadReport report;
  EXPECT_EQ(session.LoadFile(path.c_str(), QUILLON_FORMAT_SRECORD, &report), ERR_CHECKSUM);
  EXPECT_EQ(report.status, ERR_CHECKSUM);
  EXPECT_EQ(report.cause, LoadCause::kChecksum);
  EXPECT_EQ(report.line, 3);
  EXPECT_FALSE(session.Image().loaded);

  LoadReport untouched;
  untouched.line = 99;
  ASSERT_EQ(session.Reset(), 0);
  EXPECT_EQ(session.LoadFile(path.c_str(), QUILLON_FORMAT_SRECORD, &untouched), ERR_NO_BOOT);
  EXPECT_EQ(untouched.line, 99) << "a refused load wrote the report";
}

// An image of another definition, or without data, is refused as a file the
// definition cannot take: the load fails and no image is loaded, so that no
// later program takes the image loaded before it.
TEST_F(SessionTest, AnImageTheDefinitionCannotTakeIsRefusedAndUnloadsTheImage) {
  SimulatedBoard& board = AddBoard(3, kCode);
  Session& session = NewSession();
  Connect(session, 3, kCode, board.line);
  const auto good = ImageOf(kImageA, kCode);
  const auto otherDefinition = ImageOf(S2(0x0F0000, Counting(0x11, 32)), 1);  // M16C/62A
  const FirmwareImage empty(*FindProcessor(kCode));
  for (const FirmwareImage* refused : std::vector<const FirmwareImage*>{otherDefinition.get(), &empty}) {
    ASSERT_EQ(session.LoadImage(*good), 0);
    EXPECT_EQ(session.LoadImage(*refused), ERR_FILE);
    short flags = 0;
    EXPECT_EQ(session.StateWord(&flags), ERR_NO_IMAGE) << "an image is still loaded";
    EXPECT_EQ(session.Program(), ERR_NO_IMAGE);
    EXPECT_FALSE(session.Image().loaded);
  }
  EXPECT_TRUE(board.WritesStartingWith(kCmdPageProgram).empty());
}

TEST_F(SessionTest, AnImageLoadsForTheDefinitionInForceOnly) {
  SimulatedBoard& board = AddBoard(3, kCode);
  Session& session = NewSession();
  Connect(session, 3, kCode, board.line);
  ASSERT_EQ(session.LoadImage(*ImageOf(kImageA, kCode)), 0);
  // Another definition put in force: the image is no image for the flash
  // operations, as after KVBOOT_SetDev.
  ASSERT_EQ(session.SetProcessor(1), 0);
  EXPECT_FALSE(session.Image().forDefinitionInForce);
  EXPECT_EQ(session.Erase(), ERR_NO_IMAGE);
  EXPECT_EQ(session.EraseBlocks(BlockSet(0b1000)), ERR_NO_IMAGE);
}

// --- erase and program of some blocks --------------------------------------------

class SomeBlocks : public SessionTest {
 protected:
  // A device whose block 5 already holds image A's bytes there, whose block 3
  // holds other bytes where the image has its own, and whose block 8 (no
  // block of the image) holds bytes of its own.
  void SetUp() override {
    SessionTest::SetUp();
    board_ = &AddBoard(3, kCode);
    ASSERT_TRUE(board_->Flash().Store(0x0F0000, Counting(0x11, 32)));
    ASSERT_TRUE(board_->Flash().Store(0x0FA080, Counting(0x99, 48)));
    ASSERT_TRUE(board_->Flash().Store(0x0FA400, Counting(0x77, 16)));  // block 3, outside the image's ranges
    ASSERT_TRUE(board_->Flash().Store(0x0C0000, Counting(0x44, 64)));  // block 8
    session_ = &NewSession();
    Connect(*session_, 3, kCode, board_->line);
    ASSERT_EQ(session_->LoadImage(*ImageOf(kImageA, kCode)), 0);
    board_->line.ClearLog();
  }
  SimulatedBoard* board_ = nullptr;
  Session* session_ = nullptr;
};

TEST_F(SomeBlocks, EraseAndProgramOfOneBlockLeaveEveryOtherBlockAsItWas) {
  const FlashLayout layout = session_->Layout();
  const BlockSet differing = layout.BlocksHolding(0x0FA080, 48);
  ASSERT_EQ(differing, BlockSet(0b1000)) << "block 3";
  ASSERT_EQ(session_->EraseBlocks(differing), 0);
  ASSERT_EQ(session_->ProgramBlocks(differing), 0);
  ASSERT_EQ(session_->Verify(), 0);

  EXPECT_EQ(board_->WritesStartingWith(kCmdBlockErase), (std::vector<ByteVector>{{kCmdBlockErase, 0xA0, 0x0F}}))
      << "exactly block 3 is erased";
  EXPECT_EQ(board_->WritesStartingWith(kCmdPageProgram).size(), 1u) << "only the image's page in block 3";
  if (!board_->WritesStartingWith(kCmdPageProgram).empty()) {
    const ByteVector program = board_->WritesStartingWith(kCmdPageProgram).front();
    EXPECT_EQ(ByteVector(program.begin(), program.begin() + 3), (ByteVector{kCmdPageProgram, 0xA0, 0x0F}));
  }
  ExpectHolds(board_->Flash(), 0x0FA080, Counting(0x21, 48), "the image's bytes in block 3");
  ExpectBlank(board_->Flash(), 0x0FA400, 16, "block 3 outside the image (erased with it)");
  ExpectHolds(board_->Flash(), 0x0F0000, Counting(0x11, 32), "block 5, not erased");
  ExpectHolds(board_->Flash(), 0x0C0000, Counting(0x44, 64), "block 8, no block of the image");
}

// Verify stays whole: a block left out that differs from the image fails it.
TEST_F(SomeBlocks, VerifyAfterSomeBlocksStillChecksTheWholeImage) {
  ASSERT_TRUE(board_->Flash().Store(0x0F0010, {0x00}));  // block 5 now differs too
  ASSERT_EQ(session_->EraseBlocks(BlockSet(0b1000)), 0);
  ASSERT_EQ(session_->ProgramBlocks(BlockSet(0b1000)), 0);
  EXPECT_EQ(session_->Verify(), ERR_COMM);
}

// A set that names a block the image does not touch is refused: nothing sent.
TEST_F(SomeBlocks, ABlockOutsideTheImageIsRefusedWithoutAByteSent) {
  const BlockSet withBlock8 = BlockSet(0b1000) | BlockSet(1u << 8);
  EXPECT_EQ(session_->EraseBlocks(withBlock8), ERR_FAILED);
  EXPECT_EQ(session_->ProgramBlocks(withBlock8), ERR_FAILED);
  EXPECT_EQ(session_->EraseBlocks(BlockSet(1u << 15)), ERR_FAILED);
  EXPECT_TRUE(board_->line.Log().empty());
  ExpectHolds(board_->Flash(), 0x0C0000, Counting(0x44, 64), "block 8");
}

TEST_F(SomeBlocks, AnEraseOrProgramTheDeviceFailsReachesTheCaller) {
  board_->device->Settings().eraseErrorBlocks = {3};
  EXPECT_EQ(session_->EraseBlocks(BlockSet(0b1000)), ERR_ERASE);
  board_->device->Settings().eraseErrorBlocks.clear();
  board_->device->Settings().programErrorPages = {0x0FA0};
  ASSERT_EQ(session_->EraseBlocks(BlockSet(0b1000)), 0);
  EXPECT_EQ(session_->ProgramBlocks(BlockSet(0b1000)), ERR_PROGRAM);
}

// --- page reads ------------------------------------------------------------------

struct PageReadCase {
  const char* name;
  Pacing pacing;
  // Whether a status read went before each of three page reads, with an
  // erase of a block between the second and the third.
  std::vector<bool> statusReadBefore;
};

class PageReads : public SessionTest, public ::testing::WithParamInterface<PageReadCase> {};

TEST_P(PageReads, APageReadAfterAPageReadGoesWithoutItsStatusReadAnswerPacedOnly) {
  SimulatedBoard& board = AddBoard(3, kCode);
  SessionSettings settings;
  settings.pacing = GetParam().pacing;
  Session& session = NewSession(settings);
  Connect(session, 3, kCode, board.line);
  ASSERT_TRUE(board.Flash().Store(0x0C1200, Counting(0x31, 256)));
  ByteVector page(256);
  ASSERT_EQ(session.ReadFlashPage(0x0C12, page.data()), 0);
  EXPECT_EQ(page, Counting(0x31, 256));
  ASSERT_EQ(session.ReadFlashPage(0x0C13, page.data()), 0);
  ASSERT_EQ(session.EraseBlockHolding(0x0C1200), 0);
  ASSERT_EQ(session.ReadFlashPage(0x0C12, page.data()), 0);
  EXPECT_EQ(page, ByteVector(256, 0xFF)) << "the erase reached the device";
  const std::vector<std::uint8_t> commands = board.CommandBytes();
  std::vector<bool> statusReadBefore;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (commands[i] == kCmdPageRead) statusReadBefore.push_back(i > 0 && commands[i - 1] == kCmdReadStatus);
  }
  EXPECT_EQ(statusReadBefore, GetParam().statusReadBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Pacings, PageReads,
    ::testing::Values(PageReadCase{"AnswerPaced", Pacing::Fast, {true, false, true}},
                      PageReadCase{"Prescribed", Pacing::Prescribed, {true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// A page read that failed leaves the device in no known state: the next one
// waits for it again.
TEST_F(SessionTest, APageReadAfterAFailedOneWaitsForTheDeviceAgain) {
  devsim::DeviceSettings settings;
  settings.processorCode = kCode;
  settings.startInBootLoader = true;
  settings.shortReadPages = {0x0C13};
  SimulatedBoard& board = AddBoard(3, settings);
  SessionSettings fast;
  fast.pacing = Pacing::Fast;
  Session& session = NewSession(fast);
  Connect(session, 3, kCode, board.line);
  ByteVector page(256);
  ASSERT_EQ(session.ReadFlashPage(0x0C12, page.data()), 0);
  EXPECT_EQ(session.ReadFlashPage(0x0C13, page.data()), ERR_COMM) << "a short page reaches the caller";
  board.line.ClearLog();
  EXPECT_EQ(session.ReadFlashPage(0x0C14, page.data()), 0);
  ASSERT_FALSE(board.CommandBytes().empty());
  EXPECT_EQ(board.CommandBytes().front(), kCmdReadStatus);
}

TEST_F(SessionTest, EraseBlockHoldingAnAddressOutsideTheFlashSendsNothing) {
  SimulatedBoard& board = AddBoard(3, kCode);
  Session& session = NewSession();
  Connect(session, 3, kCode, board.line);
  EXPECT_EQ(session.EraseBlockHolding(0x07FFFF), ERR_ERASE);
  EXPECT_EQ(session.EraseBlockHolding(0x100000), ERR_ERASE);
  EXPECT_TRUE(board.line.Log().empty());
}

// --- the layout -------------------------------------------------------------

TEST(SessionLayout, TheLayoutNamesEveryBlockOfTheDefinition) {
  const FlashLayout layout = LayoutOf(kCode);
  ASSERT_EQ(layout.blocks.size(), 13u);
  EXPECT_EQ(layout.first, 0x080000u);
  EXPECT_EQ(layout.last, 0x0FFFFFu);
  EXPECT_EQ(layout.blocks[0].first, 0x0FF000u);
  EXPECT_EQ(layout.blocks[0].last, 0x0FFFFFu);
  EXPECT_EQ(layout.blocks[12].first, 0x080000u);
  EXPECT_EQ(layout.blocks[12].last, 0x08FFFFu);
  for (std::size_t i = 1; i < layout.blocks.size(); ++i) {
    EXPECT_EQ(layout.blocks[i].last + 1, layout.blocks[i - 1].first) << "block " << i << " ends below block " << i - 1;
  }
  EXPECT_EQ(layout.BlockHolding(0x0FA080), 3u);
  EXPECT_EQ(layout.BlockHolding(0x07FFFF), std::nullopt);
  EXPECT_EQ(layout.BlockHolding(0x100000), std::nullopt);
  EXPECT_EQ(layout.BlocksHolding(0x0FDFFF, 2), BlockSet(0b110)) << "blocks 2 and 1";
  EXPECT_EQ(layout.BlocksHolding(0x0FDFFF, 0), BlockSet());
  EXPECT_TRUE(LayoutOf(7).blocks.empty());
}

}  // namespace
}  // namespace quillon::testing
