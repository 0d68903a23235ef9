// A program asks the library to stop (the user pressed Ctrl-C): each long
// call ends at its next safe point with ERR_FAILED, never in the middle of
// a page, and the reset that follows still reaches the device. A request
// never turns into success, and a program that never asks is never stopped.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Quillon.h"
#include "boot_protocol.h"
#include "library_access.h"
#include "support/device_fixture.h"
#include "support/firmware_text.h"

namespace quillon::testing {
namespace {

// Sixteen pages of one block of the M16C/62P, one record a page.
std::string SixteenPages() {
  std::string records;
  for (std::uint32_t page = 0; page < 16; ++page) {
    records += S2(0x0F0000 + page * 0x100, Bytes(16, static_cast<std::uint8_t>(page * 16)));
  }
  return records;
}

// 16 bytes at the bottom of each of blocks 1 to 6.
std::string SixBlocks() {
  return S2(0x0F8000, Bytes(16)) + S2(0x0F0000, Bytes(16)) + S2(0x0E0000, Bytes(16)) + S2(0x0D0000, Bytes(16)) +
         S2(0x0C0000, Bytes(16)) + S2(0x0FA000, Bytes(16));
}

class StopRequest : public BootDeviceTest {
 public:
  using BootDeviceTest::Prepare;
  // The request comes `afterMs` from now on the virtual clock.
  void StopIn(std::uint32_t afterMs) {
    stopAtUs_ = platform_.Clock().NowUs() + std::uint64_t{afterMs} * 1000;
    platform_.Clock().Schedule(stopAtUs_, [this] { platform_.RequestStop(); });
  }
  // The second request, to abandon what is under way, `afterMs` from now.
  void AbandonIn(std::uint32_t afterMs) {
    stopAtUs_ = platform_.Clock().NowUs() + std::uint64_t{afterMs} * 1000;
    platform_.Clock().Schedule(stopAtUs_, [this] { platform_.RequestAbandon(); });
  }
  std::uint64_t StopAtUs() const { return stopAtUs_; }
  std::uint64_t NowUs() { return platform_.Clock().NowUs(); }
  // Writes of the host that begin with `command`, made after the request.
  std::size_t CommandsAfterStop(std::uint8_t command) const {
    std::size_t count = 0;
    for (const HostWrite& write : Writes()) {
      if (write.atUs >= stopAtUs_ && write.bytes.size() >= 3 && write.bytes.front() == command) ++count;
    }
    return count;
  }
  using DeviceTest::CountWritesStartingWith;
  using DeviceTest::Device;
  using DeviceTest::MakeDevice;
  sim::VirtualPlatform& Platform() { return platform_; }
  sim::VirtualLine& Line() { return line_; }

 private:
  std::uint64_t stopAtUs_ = 0;
};

struct StopCase {
  std::string name;
  std::string records;
  std::function<void()> before;  // runs before the stopped call (earlier steps of a pass)
  std::function<int()> call;
  std::uint8_t pageCommand;  // the command each step of the call begins with
  std::uint32_t stopAfterMs;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopCases : public StopRequest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopCases, EndsAtTheNextPageOrBlockAndTheResetStillGoesOut) {
  const StopCase& c = GetParam();
  Prepare(3, c.records);
  if (c.before) c.before();
  Line().ClearLog();
  StopIn(c.stopAfterMs);
  EXPECT_EQ(c.call(), ERR_FAILED);
  ASSERT_TRUE(Platform().StopRequested()) << "the call ended before the request: the case proves nothing";
  EXPECT_LE(CommandsAfterStop(c.pageCommand), 1u) << "at most the page or block under way when the request came";
  EXPECT_LT(NowUs() - StopAtUs(), 400'000u) << "ends within one page's or block's cycle";
  EXPECT_GT(CountWritesStartingWith({c.pageCommand}), 0u);

  // The run then resets the device; the request does not hold that back.
  Line().ClearLog();
  EXPECT_EQ(KVBOOT_Reset(), 0);
  EXPECT_EQ(CountWritesStartingWith({kCmdReset}), 1u);
  EXPECT_EQ(Device().Mode(), devsim::DeviceMode::Application) << "the device runs its application again";
}

const StopCase kStopCases[] = {
    {"Erase", SixBlocks(), nullptr, [] { return KVBOOT_Erase(); }, kCmdBlockErase, 60},
    {"Program", SixteenPages(), [] { ASSERT_EQ(KVBOOT_Erase(), 0); }, [] { return KVBOOT_Program(); },
     kCmdPageProgram, 500},
    {"Read", SixteenPages(), [] { ASSERT_EQ(KVBOOT_Erase(), 0); }, [] { return KVBOOT_Read(); }, kCmdPageRead, 150},
    {"Verify", SixteenPages(),
     [] {
       ASSERT_EQ(KVBOOT_Erase(), 0);
       ASSERT_EQ(KVBOOT_Program(), 0);
     },
     [] { return KVBOOT_Verify(); }, kCmdPageRead, 150},
    {"EraseProgramVerifyInOneCall", SixteenPages(), nullptr, [] { return KVBOOT_ErPrVer(); }, kCmdPageProgram, 800},
};

INSTANTIATE_TEST_SUITE_P(Calls, StopCases, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return info.param.name; });

// A page that was started is finished: programmed and read back, so that no
// page is left half written by the stop.
TEST_F(StopRequest, ThePageUnderWayIsWrittenWholeAndReadBack) {
  Prepare(3, SixteenPages());
  ASSERT_EQ(KVBOOT_Erase(), 0);
  Line().ClearLog();
  StopIn(400);
  EXPECT_EQ(KVBOOT_Program(), ERR_FAILED);
  const std::size_t programmed = CountWritesStartingWith({kCmdPageProgram});
  ASSERT_GT(programmed, 0u);
  ASSERT_LT(programmed, 16u);
  EXPECT_EQ(CountWritesStartingWith({kCmdPageRead}), programmed) << "every programmed page was read back";
  for (std::uint32_t page = 0; page < 16; ++page) {
    const std::uint32_t address = 0x0F0000 + page * 0x100;
    const std::uint8_t expected = page < programmed ? static_cast<std::uint8_t>(page * 16 + 15) : 0xFF;
    EXPECT_EQ(Device().Flash().At(address + 15), expected) << "page " << page;
  }
}

// The device may have been told to enter its boot loader just before the
// request: only a boot connection can reset it, so a stop still opens one,
// and the ID check that follows refuses, so that the caller resets.
TEST_F(StopRequest, AStopStillOpensTheBootConnectionSoThatTheDeviceCanBeReset) {
  devsim::DeviceSettings settings;
  settings.startInBootLoader = true;
  MakeDevice(settings);
  Platform().RequestStop();
  EXPECT_EQ(KVBOOT_Init(kDevicePort, 0, 3), 0);
  EXPECT_NE(State().stateFlags & kStateBootOpen, 0);
  EXPECT_EQ(KVBOOT_IDcheck(), ERR_FAILED);
  EXPECT_EQ(KVBOOT_Reset(), 0);
  EXPECT_EQ(CountWritesStartingWith({kCmdReset}), 1u);
  EXPECT_FALSE(Line().HostOpen());
  EXPECT_EQ(Device().Mode(), devsim::DeviceMode::Application) << "the device runs its application again";
}

// A request during the synchronisation lets it run to its end (it is
// bounded): the connection comes up, and the reset then reaches the device.
TEST_F(StopRequest, TheSynchronisationRunsToItsEndDespiteAStop) {
  devsim::DeviceSettings settings;
  settings.startInBootLoader = true;
  settings.syncCount = 15;  // answers only the 15th synchronisation byte
  MakeDevice(settings);
  Line().ClearLog();
  StopIn(45);
  EXPECT_EQ(KVBOOT_Init(kDevicePort, 0, 3), 0);
  ASSERT_TRUE(Platform().StopRequested());
  EXPECT_GE(Writes().size(), 15u) << "synchronisation bytes went on after the request";
  EXPECT_EQ(KVBOOT_IDcheck(), ERR_FAILED) << "nothing new after the connection";
  EXPECT_EQ(KVBOOT_Reset(), 0);
  EXPECT_EQ(Device().Mode(), devsim::DeviceMode::Application);

  // A device that never answers: every byte is tried, then the port closes.
  settings.silent = true;
  MakeDevice(settings);
  Platform().RequestStop(false);
  Line().ClearLog();
  StopIn(45);
  EXPECT_EQ(KVBOOT_Init(kDevicePort, 0, 3), ERR_NO_ANSWER);
  EXPECT_FALSE(Line().HostOpen());
  EXPECT_EQ(State().stateFlags & kStateBootOpen, 0);
  EXPECT_EQ(CountWritesStartingWith({0x00}) + CountWritesStartingWith({0xB0}), 19u) << "all 19 bytes, and no more";
}

TEST_F(StopRequest, TheIdCheckSendsNothingAndWithdrawsAnEarlierPass) {
  Prepare(3, SixteenPages());
  ASSERT_NE(State().stateFlags & kStateIdOk, 0);
  Line().ClearLog();
  Platform().RequestStop();
  EXPECT_EQ(KVBOOT_IDcheck(), ERR_FAILED);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(State().stateFlags & kStateIdOk, 0);
  EXPECT_EQ(KVBOOT_Erase(), ERR_NO_ID);
}

TEST_F(StopRequest, AProbeOfEveryRateEndsAtTheNextRate) {
  devsim::DeviceSettings settings;
  settings.silent = true;  // the probe would try every rate
  MakeDevice(settings);
  Line().ClearLog();
  StopIn(250);
  int found = -1;
  EXPECT_NE(VUZA_Init(&found, kDevicePort), 0);
  EXPECT_EQ(found, 0);
  EXPECT_LE(Platform().Lines().OpenCalls(), 2) << "no rate is probed after the request";
}

// A second request abandons the operation under way at once: nothing more
// goes over the line, the call fails, and the port is still closed (the
// close gives it back as it was found); the reset is given up.
struct AbandonCase {
  std::string name;
  std::function<void(StopRequest&)> arrange;  // the device and the steps before the call
  std::function<int()> call;
  std::uint32_t abandonAfterMs;
};

void PrintTo(const AbandonCase& c, std::ostream* os) { *os << c.name; }

class AbandonCases : public StopRequest, public ::testing::WithParamInterface<AbandonCase> {};

TEST_P(AbandonCases, EndsAtOnceSendsNothingMoreAndTheCloseStillRuns) {
  GetParam().arrange(*this);
  Line().ClearLog();
  AbandonIn(GetParam().abandonAfterMs);
  EXPECT_NE(GetParam().call(), 0);
  ASSERT_TRUE(Platform().AbandonRequested()) << "the call ended before the request: the case proves nothing";
  EXPECT_LT(NowUs() - StopAtUs(), 100'000u) << "ends at once, not after its pauses and windows";
  for (const HostWrite& write : Writes()) EXPECT_LT(write.atUs, StopAtUs()) << "a write after the request";
  EXPECT_NE(KVBOOT_Reset(), 0) << "the reset is given up";
  VUZA_Close();
  EXPECT_FALSE(Line().HostOpen()) << "the port is closed all the same";
  for (const HostWrite& write : Writes()) EXPECT_LT(write.atUs, StopAtUs()) << "the reset went out";
  EXPECT_EQ(Platform().Lines().CallsOnClosedHandles(), 0);
}

const AbandonCase kAbandonCases[] = {
    {"Synchronisation",
     [](StopRequest& t) {
       devsim::DeviceSettings settings;
       settings.startInBootLoader = true;
       settings.silent = true;
       t.MakeDevice(settings);
     },
     [] { return KVBOOT_Init(kDevicePort, 0, 3); }, 45},
    {"Erase",
     [](StopRequest& t) {
       devsim::DeviceSettings settings;
       settings.eraseBaseUs = 3'000'000;  // a slow erase: the ready wait is under way
       t.Prepare(3, SixBlocks(), settings);
     },
     [] { return KVBOOT_Erase(); }, 1000},
    {"Program",
     [](StopRequest& t) {
       t.Prepare(3, SixteenPages());
       ASSERT_EQ(KVBOOT_Erase(), 0);
     },
     [] { return KVBOOT_Program(); }, 500},
    {"Verify",
     [](StopRequest& t) {
       t.Prepare(3, SixteenPages());
       ASSERT_EQ(KVBOOT_Erase(), 0);
       ASSERT_EQ(KVBOOT_Program(), 0);
     },
     [] { return KVBOOT_Verify(); }, 150},
    {"ParameterBlockWindow",
     [](StopRequest& t) {
       t.MakeDevice({});
       int found = 0;
       ASSERT_EQ(VUZA_Init(&found, kDevicePort), 0);
     },
     [] {
       unsigned char block[1024] = {};
       return VUZA_WritePara(block);
     },
     300},
};

INSTANTIATE_TEST_SUITE_P(Calls, AbandonCases, ::testing::ValuesIn(kAbandonCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillon::testing
