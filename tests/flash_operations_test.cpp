// Erase, program, read and verify against the simulated device on the
// virtual clock: command bytes and order, the page walk and window on every
// processor, the results by cause, and the device's flash equal to the file
// after a whole pass.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Quillon.h"
#include "boot_protocol.h"
#include "image.h"
#include "processor_selection.h"
#include "ready_wait.h"
#include "support/device_fixture.h"
#include "support/firmware_text.h"
#include "support/temp_path.h"

namespace quillon::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

class FlashOperations : public BootDeviceTest {
 protected:
  // Writes of the host other than status reads and clear-status commands.
  std::vector<Bytes> FlashCommands() const {
    std::vector<Bytes> commands;
    for (const HostWrite& write : Writes()) {
      const std::uint8_t first = write.bytes.front();
      if (first != kCmdReadStatus && first != kCmdClearStatus) commands.push_back(write.bytes);
    }
    return commands;
  }
  // Image bytes the loader placed for `address`.
  static std::uint8_t ImageAt(std::uint32_t address) { return State().imageBuffer[*ImageIndex(address)]; }
};

// --- erase ----------------------------------------------------------------------

// A file without a data byte is refused, so no flash operation ever works on
// an empty image: each refuses it without a byte on the line, and the flash
// keeps what it held.
TEST_F(FlashOperations, AFileWithoutDataLeavesNothingToEraseWriteOrVerify) {
  devsim::DeviceSettings settings;
  settings.processorCode = 3;
  OpenBoot(settings);
  PassIdCheck();
  Device().Flash().Fill(0x00);
  const std::string path = UniqueTempPath("quillon_device") + ".mot";
  std::ofstream(path, std::ios::binary) << kS0 << S2(0x0F0000, {}) << kS8;
  ASSERT_EQ(KVBOOT_ReadFile(path.c_str(), 0), ERR_FILE);
  line_.ClearLog();
  EXPECT_EQ(KVBOOT_Erase(), ERR_NO_IMAGE);
  EXPECT_EQ(KVBOOT_Program(), ERR_NO_IMAGE);
  EXPECT_EQ(KVBOOT_Verify(), ERR_NO_IMAGE);
  EXPECT_TRUE(line_.Log().empty());
  EXPECT_EQ(Device().Flash().At(0x0F0000), 0x00);
}

TEST_F(FlashOperations, EraseRunsFromTheTopBlockDownWithStatusReadsBetween) {
  Prepare(3, S2(0x0F0000, Bytes(16)) + S2(0x0FF000, Bytes(16)));
  ASSERT_EQ(State().blockMask, (1 << 0) | (1 << 5));
  Device().Flash().Fill(0x00);
  ASSERT_EQ(KVBOOT_Erase(), 0);
  EXPECT_EQ(FlashCommands(), (std::vector<Bytes>{{0x20, 0xF0, 0x0F}, {0xD0}, {0x20, 0x00, 0x0F}, {0xD0}}));
  const std::vector<std::uint8_t> commands = CommandBytes();
  EXPECT_EQ(commands.front(), kCmdClearStatus);
  // A status read between the two erases.
  const auto second = std::find(commands.begin() + 3, commands.end(), 0x20);
  ASSERT_NE(second, commands.end());
  EXPECT_EQ(*(second - 1), kCmdReadStatus);
  // The device erased exactly those blocks.
  EXPECT_EQ(Device().Flash().At(0x0FF000), 0xFF);
  EXPECT_EQ(Device().Flash().At(0x0FFFFF), 0xFF);
  EXPECT_EQ(Device().Flash().At(0x0F0000), 0xFF);
  EXPECT_EQ(Device().Flash().At(0x0F7FFF), 0xFF);
  EXPECT_EQ(Device().Flash().At(0x0F8000), 0x00);
  EXPECT_EQ(Device().Flash().At(0x0EFFFF), 0x00);
}

TEST_F(FlashOperations, EraseErrorStopsBeforeTheNextBlock) {
  devsim::DeviceSettings settings;
  settings.eraseErrorBlocks = {0};
  Prepare(3, S2(0x0F0000, Bytes(16)) + S2(0x0FF000, Bytes(16)), settings);
  EXPECT_EQ(KVBOOT_Erase(), ERR_ERASE);
  EXPECT_EQ(CountWritesStartingWith({0x20}), 1u);
  EXPECT_EQ(KVBOOT_ErPrVer(), ERR_ERASE);
  EXPECT_EQ(CountWritesStartingWith({0x41}), 0u) << "nothing programmed";
}

// --- program ----------------------------------------------------------------------

TEST_F(FlashOperations, ProgramSendsEachPageWithDataAndReadsItBack) {
  Prepare(1, S2(0x0C0000, Bytes(16, 0x30)));  // M16C/62A
  EXPECT_EQ(State().pageFlags[0x400], kPageHasData);
  State().pageFlags[0x3FF] = kPageHasData;  // a page below the flash is never sent
  ASSERT_EQ(KVBOOT_Erase(), 0);
  line_.ClearLog();
  ASSERT_EQ(KVBOOT_Program(), 0);
  Bytes page(State().imageBuffer.begin() + 0x40000, State().imageBuffer.begin() + 0x40100);
  EXPECT_EQ(FlashCommands(), (std::vector<Bytes>{{0x41, 0x00, 0x0C}, page, {0xFF, 0x00, 0x0C}}));
  EXPECT_EQ(Bytes(State().readBuffer.begin() + 0x40000, State().readBuffer.begin() + 0x40100), page);
  EXPECT_EQ(Device().Flash().Read(0x0C0000, 256), page);
  EXPECT_EQ(State().pageFlags[0x400] & kPageRead, 0) << "the program step leaves pages to be read anew";
}

TEST_F(FlashOperations, TopPageOfTheM32C87) {
  Prepare(6, S2(0xFFFF00, Bytes(128, 1)) + S2(0xFFFF80, Bytes(128, 1)));
  ASSERT_EQ(KVBOOT_Erase(), 0);
  line_.ClearLog();
  ASSERT_EQ(KVBOOT_Program(), 0);
  const std::vector<Bytes> commands = FlashCommands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0], (Bytes{0x41, 0xFF, 0xFF}));
  EXPECT_EQ(commands[1], Bytes(State().imageBuffer.begin() + 0x7FF00, State().imageBuffer.end()));
  EXPECT_EQ(commands[1], Bytes(256, 1));
  EXPECT_EQ(commands[2], (Bytes{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Device().Flash().Read(0xFFFF00, 256), Bytes(256, 1));
}

TEST_F(FlashOperations, ProgramErrorStopsAtThatPage) {
  devsim::DeviceSettings settings;
  settings.programErrorPages = {0x0F01};
  Prepare(3, S2(0x0F0000, Bytes(16)) + S2(0x0F0100, Bytes(16)) + S2(0x0F0200, Bytes(16)), settings);
  ASSERT_EQ(KVBOOT_Erase(), 0);
  line_.ClearLog();
  EXPECT_EQ(KVBOOT_Program(), ERR_PROGRAM);
  EXPECT_EQ(CountWritesStartingWith({0x41}), 2u);
  EXPECT_EQ(CountWritesStartingWith({0xFF, 0x01, 0x0F}), 0u) << "the failed page is not read back";
  EXPECT_EQ(CountWritesStartingWith({0x41, 0x02, 0x0F}), 0u);
}

TEST_F(FlashOperations, ProgrammingOverUnerasedCellsFails) {
  Prepare(3, S2(0x0F0000, Bytes(16, 0xF0)));
  Device().Flash().Fill(0x00);
  EXPECT_EQ(KVBOOT_Program(), ERR_PROGRAM);
}

struct ReadBackCase {
  std::string name;
  std::function<void(devsim::DeviceSettings&)> fault;
  int program, read, verify;
};

class ReadBackFaults : public FlashOperations, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBackFaults, EachOperationReportsItsOwnCode) {
  const ReadBackCase& c = GetParam();
  // One range of 16 bytes at the start of page 0x0F00; the rest of the page
  // is outside every range.
  Prepare(3, S2(0x0F0000, Bytes(16, 0x40)));
  ASSERT_EQ(KVBOOT_Erase(), 0);
  c.fault(Device().Settings());
  EXPECT_EQ(KVBOOT_Program(), c.program);
  EXPECT_EQ(KVBOOT_Read(), c.read);
  EXPECT_EQ(KVBOOT_Verify(), c.verify);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBackFaults,
    ::testing::Values(
        ReadBackCase{"ShortRead", [](devsim::DeviceSettings& s) { s.shortReadPages = {0x0F00}; }, ERR_READBACK,
                     ERR_COMM, ERR_COMM},
        ReadBackCase{"FlippedBitInsideTheRange", [](devsim::DeviceSettings& s) { s.flippedBits = {{0x0F0005, 0x01}}; },
                     ERR_COMPARE, 0, ERR_COMM},
        ReadBackCase{"FlippedBitOutsideEveryRange",
                     [](devsim::DeviceSettings& s) { s.flippedBits = {{0x0F0080, 0x01}}; }, ERR_COMPARE, 0, 0},
        ReadBackCase{"LastByteOfTheRangeDiffers",
                     [](devsim::DeviceSettings& s) { s.flippedBits = {{0x0F000F, 0x80}}; }, ERR_COMPARE, 0, ERR_COMM}),
    [](const ::testing::TestParamInfo<ReadBackCase>& info) { return info.param.name; });

// --- read and verify -------------------------------------------------------------------

TEST_F(FlashOperations, VerifyReadsASharedPageOnceAndReadSavesTheReading) {
  Prepare(3, S2(0x0F0000, Bytes(16)) + S2(0x0F0020, Bytes(16)));
  ASSERT_EQ(KVBOOT_Erase(), 0);
  ASSERT_EQ(KVBOOT_Program(), 0);
  line_.ClearLog();
  ASSERT_EQ(KVBOOT_Verify(), 0);
  EXPECT_EQ(CountWritesStartingWith({0xFF, 0x00, 0x0F}), 1u);
  line_.ClearLog();
  ASSERT_EQ(KVBOOT_Verify(), 0);
  EXPECT_EQ(CountWritesStartingWith({0xFF}), 0u) << "pages already read stand for the flash";
  ASSERT_EQ(KVBOOT_Read(), 0);
  EXPECT_EQ(CountWritesStartingWith({0xFF, 0x00, 0x0F}), 1u);
  line_.ClearLog();
  ASSERT_EQ(KVBOOT_Verify(), 0);
  EXPECT_TRUE(line_.Log().empty());
}

TEST_F(FlashOperations, VerifyOfAWholeBlockThatDiffersEverywhere) {
  std::string records;
  for (std::uint32_t a = 0x0F0000; a < 0x100000; a += 128) records += S2(a, Bytes(128, 0x12));
  Prepare(3, records);
  // Never erased nor programmed: the device holds 0xFF everywhere.
  EXPECT_EQ(KVBOOT_Verify(), ERR_COMM);
}

TEST_F(FlashOperations, DeviceThatStaysBusyFailsEachStepWithItsOwnCode) {
  Prepare(3, S2(0x0F0000, Bytes(16)));
  Device().Settings().stuckBusyAfterOperations = 0;
  // The first erase starts the device on a job it never finishes.
  EXPECT_EQ(KVBOOT_Erase(), ERR_ERASE);
  EXPECT_EQ(KVBOOT_Program(), ERR_PROGRAM);
  EXPECT_EQ(KVBOOT_Read(), ERR_COMM);
  EXPECT_EQ(KVBOOT_Verify(), ERR_COMM);
}

// A device that falls silent once its erase has begun (as the chip is while
// it erases, but for good): the erase fails with ERR_NO_ANSWER within the
// ready wait's limit, and the steps after it give up after one read each,
// the device having left a whole wait of this connection unanswered.
TEST_F(FlashOperations, DeviceThatFallsSilentMidEraseFailsEachStepWithNoAnswer) {
  Prepare(3, S2(0x0F0000, Bytes(16)));
  Device().Settings().stuckBusyAfterOperations = 1;
  std::uint32_t start = platform_.NowMs();
  EXPECT_EQ(KVBOOT_Erase(), ERR_NO_ANSWER);
  EXPECT_GE(platform_.NowMs() - start, kReadyWaitLimitMs);
  EXPECT_LT(platform_.NowMs() - start, kReadyWaitLimitMs + kAskAgainMs + 100);
  EXPECT_EQ(CountWritesStartingWith({0x20}), 1u);
  for (const auto& [name, call] : std::vector<std::pair<std::string, int (*)()>>{
           {"program", &KVBOOT_Program}, {"read", &KVBOOT_Read}, {"verify", &KVBOOT_Verify}}) {
    start = platform_.NowMs();
    EXPECT_EQ(call(), ERR_NO_ANSWER) << name;
    EXPECT_LT(platform_.NowMs() - start, 1100u) << name;
  }
  EXPECT_EQ(CountWritesStartingWith({0x41}), 0u);
  EXPECT_EQ(CountWritesStartingWith({0xFF}), 0u);
}

// --- whole passes ------------------------------------------------------------------------

struct PassCase {
  int code;
  std::uint32_t first;  // first address of the firmware
  std::uint32_t length;
};

class WholePass : public FlashOperations, public ::testing::WithParamInterface<PassCase> {};

TEST_P(WholePass, FlashEqualsTheFileAfterEraseProgramVerify) {
  const PassCase& c = GetParam();
  std::string records;
  std::vector<std::uint8_t> firmware(c.length);
  for (std::uint32_t i = 0; i < c.length; ++i) firmware[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8));
  for (std::uint32_t offset = 0; offset < c.length; offset += 32) {
    const std::uint32_t n = std::min<std::uint32_t>(32, c.length - offset);
    records += S2(c.first + offset, Bytes(firmware.begin() + offset, firmware.begin() + offset + n));
  }
  devsim::DeviceSettings settings;
  Prepare(c.code, records, settings);
  Device().Flash().Fill(0x00);  // old firmware everywhere
  ASSERT_EQ(KVBOOT_ErPrVer(), 0);
  EXPECT_EQ(Device().Flash().Read(c.first, c.length), firmware);
  // Bytes of the touched pages outside the file stay erased: the page is
  // written whole, with the erased value where the file has no data.
  EXPECT_EQ(Device().Flash().At(c.first - 1), 0xFF);
}

INSTANTIATE_TEST_SUITE_P(AllProcessors, WholePass,
                         ::testing::Values(PassCase{1, 0x0C0000, 3000}, PassCase{1, 0x0FBF00, 1024},
                                           PassCase{2, 0xF80000, 2048}, PassCase{3, 0x0F7F80, 4096},
                                           PassCase{4, 0xFFFC00, 1024}, PassCase{5, 0x0F0000, 1500},
                                           PassCase{5, 0x0FFF00, 256}, PassCase{6, 0xFFFE00, 512}),
                         [](const ::testing::TestParamInfo<PassCase>& info) {
                           char name[32];
                           std::snprintf(name, sizeof name, "code%d_at_%06X", info.param.code, info.param.first);
                           return std::string(name);
                         });

TEST_F(FlashOperations, AResetDeviceAsksForTheCodeItWasProgrammedWith) {
  // A firmware carrying an ID code: the next connection must send it.
  std::string records = S2(0x0FFFDF, {0x11}) + S2(0x0FFFE3, {0x22}) + S2(0x0FFFEB, {0x33}) + S2(0x0FFFEF, {0x44}) +
                         S2(0x0FFFF3, {0x55}) + S2(0x0FFFF7, {0x66}) + S2(0x0FFFFB, {0x77});
  Prepare(3, records);
  ASSERT_EQ(KVBOOT_ErPrVer(), 0);
  ASSERT_EQ(KVBOOT_Reset(), 0);
  Device().EnterBootLoader();
  ASSERT_EQ(KVBOOT_Init(kDevicePort, 0, 3), 0);
  EXPECT_EQ(KVBOOT_IDcheck(), ERR_ID);
  setenv("QUILLON_ID_CODE", "11223344556677", 1);
  EXPECT_EQ(KVBOOT_IDcheck(), 0);
}

}  // namespace
}  // namespace quillon::testing
