// One page read and one block erase on the definition in force, whatever
// image is loaded: the page and block on the line, the flash the device is
// left with, and every failure's code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quillon.h"
#include "boot_protocol.h"
#include "library_state.h"
#include "operations.h"
#include "pacing.h"
#include "support/device_fixture.h"

namespace quillon::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the one-page read and the one-block erase against the simulated device and checks the
// result code, the bytes sent and the flash left behind. The tests connect and pass the ID check
// through Open, then call the operations directly on the shared library state. The next-page read
// is called right after a plain page read on the same connection, because the pacing decides
// whether a status read goes between the two.
class FlashPageOps : public BootDeviceTest {
 protected:
  // The settings come by value, so the processor code set here replaces the caller's without
  // touching the caller's copy.
  void Open(int code, devsim::DeviceSettings settings = {}) {
    settings.processorCode = code;
    OpenBoot(settings);
    PassIdCheck();
  }
  // Relies on the command and its two address bytes going out in one write, so an entry shows
  // which block was named.
  std::vector<Bytes> EraseCommands() const {
    std::vector<Bytes> commands;
    for (const HostWrite& write : Writes()) {
      if (write.bytes.front() == kCmdBlockErase) commands.push_back(write.bytes);
    }
    return commands;
  }
};

TEST_F(FlashPageOps, ReadsAnyPageOfTheFlashWithoutAnImage) {
  Open(3);
  Bytes written(256);
  // As 7 is odd, the products modulo 256 give 256 different bytes, so a shifted or repeated byte
  // shows up: index 37 holds 259 - 256 = 3.
  for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(Device().Flash().Store(0x0A1200, written));
  Bytes page(256, 0);
  // The page number is the address without its low byte, 0x0A1200 / 256 = 0x0A12, and goes out low
  // byte first.
  ASSERT_EQ(quillon::ops::ReadFlashPage(State(), 0x0A12, page.data()), 0);
  EXPECT_EQ(page, written);
  EXPECT_EQ(CountWritesStartingWith({kCmdPageRead, 0x12, 0x0A}), 1u);
}

TEST_F(FlashPageOps, AShortPageReadIsACommunicationError) {
  devsim::DeviceSettings settings;
  settings.shortReadPages = {0x0B00};
  Open(3, settings);
  Bytes page(256, 0);
  EXPECT_EQ(quillon::ops::ReadFlashPage(State(), 0x0B00, page.data()), ERR_COMM);
}

// Answer-paced, the page read after a page read goes without a status read;
// in the prescribed pacing each has its ready wait.
class FlashPageNextRead : public FlashPageOps, public ::testing::WithParamInterface<Pacing> {};

TEST_P(FlashPageNextRead, GoesWithoutAStatusReadOnlyAnswerPaced) {
  Open(3);
  State().pacing = GetParam();
  ASSERT_TRUE(Device().Flash().Store(0x0A1300, Bytes(256, 0x5A)));
  Bytes first(256, 0), second(256, 0);
  ASSERT_EQ(quillon::ops::ReadFlashPage(State(), 0x0A12, first.data()), 0);
  ASSERT_EQ(quillon::ops::ReadNextFlashPage(State(), 0x0A13, second.data()), 0);
  EXPECT_EQ(second, Bytes(256, 0x5A));
  // The first page read has its status read in both pacings, so Fast sends three commands and
  // Prescribed four.
  const std::vector<std::uint8_t> expected =
      GetParam() == Pacing::Fast ? std::vector<std::uint8_t>{kCmdReadStatus, kCmdPageRead, kCmdPageRead}
                                 : std::vector<std::uint8_t>{kCmdReadStatus, kCmdPageRead, kCmdReadStatus, kCmdPageRead};
  EXPECT_EQ(CommandBytes(), expected);
}

INSTANTIATE_TEST_SUITE_P(Pacings, FlashPageNextRead, ::testing::Values(Pacing::Fast, Pacing::Prescribed),
                         [](const auto& info) { return std::string(info.param == Pacing::Fast ? "Fast" : "Prescribed"); });

TEST_F(FlashPageOps, AShortNextPageReadIsACommunicationError) {
  devsim::DeviceSettings settings;
  settings.shortReadPages = {0x0B01};
  Open(3, settings);
  State().pacing = Pacing::Fast;
  Bytes page(256, 0);
  // This page is not cut short, so the error below can come from the next-page read alone.
  ASSERT_EQ(quillon::ops::ReadFlashPage(State(), 0x0B00, page.data()), 0);
  EXPECT_EQ(quillon::ops::ReadNextFlashPage(State(), 0x0B01, page.data()), ERR_COMM);
}

// The block of an address in its middle is erased from its start, and no
// other.
TEST_F(FlashPageOps, ErasesTheBlockHoldingAnAddress) {
  Open(3);
  Device().Flash().Fill(0x00);
  ASSERT_EQ(quillon::ops::EraseBlockHolding(State(), 0x0F4321), 0);  // block 5: 0x0F0000..0x0F7FFF
  // The address bytes are those of the block's start; 0x0F4321 itself would have gone out as 0x43,
  // 0x0F.
  EXPECT_EQ(EraseCommands(), (std::vector<Bytes>{{kCmdBlockErase, 0x00, 0x0F}}));
  EXPECT_EQ(Device().Flash().Read(0x0F0000, 0x8000), Bytes(0x8000, 0xFF));
  EXPECT_EQ(Device().Flash().At(0x0EFFFF), 0x00);
  EXPECT_EQ(Device().Flash().At(0x0F8000), 0x00);
}

// The cases share one result code, so commandsSent tells them apart: 1 when the device reports the
// failed erase, 0 when no block holds the address and no erase command goes out.
struct EraseFailure {
  const char* name;
  std::uint32_t address;
  int expected;
  std::size_t commandsSent;
};

class FlashPageEraseFailure : public FlashPageOps, public ::testing::WithParamInterface<EraseFailure> {};

TEST_P(FlashPageEraseFailure, EndsWithItsCode) {
  devsim::DeviceSettings settings;
  // Block 5 starts at 0x0F0000, so only the first case reaches the device's erase error.
  settings.eraseErrorBlocks = {5};
  Open(3, settings);
  EXPECT_EQ(quillon::ops::EraseBlockHolding(State(), GetParam().address), GetParam().expected);
  EXPECT_EQ(EraseCommands().size(), GetParam().commandsSent);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlashPageEraseFailure,
                         ::testing::Values(EraseFailure{"LockedBlock", 0x0F0000, ERR_ERASE, 1},
                                           EraseFailure{"BelowTheFlash", 0x07FFFF, ERR_ERASE, 0},
                                           EraseFailure{"AboveTheFlash", 0x100000, ERR_ERASE, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon::testing
