// The library against the simulated device when things go wrong: a status
// read that brings no answer, a purge that fails, a connection that ends
// under the library's feet, an image loaded for another processor, slow
// lines. Each case is a way in which a call could report success although
// the device did not do the work, or could leave the library stuck.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "Quillon.h"
#include "boot_protocol.h"
#include "ready_wait.h"
#include "library_access.h"
#include "support/device_fixture.h"
#include "support/firmware_text.h"
#include "support/temp_path.h"

namespace quillon::testing {
namespace {

class Mends : public BootDeviceTest {
 public:
  using BootDeviceTest::Load;
  using BootDeviceTest::Prepare;
  // The status read `n` reads from now on, and every later one, goes unanswered.
  void SilenceStatusFrom(std::uint64_t n) {
    Device().Settings().silentStatusFromRead = Device().Core().StatusReads() + n;
  }
  std::uint32_t NowMs() { return platform_.NowMs(); }
  sim::VirtualLine& Line() { return line_; }
  sim::VirtualPlatform& Platform() { return platform_; }
  using BootDeviceTest::OpenBoot;
  using BootDeviceTest::PassIdCheck;
  using DeviceTest::CountWritesStartingWith;
  using DeviceTest::Device;
  using DeviceTest::MakeDevice;
  using DeviceTest::WrittenBytes;
};

// 16 bytes at the bottom of block 5 of the M16C/62P, and 16 in block 0.
const std::string kTwoBlocks = S2(0x0F0000, Bytes(16, 0x40)) + S2(0x0FF000, Bytes(16, 0x80));

struct MendCase {
  std::string name;
  std::function<void(Mends&)> arrange;
  std::function<int(Mends&)> act;
  int expected;
  std::function<void(Mends&)> check;
  // A device that stops answering is given the ready wait's limit; every
  // other failure shows at once.
  bool silentDevice = false;
};

// A call whose device stops answering ends within the ready wait's limit
// and the last period it listens for a late answer.
constexpr std::uint32_t kSilentWithinMs = kReadyWaitLimitMs + kAskAgainMs + 100;

void PrintTo(const MendCase& c, std::ostream* os) { *os << c.name; }

class MendCases : public Mends, public ::testing::WithParamInterface<MendCase> {};

TEST_P(MendCases, NoSuccessWithoutTheWorkAndNoWayStuck) {
  const MendCase& c = GetParam();
  c.arrange(*this);
  if (HasFailure()) return;
  const std::uint32_t start = NowMs();
  EXPECT_EQ(c.act(*this), c.expected);
  if (c.silentDevice) {
    EXPECT_LT(NowMs() - start, kSilentWithinMs) << "a silent device fails within the ready wait's limit";
  } else {
    EXPECT_LT(NowMs() - start, kReadyWaitLimitMs) << "a failure shows at once, without waiting out the busy limit";
  }
  if (c.check) c.check(*this);
}

const MendCase kMendCases[] = {
    // --- no verdict without an answer ----------------------------------------------
    {"EraseOfALockedBlockWhoseStatusGoesUnanswered",
     [](Mends& t) {
       devsim::DeviceSettings settings;
       settings.eraseErrorBlocks = {5};
       t.Prepare(3, kTwoBlocks, settings);
       t.Device().Flash().Fill(0x00);
       t.SilenceStatusFrom(3);  // block 0: before, after; block 5: before answered, after not
     },
     [](Mends&) { return KVBOOT_Erase(); }, ERR_NO_ANSWER,
     [](Mends& t) { EXPECT_EQ(t.Device().Flash().At(0x0F0000), 0x00) << "the locked block kept its contents"; },
     true},
    {"EraseWhoseFirstStatusGoesUnanswered",
     [](Mends& t) {
       t.Prepare(3, kTwoBlocks);
       t.SilenceStatusFrom(1);
     },
     [](Mends&) { return KVBOOT_Erase(); }, ERR_NO_ANSWER,
     [](Mends& t) { EXPECT_EQ(t.CountWritesStartingWith({0x20}), 0u) << "no erase without a ready device"; },
     true},
    {"WrongIdWhoseVerdictGoesUnanswered",
     [](Mends& t) {
       t.OpenBoot();
       t.PassIdCheck();  // the device's status now shows an accepted ID
       setenv("QUILLON_ID_CODE", "11223344556677", 1);
       t.SilenceStatusFrom(2);  // the read before the check is answered, the verdict not
     },
     [](Mends&) { return KVBOOT_IDcheck(); }, ERR_NO_ANSWER,
     [](Mends& t) {
       EXPECT_FALSE(HasFlag(kStateIdOk));
       EXPECT_EQ(t.CountWritesStartingWith({0x75}), 0u);
       EXPECT_EQ(KVBOOT_Erase(), ERR_NO_ID);
     },
     true},
    {"PageWhoseStatusGoesUnanswered",
     [](Mends& t) {
       devsim::DeviceSettings settings;
       settings.programErrorPages = {0x0F00};
       t.Prepare(3, kTwoBlocks, settings);
       ASSERT_EQ(KVBOOT_Erase(), 0);
       t.SilenceStatusFrom(2);  // before the first page, then after it
     },
     [](Mends&) { return KVBOOT_Program(); }, ERR_NO_ANSWER,
     [](Mends& t) { EXPECT_EQ(t.CountWritesStartingWith({0xFF}), 0u) << "no read-back of a page of unknown fate"; },
     true},
    {"VerifyWhoseStatusGoesUnanswered",
     [](Mends& t) {
       t.Prepare(3, kTwoBlocks);
       ASSERT_EQ(KVBOOT_Erase(), 0);
       ASSERT_EQ(KVBOOT_Program(), 0);
       t.SilenceStatusFrom(1);
     },
     [](Mends&) { return KVBOOT_Verify(); }, ERR_NO_ANSWER, nullptr, true},
    {"VersionWhoseStatusGoesUnanswered",
     [](Mends& t) {
       t.OpenBoot();
       t.SilenceStatusFrom(1);
     },
     [](Mends&) {
       char text[16] = "unchanged";
       const int result = KVBOOT_Vers(text);
       EXPECT_STREQ(text, "unchanged");
       return result;
     },
     ERR_NO_ANSWER, nullptr, true},

    // --- a purge that fails -------------------------------------------------------
    {"EraseWhosePurgeFails",
     [](Mends& t) {
       t.Prepare(3, S2(0x0F0000, Bytes(16)));
       t.Device().Flash().Fill(0x00);
       // The clear status purges first, then the status read before the erase,
       // then the erase itself.
       t.Line().FailPurgeNumber(3);
     },
     [](Mends&) { return KVBOOT_Erase(); }, ERR_ERASE,
     [](Mends& t) {
       EXPECT_EQ(t.CountWritesStartingWith({0x20}), 0u);
       EXPECT_EQ(t.Device().Flash().At(0x0F0000), 0x00) << "nothing was erased";
     }},
    {"ResetWhosePurgeFailsStillEndsTheConnection",
     [](Mends& t) {
       t.OpenBoot();
       t.Line().FailPurgeNumber(2);  // the status read's purge works, the reset's fails
     },
     [](Mends&) { return KVBOOT_Reset(); }, ERR_COMM,
     [](Mends& t) {
       EXPECT_EQ(t.CountWritesStartingWith({0x7F}), 0u);
       EXPECT_FALSE(HasFlag(kStateBootOpen));
       EXPECT_FALSE(t.Line().HostOpen());
       t.Device().EnterBootLoader();  // as a power cycle with the boot pin set would
       EXPECT_EQ(KVBOOT_Init(kDevicePort, 0, 3), 0) << "the device can be connected again";
     }},

    // --- one ID check per connection ------------------------------------------------
    {"ApprovalDoesNotOutliveItsConnection",
     [](Mends& t) {
       t.Prepare(3, kTwoBlocks);
       ASSERT_EQ(KVBOOT_Reset(), 0);
       t.Device().EnterBootLoader();
       ASSERT_EQ(KVBOOT_Init(kDevicePort, 0, 3), 0);
       t.Line().ClearLog();
     },
     [](Mends&) { return KVBOOT_Erase(); }, ERR_NO_ID,
     [](Mends& t) {
       EXPECT_TRUE(t.Line().Log().empty());
       EXPECT_EQ(KVBOOT_Program(), ERR_NO_ID);
       EXPECT_EQ(KVBOOT_IDcheck(), 0);
       EXPECT_EQ(KVBOOT_Erase(), 0) << "a check on this connection approves it";
     }},

    // --- the image keeps its processor ------------------------------------------------
    {"ImageLoadedForAnotherProcessor",
     [](Mends& t) {
       t.Prepare(3, kTwoBlocks);
       ASSERT_EQ(KVBOOT_SetDev(6), 0);
       t.Line().ClearLog();
     },
     [](Mends&) { return KVBOOT_Erase(); }, ERR_NO_IMAGE,
     [](Mends& t) {
       EXPECT_EQ(KVBOOT_Program(), ERR_NO_IMAGE);
       EXPECT_EQ(KVBOOT_Read(), ERR_NO_IMAGE);
       EXPECT_EQ(KVBOOT_Verify(), ERR_NO_IMAGE);
       EXPECT_EQ(KVBOOT_ErPrVer(), ERR_NO_IMAGE);
       EXPECT_TRUE(t.Line().Log().empty()) << "nothing sent";
       int length = 0;
       EXPECT_EQ(KVBOOT_ProgLength(&length), 0) << "the queries still report the image";
       EXPECT_EQ(length, 32);
       ASSERT_EQ(KVBOOT_SetDev(3), 0);
       EXPECT_EQ(KVBOOT_ErPrVer(), 0) << "switching back makes the image usable";
       EXPECT_EQ(t.Device().Flash().Read(0x0FF000, 16), Bytes(16, 0x80));
     }},
    {"CodesOfTheSameDefinitionShareTheImage",
     [](Mends& t) { t.Prepare(2, S2(0xFFF000, Bytes(16))); },
     [](Mends&) {
       EXPECT_EQ(KVBOOT_SetDev(4), 0);
       return KVBOOT_ErPrVer();
     },
     0, nullptr},

    // --- every load starts from an erased window --------------------------------------
    {"BytesOfThePageThatTheFileLeavesOutStayErased",
     [](Mends& t) {
       t.Prepare(3, S2(0x0FFF00, Bytes(16, 0xA0)));
       t.Load(S2(0x0FFF00, Bytes(8, 0x10)));  // a smaller file after it
       t.Device().Flash().Fill(0x00);
     },
     [](Mends&) { return KVBOOT_ErPrVer(); }, 0,
     [](Mends& t) {
       EXPECT_EQ(t.Device().Flash().Read(0x0FFF00, 8), Bytes(8, 0x10));
       EXPECT_EQ(t.Device().Flash().Read(0x0FFF08, 8), std::vector<std::uint8_t>(8, 0xFF))
           << "none of the first file's bytes";
       EXPECT_EQ(t.Device().Flash().Read(0x0FFFDF, 0x21), std::vector<std::uint8_t>(0x21, 0xFF))
           << "ID code, vectors and protect byte as the erase left them";
     }},

    // --- slow fixed rates -------------------------------------------------------------
    {"WholePassAt9600",
     [](Mends& t) {
       devsim::DeviceSettings settings;
       settings.startInBootLoader = true;
       settings.bootFixedBaud = 9600;
       t.MakeDevice(settings);
       ASSERT_EQ(KVBOOT_Init(kDevicePort, 9600, 3), 0);
       ASSERT_EQ(KVBOOT_IDcheck(), 0);
       t.Load(kTwoBlocks + S2(0x0FF100, Bytes(250, 3)));
     },
     [](Mends&) { return KVBOOT_ErPrVer(); }, 0,
     [](Mends& t) {
       EXPECT_EQ(t.Device().Flash().Read(0x0FF100, 250), Bytes(250, 3));
       EXPECT_EQ(t.Device().Flash().Read(0x0FF000, 16), Bytes(16, 0x80));
     }},
    {"WholePassAt19200",
     [](Mends& t) {
       devsim::DeviceSettings settings;
       settings.startInBootLoader = true;
       settings.bootFixedBaud = 19200;
       t.MakeDevice(settings);
       ASSERT_EQ(KVBOOT_Init(kDevicePort, 19200, 3), 0);
       ASSERT_EQ(KVBOOT_IDcheck(), 0);
       t.Load(S2(0x0FF100, Bytes(250, 9)));
     },
     [](Mends&) { return KVBOOT_ErPrVer(); }, 0,
     [](Mends& t) { EXPECT_EQ(t.Device().Flash().Read(0x0FF100, 250), Bytes(250, 9)); }},

    // --- port loops -------------------------------------------------------------------
    {"ProbeOfAPortNumberOutOfRangeProbesNothing",
     [](Mends& t) { t.MakeDevice({}); },
     [](Mends& t) {
       const int opensBefore = t.Platform().Lines().OpenCalls();
       int found = -1;
       const int result = VUZA_Init(&found, INT_MAX);
       EXPECT_EQ(found, 0);
       EXPECT_EQ(VUZA_InitFix(&found, INT_MIN, 0), ERR_NOT_OPEN);
       EXPECT_EQ(VUZA_Init(&found, QUILLON_HIGHEST_PORT + 1), ERR_NOT_OPEN);
       EXPECT_EQ(t.Platform().Lines().OpenCalls(), opensBefore) << "no open, no scan";
       EXPECT_TRUE(t.Line().Log().empty()) << "the device's port was never touched";
       t.Platform().Lines().AddLine(QUILLON_HIGHEST_PORT);
       EXPECT_EQ(VUZA_Init(&found, QUILLON_HIGHEST_PORT), ERR_NOT_OPEN);
       EXPECT_EQ(t.Platform().Lines().OpenCalls() - opensBefore, 3) << "the highest port alone, at each rate";
       return result;
     },
     ERR_NOT_OPEN, nullptr},

    // --- no connection without its port ------------------------------------------------
    {"ProbeDuringABootConnection",
     [](Mends& t) { t.OpenBoot(); },
     [](Mends&) {
       int found = -1;
       const int result = VUZA_Init(&found, kDevicePort);  // its "A" would go to the boot loader
       EXPECT_EQ(found, 0);
       return result;
     },
     ERR_BOOT_OPEN,
     [](Mends& t) {
       EXPECT_TRUE(t.Line().Log().empty()) << "nothing sent, the port neither closed nor opened";
       EXPECT_TRUE(HasFlag(kStateBootOpen));
       EXPECT_EQ(KVBOOT_IDcheck(), 0) << "the connection goes on";
       EXPECT_EQ(KVBOOT_Reset(), 0);
       EXPECT_EQ(t.Platform().Lines().CallsOnClosedHandles(), 0);
     }},
    {"CloseDuringABootConnection",
     [](Mends& t) { t.OpenBoot(); },
     [](Mends&) { return VUZA_Close(); }, 0,
     [](Mends& t) {
       EXPECT_FALSE(HasFlag(kStateBootOpen));
       EXPECT_EQ(KVBOOT_IDcheck(), ERR_NO_BOOT);
       t.Device().EnterBootLoader();
       EXPECT_EQ(KVBOOT_Init(kDevicePort, 0, 3), 0);
       EXPECT_EQ(t.Platform().Lines().CallsOnClosedHandles(), 0);
     }},
    {"UnplugDuringProgramAndBackAgain",
     [](Mends& t) {
       t.Prepare(3, kTwoBlocks + S2(0x0FF100, Bytes(200)));
       ASSERT_EQ(KVBOOT_Erase(), 0);
       t.Device().Settings().deadAfterBytes = t.Device().Core().LineBytes() + 100;  // in the first page's data
     },
     [](Mends&) { return KVBOOT_Program(); }, ERR_NO_ANSWER,
     [](Mends& t) {
       const std::uint32_t resetStart = t.NowMs();
       EXPECT_EQ(KVBOOT_Reset(), ERR_NO_ANSWER);
       EXPECT_LT(t.NowMs() - resetStart, 2000u) << "the device said nothing for a whole wait: one read";
       EXPECT_FALSE(HasFlag(kStateBootOpen));
       devsim::DeviceSettings settings;
       settings.startInBootLoader = true;
       t.MakeDevice(settings);  // plugged in again
       ASSERT_EQ(KVBOOT_Init(kDevicePort, 0, 3), 0);
       ASSERT_EQ(KVBOOT_IDcheck(), 0);
       ASSERT_EQ(KVBOOT_ErPrVer(), 0);
       EXPECT_EQ(t.Device().Flash().Read(0x0FF100, 200), Bytes(200));
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, MendCases, ::testing::ValuesIn(kMendCases),
                         [](const ::testing::TestParamInfo<MendCase>& info) { return info.param.name; });

// The version text never runs past the nine bytes the caller is promised
// to need, however long the device's answer.
TEST_F(Mends, LongVersionAnswerStaysInNineBytes) {
  devsim::DeviceSettings settings;
  settings.versionText = "ABCDEFGHIJ";
  OpenBoot(settings);
  char text[16];
  std::memset(text, '#', sizeof text);
  ASSERT_EQ(KVBOOT_Vers(text), 0);
  EXPECT_STREQ(text, "ABCDEFGH");
  for (std::size_t i = 9; i < sizeof text; ++i) EXPECT_EQ(text[i], '#') << "byte " << i;
}

}  // namespace
}  // namespace quillon::testing
