// The works driving the library on the virtual clock against the simulated
// device behind port 3, through the session's calls over the library's own
// operations (operations_session.h): what each leaves in the device's flash,
// the device's faults each must report, --preverify's comparison of every
// page of the image's blocks, and the stop between pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quillon.h"
#include "boot_protocol.h"
#include "flash_words.h"
#include "image_of.h"
#include "operations_session.h"
#include "programming_run.h"
#include "run_doubles.h"
#include "support/device_fixture.h"

namespace vintrax::testing {
namespace {

using quillon::testing::Bytes;
using quillon::testing::kDevicePort;

// Data in blocks 4 and 0 of the M16C/62P.
const std::vector<Chunk> kFirmware = {
    {0x0F8000, Bytes(40, 0x10)},
    {0x0FF000, Bytes(32, 0xA0)},
};

class WorksOnDevice : public quillon::testing::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    request.portNumber = kDevicePort;
    request.processorCode = 3;
  }
  int Run() { return ProgrammingRun(request, owner, library, clock); }
  const RunOutcome& Outcome() {
    EXPECT_EQ(owner.outcomes.size(), 1u);
    if (owner.outcomes.empty()) owner.outcomes.emplace_back();
    return owner.outcomes.front();
  }
  void Store(const std::vector<Chunk>& chunks) {
    for (const Chunk& chunk : chunks) ASSERT_TRUE(Device().Flash().Store(chunk.address, chunk.bytes));
  }
  ::testing::AssertionResult FlashHolds(const std::vector<Chunk>& chunks) {
    for (const Chunk& chunk : chunks) {
      if (Device().Flash().Read(chunk.address, chunk.bytes.size()) != chunk.bytes) {
        return ::testing::AssertionFailure() << "differs at " << AddressText(chunk.address);
      }
    }
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult Blank(std::uint32_t first, std::uint32_t last) {
    const std::vector<std::uint8_t> bytes = Device().Flash().Read(first, last - first + 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != 0xFF) return ::testing::AssertionFailure() << "data at " << AddressText(first + static_cast<std::uint32_t>(i));
    }
    return ::testing::AssertionSuccess();
  }
  // Block erase commands that went over the line.
  std::size_t Erases() const { return CountWritesStartingWith({quillon::kCmdBlockErase}); }

  Journal journal;
  RecordingOwner owner{journal};
  FakeStepClock clock{journal};
  OperationsSession session;
  CountingLibrary library{session, journal};
  RunRequest request;
  std::vector<std::uint8_t> readBytes;
};

TEST_F(WorksOnDevice, AReadBringsTheDevicesBytesAndLeavesItRunningItsApplication) {
  MakeDevice({});
  Store({{0x0F7FF0, Bytes(0x30, 0x40)}});
  readBytes.assign(0x200, 0);
  request.work = RunWork::Read;
  request.span = FlashSpan{0x0F7F00, 0x0F80FF};
  request.readInto = readBytes;
  EXPECT_EQ(Run(), 0) << owner.Log();
  EXPECT_EQ(readBytes, Device().Flash().Read(0x0F7F00, 0x200));
  EXPECT_EQ(readBytes[0xF0], 0x40);
  EXPECT_EQ(Device().Mode(), devsim::DeviceMode::Application);
  EXPECT_EQ(library.Count(Call::Reset), 1);
}

TEST_F(WorksOnDevice, AnEraseLeavesItsBlocksBlankAndEveryOtherAsItWas) {
  MakeDevice({});
  const std::vector<Chunk> kept = {{0x0F0000, Bytes(16, 0x50)}, {0x0FE000, Bytes(16, 0x60)}};
  Store(kFirmware);
  Store(kept);
  request.work = RunWork::Erase;
  request.eraseBlocks = (1u << 4) | (1u << 0);
  EXPECT_EQ(Run(), 0) << owner.Log();
  EXPECT_TRUE(Blank(0x0F8000, 0x0F9FFF));
  EXPECT_TRUE(Blank(0x0FF000, 0x0FFFFF));
  EXPECT_TRUE(FlashHolds(kept));
  EXPECT_EQ(Erases(), 2u);
  EXPECT_EQ(Outcome().blocksErased, 2u);
  EXPECT_EQ(owner.boxes.back().text, "Blocks erased: each reads blank.");
}

// A locked block and one whose erase the device reports done but does not
// do: both fail the work with the erase's finding, never with its success.
TEST_F(WorksOnDevice, ABlockTheDeviceDidNotEraseFailsTheWork) {
  struct Case {
    const char* name;
    std::function<void(devsim::DeviceSettings&)> fault;
    std::string finding;
    RunStep step;
  };
  const Case cases[] = {
      {"locked", [](devsim::DeviceSettings& s) { s.eraseErrorBlocks = {4}; },
       "block 4 (0x0F8000-0x0F9FFF) could not be erased", RunStep::EraseFlash},
      {"ignored", [](devsim::DeviceSettings& s) { s.eraseIgnoredBlocks = {4}; },
       "block 4 (0x0F8000-0x0F9FFF) holds data after the device said it erased it (first at 0x0F8000)",
       RunStep::CheckErased},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quillon::testing::ResetLibraryState();
    devsim::DeviceSettings settings;
    c.fault(settings);
    MakeDevice(settings);
    Store(kFirmware);
    owner.outcomes.clear();
    owner.boxes.clear();
    request.work = RunWork::Erase;
    request.eraseBlocks = (1u << 4) | (1u << 0);
    EXPECT_EQ(Run(), -1);
    const RunOutcome& outcome = Outcome();
    EXPECT_EQ(outcome.failedStep, c.step);
    EXPECT_EQ(outcome.failedCall, LibraryCall::Erase);
    EXPECT_EQ(outcome.status, ERR_ERASE);
    ASSERT_TRUE(outcome.finding);
    EXPECT_EQ(FindingText(*outcome.finding), c.finding);
    EXPECT_EQ(owner.boxes.back().caption, "ERROR");
    EXPECT_EQ(Device().Mode(), devsim::DeviceMode::Application) << "the device was reset";
  }
}

TEST_F(WorksOnDevice, TheBlankCheckFindsEveryPageThatHoldsData) {
  MakeDevice({});
  request.work = RunWork::BlankCheck;
  EXPECT_EQ(Run(), 0) << owner.Log();

  owner.outcomes.clear();
  Store({{0x0FA010, {0x00}}, {0x0FC000, {0x12}}});
  EXPECT_EQ(Run(), -1);
  ASSERT_TRUE(Outcome().finding);
  EXPECT_EQ(FindingText(*Outcome().finding),
            "not blank: 2 of 2048 pages of 0x080000-0x0FFFFF hold data; the first byte that is not 0xFF is at 0x0FA010");
  EXPECT_EQ(Outcome().status, ERR_COMM);
  EXPECT_EQ(Outcome().failedCall, LibraryCall::Verify);
}

// --- preverify ----------------------------------------------------------------------------

// A stray byte in a page the file does not use, of a block it does: a pass
// would erase it, so the device does not hold the file. The block is erased
// and written, and the byte is gone; a block the file does not touch keeps
// its data.
TEST_F(WorksOnDevice, PreverifyErasesAStrayByteInAnUnusedPageOfAUsedBlock) {
  MakeDevice({});
  const std::vector<Chunk> untouched = {{0x0F0000, Bytes(16, 0x70)}};
  Store(kFirmware);
  Store(untouched);
  Store({{0x0F9F00, {0x5A}}});
  const auto image = ImageOf(kFirmware);
  request.work = RunWork::Preverify;
  request.image = image.get();
  EXPECT_EQ(Run(), 0) << owner.Log();
  EXPECT_EQ(Outcome().preverified, PreverifyVerdict::Differed);
  EXPECT_EQ(Outcome().blocksErased, 1u);
  EXPECT_EQ(library.eraseMasks, std::vector<std::uint16_t>{1u << 4});
  EXPECT_EQ(Device().Flash().At(0x0F9F00), 0xFF);
  EXPECT_TRUE(FlashHolds(kFirmware));
  EXPECT_TRUE(FlashHolds(untouched));
  EXPECT_EQ(Erases(), 1u);
  EXPECT_EQ(owner.boxes.back().text, "Flash memory successfully written.");
}

// On a blank device preverify writes the file; a second one then finds the
// device holding it and sends no erase and no write.
TEST_F(WorksOnDevice, PreverifyWritesABlankDeviceAndThenFindsItHoldingTheFile) {
  MakeDevice({});
  const auto image = ImageOf(kFirmware);
  request.work = RunWork::Preverify;
  request.image = image.get();
  ASSERT_EQ(Run(), 0) << owner.Log();
  EXPECT_EQ(Outcome().preverified, PreverifyVerdict::Differed);
  EXPECT_TRUE(FlashHolds(kFirmware));
  EXPECT_EQ(CountWritesStartingWith({quillon::kCmdPageProgram, 0x80, 0x0F}), 1u) << "the line shows the program commands";

  quillon::testing::ResetLibraryState();
  line_.ClearLog();
  owner.outcomes.clear();
  library.pagesRead.clear();
  EXPECT_EQ(Run(), 0) << owner.Log();
  EXPECT_EQ(Outcome().preverified, PreverifyVerdict::Identical);
  EXPECT_EQ(Erases(), 0u);
  // No program command for either page of the file.
  EXPECT_EQ(CountWritesStartingWith({quillon::kCmdPageProgram, 0x80, 0x0F}), 0u);
  EXPECT_EQ(CountWritesStartingWith({quillon::kCmdPageProgram, 0xF0, 0x0F}), 0u);
  EXPECT_EQ(library.pagesRead.size(), 48u) << "every page of blocks 4 and 0";
  EXPECT_EQ(owner.boxes.back().text, "The device already holds the file.");
}

TEST_F(WorksOnDevice, AProgramPassOfAnImageWritesItWithoutAFile) {
  MakeDevice({});
  const auto image = ImageOf(kFirmware);
  request.image = image.get();
  EXPECT_EQ(Run(), 0) << owner.Log();
  EXPECT_TRUE(FlashHolds(kFirmware));
  EXPECT_EQ(library.Count(Call::ReadFile), 0);
  EXPECT_EQ(library.Count(Call::LoadImage), 1);
  EXPECT_EQ(Outcome().pagesWritten, 2u);
}

// --- the stop -------------------------------------------------------------------------------

// The user's stop, asked for while a page is read: the next page is not
// read, the work fails as a pass does, and the reset still reaches the
// device.
TEST_F(WorksOnDevice, AStopBetweenPagesEndsTheReadAndStillResetsTheDevice) {
  MakeDevice({});
  readBytes.assign(0x800, 0);
  request.work = RunWork::Read;
  request.span = FlashSpan{0x0F0000, 0x0F07FF};
  request.readInto = readBytes;
  int pages = 0;
  session.afterPageRead = [&] {
    if (++pages == 2) platform_.RequestStop();
  };
  EXPECT_EQ(Run(), -1);
  const RunOutcome& outcome = Outcome();
  EXPECT_EQ(outcome.failedStep, RunStep::ReadFlash);
  EXPECT_EQ(outcome.failedCall, LibraryCall::ReadPage);
  EXPECT_EQ(outcome.status, ERR_FAILED);
  EXPECT_EQ(library.Count(Call::ReadPage), 3);
  EXPECT_EQ(CountWritesStartingWith({quillon::kCmdPageRead, 0x01, 0x0F}), 1u);
  EXPECT_EQ(CountWritesStartingWith({quillon::kCmdPageRead, 0x02, 0x0F}), 0u) << "no third page on the line";
  EXPECT_EQ(library.Count(Call::Reset), 1);
  EXPECT_EQ(Device().Mode(), devsim::DeviceMode::Application);
  EXPECT_EQ(owner.boxes.back().caption, "ERROR");
}

}  // namespace
}  // namespace vintrax::testing
