// The boot connection against the simulated device on the virtual clock: the
// exact bytes, speeds and pauses of the synchronisation, the version text,
// the ID check, status reads, the bounded ready wait and the reset.
#include <gtest/gtest.h>

#include <cstring>

#include "Quillon.h"
#include "boot_protocol.h"
#include "ready_wait.h"
#include "serial_port.h"
#include "support/device_fixture.h"
#include "scripted_peer.h"

namespace quillon::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

devsim::DeviceSettings InBootLoader(int processorCode = 3) {
  devsim::DeviceSettings settings;
  settings.processorCode = processorCode;
  settings.startInBootLoader = true;
  return settings;
}

// --- synchronisation ------------------------------------------------------------

using Synchronisation = DeviceTest;

// A request of baud 0 goes through three line settings: 115200 when the port opens, 19200 for the
// synchronisation, then 115200 for the data. The five bytes split into 0xB0, 0x00, 0x00, the third
// of which the device answers, and the speed command 0xB3 sent twice, once at 19200 and once at
// 115200.
TEST_F(Synchronisation, AutomaticFrom115200Via19200) {
  MakeDevice(InBootLoader());
  ASSERT_EQ(KVBOOT_Init(kDevicePort, 0, 3), 0);
  EXPECT_EQ(LineSpeeds(), (std::vector<int>{115200, 19200, 115200}));
  EXPECT_EQ(WrittenBytes(), (Bytes{0xB0, 0x00, 0x00, 0xB3, 0xB3})) << "answered at the third byte";
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(writes[i].baud, 19200);
  EXPECT_EQ(writes[1].atUs - writes[0].atUs, 10'000u) << "10 ms after each synchronisation byte";
  EXPECT_EQ(writes[3].atUs - writes[2].atUs, 10'000u) << "the speed command follows at once";
  EXPECT_EQ(writes[4].atUs - writes[3].atUs, 100'000u) << "100 ms for the echo at the old speed";
  EXPECT_EQ(writes[4].baud, 115200);
  EXPECT_EQ(State().stateFlags, kStateBootOpen);
  EXPECT_EQ(State().targetBaud, 115200);
  EXPECT_EQ(State().fixedBaud, 0);
  EXPECT_EQ(State().processor.flashBase, 0x080000u);
  EXPECT_EQ(Device().Core().Baud(), 115200);
}

// The three line settings are made even when all of them are 38400, and the speed command becomes
// 0xB0 instead of 0xB3, again sent twice. The simulated loader is given the same fixed rate so
// that it can hear the very first byte.
TEST_F(Synchronisation, FixedRateStaysAtItsSpeedWithB0) {
  devsim::DeviceSettings settings = InBootLoader();
  settings.bootFixedBaud = 38400;
  MakeDevice(settings);
  ASSERT_EQ(KVBOOT_Init(kDevicePort, 38400, 3), 0);
  EXPECT_EQ(State().fixedBaud, 38400);
  EXPECT_EQ(LineSpeeds(), (std::vector<int>{38400, 38400, 38400}));
  EXPECT_EQ(WrittenBytes(), (Bytes{0xB0, 0x00, 0x00, 0xB0, 0xB0}));
  EXPECT_EQ(Device().Core().Baud(), 38400);
}

TEST_F(Synchronisation, AStoredFixedRateWinsOverALaterAutomaticCall) {
  devsim::DeviceSettings settings = InBootLoader();
  settings.bootFixedBaud = 115200;
  MakeDevice(settings);
  State().fixedBaud = 38400;  // as an earlier VUZA_InitFix or KVBOOT_Init left it
  // The returned status is left out of the checks, since the device is fixed at 115200 while the
  // speed command names 38400; what counts is the traffic and the rate kept in the state.
  KVBOOT_Init(kDevicePort, 0, 3);
  EXPECT_EQ(LineSpeeds(), (std::vector<int>{115200, 115200, 38400}));
  const Bytes written = WrittenBytes();
  ASSERT_GE(written.size(), 4u);
  EXPECT_EQ(written[3], 0xB0) << "the speed command keeps the speed";
  EXPECT_EQ(State().targetBaud, 38400);
  EXPECT_EQ(State().fixedBaud, 38400);
}

// bytesSent adds both kinds of traffic: an answer to the first byte gives 1 + 2 = 3, an answer to
// the 18th gives 18 + 2 = 20, and a device that never answers gets 19 synchronisation bytes and no
// speed command.
struct SyncCase {
  std::string name;
  int syncCount;
  devsim::EchoFault fault;
  devsim::EchoStage stage;
  int expected;
  std::size_t bytesSent;  // synchronisation bytes and speed commands
};

class SynchronisationCases : public DeviceTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SynchronisationCases, ResultAndTraffic) {
  const SyncCase& c = GetParam();
  devsim::DeviceSettings settings = InBootLoader();
  settings.syncCount = c.syncCount;
  settings.speedEchoFault = c.fault;
  settings.speedEchoStage = c.stage;
  MakeDevice(settings);
  // The ID pass is planted beforehand so that both outcomes show: success must clear it, a failure
  // must leave it and add the failed-synchronisation bit.
  State().stateFlags = kStateIdOk;
  EXPECT_EQ(KVBOOT_Init(kDevicePort, 0, 3), c.expected);
  EXPECT_EQ(WrittenBytes().size(), c.bytesSent);
  if (c.expected == 0) {
    EXPECT_EQ(State().stateFlags, kStateBootOpen) << "a new connection needs its own ID check";
    EXPECT_TRUE(line_.HostOpen());
  } else {
    EXPECT_EQ(State().stateFlags, kStateSyncFailed | kStateIdOk) << "a failed connection changes no approval";
    EXPECT_FALSE(line_.HostOpen());
    EXPECT_EQ(State().portOpen, 0);
  }
}

// With syncCount 3, a fault in the first echo stops the call after 3 + 1 = 4 bytes, while a fault
// in the repeated echo comes after 3 + 2 = 5. A missing repeat is tolerated, a wrong one is not.
// The 18th byte is the last whose answer still counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, SynchronisationCases,
    ::testing::Values(
        SyncCase{"AnswerToTheFirstByte", 1, devsim::EchoFault::None, devsim::EchoStage::First, 0, 3},
        SyncCase{"AnswerToThe18thByte", 18, devsim::EchoFault::None, devsim::EchoStage::First, 0, 20},
        SyncCase{"AnswerOnlyToThe19thByte", 19, devsim::EchoFault::None, devsim::EchoStage::First, ERR_NO_ANSWER, 19},
        SyncCase{"NeverAnswered", 100, devsim::EchoFault::None, devsim::EchoStage::First, ERR_NO_ANSWER, 19},
        SyncCase{"LateEcho", 3, devsim::EchoFault::Late, devsim::EchoStage::First, ERR_NO_ANSWER, 4},
        SyncCase{"WrongEcho", 3, devsim::EchoFault::Wrong, devsim::EchoStage::First, ERR_NO_ANSWER, 4},
        SyncCase{"NoEchoAtAll", 3, devsim::EchoFault::Missing, devsim::EchoStage::First, ERR_NO_ANSWER, 4},
        SyncCase{"NoEchoAtTheTargetSpeedPasses", 3, devsim::EchoFault::Missing, devsim::EchoStage::Repeat, 0, 5},
        SyncCase{"WrongEchoAtTheTargetSpeed", 3, devsim::EchoFault::Wrong, devsim::EchoStage::Repeat, ERR_NO_ANSWER,
                 5}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return info.param.name; });

TEST_F(Synchronisation, SilentDeviceGetsNineteenBytesTenMillisecondsApart) {
  devsim::DeviceSettings settings = InBootLoader();
  settings.silent = true;
  MakeDevice(settings);
  EXPECT_EQ(KVBOOT_Init(kDevicePort, 0, 3), ERR_NO_ANSWER);
  Bytes expected(19, 0x00);
  expected[0] = 0xB0;
  EXPECT_EQ(WrittenBytes(), expected);
  const auto writes = Writes();
  for (std::size_t i = 1; i < writes.size(); ++i) EXPECT_EQ(writes[i].atUs - writes[i - 1].atUs, 10'000u);
  // 19 bytes with 10 ms after each make 190 ms, so the pause is kept after the last byte too.
  EXPECT_EQ(platform_.NowMs(), 190u);
  EXPECT_TRUE(HasFlag(kStateSyncFailed));
  EXPECT_EQ(State().portOpen, 0);
}

// Code 7 is refused before anything changes. The call is made twice, with the
// failed-synchronisation bit set and then clear, to show that it neither removes nor raises that
// bit.
TEST_F(Synchronisation, BadProcessorCodeIsRefusedBeforeThePortAndKeepsTheSyncBit) {
  MakeDevice(InBootLoader());
  State().stateFlags = kStateSyncFailed;
  EXPECT_EQ(KVBOOT_Init(kDevicePort, 0, 7), ERR_PROCESSOR);
  EXPECT_EQ(State().processorCode, 3) << "the code in force stays";
  EXPECT_TRUE(HasFlag(kStateSyncFailed));
  EXPECT_TRUE(WrittenBytes().empty());
  EXPECT_TRUE(LineSpeeds().empty()) << "the port is never opened";
  EXPECT_FALSE(line_.HostOpen());
  State().stateFlags = 0;
  EXPECT_EQ(KVBOOT_Init(kDevicePort, 0, 7), ERR_PROCESSOR);
  EXPECT_FALSE(HasFlag(kStateSyncFailed));
}

// Port 9 has no line behind it. The processor is chosen before the port is opened, so code 6 stays
// selected after the failure, while the requested 57600 is not kept as a fixed rate.
TEST_F(Synchronisation, PortThatCannotOpenFailsWithPortError) {
  EXPECT_EQ(KVBOOT_Init(9, 57600, 6), ERR_PORT);
  EXPECT_EQ(State().processorCode, 6);
  EXPECT_EQ(State().fixedBaud, 0) << "a failed call fixes no rate";
  EXPECT_EQ(State().portOpen, 0);
}

TEST_F(Synchronisation, ApplicationPortStillOpenIsClosedFirst) {
  MakeDevice({});  // application at 38400
  int found = 0;
  ASSERT_EQ(VUZA_Init(&found, kDevicePort), 0);
  ASSERT_EQ(KVBOOT_Jump(), 0);
  // No VUZA_Close: the boot connection releases the port itself.
  EXPECT_EQ(KVBOOT_Init(kDevicePort, 0, 3), 0);
  EXPECT_EQ(platform_.Lines().CallsOnClosedHandles(), 0);
}

// --- version, status, ID check, reset ---------------------------------------------

using BootExchanges = BootDeviceTest;

// The buffer is filled with '#' before the first and the last call, so a missing terminator or a
// write on failure would show. The device's text is changed through its live settings, which
// spares a new connection for each text.
TEST_F(BootExchanges, VersionText) {
  devsim::DeviceSettings settings;
  settings.versionText = "V1.";
  OpenBoot(settings);
  char text[16];
  std::memset(text, '#', sizeof text);
  ASSERT_EQ(KVBOOT_Vers(text), 0);
  EXPECT_STREQ(text, "V1.");

  Device().Settings().versionText = "VER.1.00";
  ASSERT_EQ(KVBOOT_Vers(text), 0);
  EXPECT_STREQ(text, "VER.1.00");

  Device().Settings().versionText = "";
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(KVBOOT_Vers(text), ERR_NO_VERSION);
  EXPECT_EQ(text[0], '#') << "text untouched";
}

// Status reads are filtered out so that only the ID exchange is compared, in order: 0xF5, the
// address 0x0FFFDF with its low byte first, the length 7 with the seven bytes of the code, and
// 0x75 once the code has been accepted.
TEST_F(BootExchanges, IdCheckOfABlankDeviceWithTheDefaultCode) {
  OpenBoot();
  ASSERT_EQ(KVBOOT_IDcheck(), 0);
  EXPECT_TRUE(HasFlag(kStateIdOk));
  EXPECT_TRUE(Device().Core().IdAccepted());
  const auto writes = Writes();
  std::vector<Bytes> idWrites;
  for (const HostWrite& write : writes) {
    if (write.bytes.front() != kCmdReadStatus) idWrites.push_back(write.bytes);
  }
  ASSERT_EQ(idWrites.size(), 4u);
  EXPECT_EQ(idWrites[0], Bytes{0xF5});
  EXPECT_EQ(idWrites[1], (Bytes{0xDF, 0xFF, 0x0F}));
  EXPECT_EQ(idWrites[2], (Bytes{7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(idWrites[3], Bytes{0x75});
  EXPECT_EQ(State().idField, (std::array<std::uint8_t, 8>{})) << "the code is not kept after the exchange";
}

TEST_F(BootExchanges, IdCodeComesFromTheSettingAndAFailureWithdrawsThePass) {
  OpenBoot(InBootLoader(6));
  Device().Flash().SetIdCode({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
  setenv("QUILLON_ID_CODE", "11223344556677", 1);
  ASSERT_EQ(KVBOOT_IDcheck(), 0);
  EXPECT_TRUE(HasFlag(kStateIdOk));
  const Bytes written = WrittenBytes();
  const Bytes expected = {0xDF, 0xFF, 0xFF, 7, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  // The search runs over the joined bytes, so it holds however the address and the code are
  // divided into writes. For processor 6 the ID address is 0xFFFFDF, sent as DF FF FF.
  EXPECT_NE(std::search(written.begin(), written.end(), expected.begin(), expected.end()), written.end())
      << "M32C ID address and the code from the setting";

  line_.ClearLog();
  setenv("QUILLON_ID_CODE", "11223344556678", 1);
  EXPECT_EQ(KVBOOT_IDcheck(), ERR_ID);
  EXPECT_FALSE(HasFlag(kStateIdOk));
  EXPECT_EQ(CountWritesStartingWith({0x75}), 0u) << "no pass, no 0x75";
}

// The good check first sets the pass, so the first bad setting has one to withdraw. The settings
// are 13 digits, 15 digits, 14 characters with a G among them, an empty text, and 14 characters
// that begin with 0x. Each is refused before even a status read is sent.
TEST_F(BootExchanges, MalformedIdSettingSendsNothing) {
  OpenBoot();
  ASSERT_EQ(KVBOOT_IDcheck(), 0);
  line_.ClearLog();
  for (const char* bad : {"1122334455667", "112233445566778", "11223344556G77", "", "0x112233445566"}) {
    setenv("QUILLON_ID_CODE", bad, 1);
    EXPECT_EQ(KVBOOT_IDcheck(), ERR_ID) << bad;
    EXPECT_FALSE(HasFlag(kStateIdOk));
    EXPECT_TRUE(line_.Log().empty()) << bad;
  }
}

// The reset ends the connection and closes the port but keeps the ID flag; a later successful
// KVBOOT_Init is what clears it. The second call finds no open connection and sends nothing.
TEST_F(BootExchanges, ResetTwice) {
  OpenBoot();
  State().stateFlags |= kStateIdOk;
  const std::uint32_t start = platform_.NowMs();
  ASSERT_EQ(KVBOOT_Reset(), 0);
  EXPECT_GE(platform_.NowMs() - start, 800u);
  EXPECT_EQ(CountWritesStartingWith({0x7F}), 1u);
  EXPECT_FALSE(HasFlag(kStateBootOpen));
  EXPECT_TRUE(HasFlag(kStateIdOk));
  EXPECT_EQ(State().portOpen, 0);
  EXPECT_EQ(Device().Mode(), devsim::DeviceMode::Application) << "the reset reached the device";
  line_.ClearLog();
  EXPECT_EQ(KVBOOT_Reset(), ERR_NO_BOOT);
  EXPECT_TRUE(line_.Log().empty());
}

// --- status reads and the ready wait, byte-exact with a scripted device --------------

class StatusReads : public LibraryTest {
 protected:
  // Opens the port and sets the flag by hand instead of synchronising, so that the scripted device
  // has received nothing before a test begins.
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_TRUE(SerialOpen(kDevicePort, 115200, PortSettings::Boot));
    State().stateFlags = kStateBootOpen;
  }
  // Declared before device_, which is built on it, and created with the fixture, so the line
  // exists when SetUp opens the port.
  sim::VirtualLine& line_ = platform_.Lines().AddLine(kDevicePort);
  ScriptedPeer device_{line_, 115200};
};

// The planted 0x80 and 0x0C would read as ready and accepted, so a short answer that overwrote
// them or was completed from them would show.
TEST_F(StatusReads, ShortOrMissingAnswersGiveNoStatusAndKeepTheBytes) {
  State().statusByte1 = 0x80;
  State().statusByte2 = 0x0C;
  device_.Answer("\x70", Bytes{0x00});
  EXPECT_EQ(BootReadStatus(), kNoStatus);
  EXPECT_EQ(State().statusByte1, 0x80);
  EXPECT_EQ(State().statusByte2, 0x0C);
  EXPECT_EQ(std::count(device_.received.begin(), device_.received.end(), 0x70), 1) << "one read, one request";
  device_.ClearAnswers();
  const std::uint32_t start = platform_.NowMs();
  EXPECT_EQ(BootReadStatus(), kNoStatus);
  EXPECT_EQ(platform_.NowMs() - start, 1002u) << "the read waits out its time-out, and no longer";
}

// Inside the ready wait half an answer is no answer: the wait never takes
// an earlier read's bytes for ready, and gives up within its limit.
TEST_F(StatusReads, WaitJudgesNoHalfAnswer) {
  // 0x80 carries the ready bit: a wait that looked at the stored bytes instead of a fresh, full
  // answer would return kOk at once.
  State().statusByte1 = 0x80;
  State().statusByte2 = 0x0C;
  device_.Answer("\x70", Bytes{0x00});
  const std::uint32_t start = platform_.NowMs();
  EXPECT_EQ(BootWaitReady(), BootVerdict::kNoAnswer) << "whatever an earlier read said";
  EXPECT_GE(platform_.NowMs() - start, kReadyWaitLimitMs);
  EXPECT_LT(platform_.NowMs() - start, kReadyWaitLimitMs + kAskAgainMs + 100);
  EXPECT_EQ(State().statusByte1, 0x80);
  EXPECT_EQ(State().statusByte2, 0x0C);
}

TEST_F(StatusReads, WaitEndsAtTheFirstReadyAnswer) {
  device_.AnswerInTurn("\x70", {Bytes{0x00, 0x00}, Bytes{0x00, 0x00}, Bytes{0x80, 0x0C}});
  EXPECT_EQ(BootWaitReady(), BootVerdict::kOk);
  EXPECT_EQ(std::count(device_.received.begin(), device_.received.end(), 0x70), 3);
  EXPECT_EQ(State().statusByte1, 0x80);
  EXPECT_EQ(State().statusByte2, 0x0C);
}

// KVBOOT_Vers, KVBOOT_IDcheck and KVBOOT_Reset meet the same busy device and return ERR_COMM. The
// reset comes last because it closes the port even when it fails.
TEST_F(StatusReads, WaitGivesUpOnADeviceThatStaysBusy) {
  device_.Answer("\x70", Bytes{0x00, 0x00});
  const std::uint32_t start = platform_.NowMs();
  EXPECT_EQ(BootWaitReady(), BootVerdict::kStillBusy);
  const std::uint32_t waited = platform_.NowMs() - start;
  EXPECT_GE(waited, kReadyWaitLimitMs);
  EXPECT_LT(waited, kReadyWaitLimitMs + 100);
  char text[16];
  EXPECT_EQ(KVBOOT_Vers(text), ERR_COMM);
  EXPECT_EQ(KVBOOT_IDcheck(), ERR_COMM);
  EXPECT_EQ(KVBOOT_Reset(), ERR_COMM);
  EXPECT_FALSE(HasFlag(kStateBootOpen)) << "a failed reset still ends the connection";
  EXPECT_EQ(State().portOpen, 0);
  EXPECT_EQ(std::count(device_.received.begin(), device_.received.end(), 0x7F), 1)
      << "the reset command still goes out";
}

TEST_F(StatusReads, ClearStatusSendsOneByteAndPauses) {
  const std::uint32_t start = platform_.NowMs();
  EXPECT_EQ(BootClearStatus(), 0);
  EXPECT_EQ(platform_.NowMs() - start, 10u);
  platform_.SleepMs(5);
  EXPECT_EQ(device_.received, Bytes{0x50});
  SerialClose(true);
  EXPECT_EQ(BootClearStatus(), ERR_FAILED) << "the purge fails without a port";
}

}  // namespace
}  // namespace quillon::testing
