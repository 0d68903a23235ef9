// The exports as other programs may call them, against the simulated device:
// in any order and with any argument. A NULL pointer gets a status code in
// every state; no export sends a byte on a line in the wrong state; a
// refused argument or a failed call leaves the state that later calls
// depend on as it was.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Quillon.h"
#include "library_access.h"
#include "processor_table.h"
#include "support/device_fixture.h"
#include "support/firmware_text.h"

namespace quillon::testing {
namespace {

// 32 bytes in the top block of the M16C/62P.
const std::string kImage = S2(0x0FF000, Bytes(16, 0x30)) + S2(0x0FF100, Bytes(16, 0x50));

// A valid parameter block.
std::vector<std::uint8_t> SealedBlock(std::uint8_t seed) {
  std::vector<std::uint8_t> block(QUILLON_PARAMETER_BLOCK_SIZE);
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i + 2 < block.size(); ++i) {
    block[i] = static_cast<std::uint8_t>(seed * 3 + i);
    sum = static_cast<std::uint16_t>(sum + block[i]);
  }
  block[block.size() - 2] = static_cast<std::uint8_t>(sum & 0xFF);
  block[block.size() - 1] = static_cast<std::uint8_t>(sum >> 8);
  return block;
}

// The states into which a caller can have brought the library.
enum class Stage {
  kNothing,           // no port, no image
  kApplicationPort,   // the device's application found, its port open
  kBootConnection,    // a boot connection with the ID check passed
  kImageLoaded,       // ... and an image loaded
  kImageAfterReset,   // the connection ended; ID check and image outlive it
  kApplicationAgain,  // then the application found again
};
constexpr int kStages = 6;

const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::kNothing: return "Nothing";
    case Stage::kApplicationPort: return "ApplicationPort";
    case Stage::kBootConnection: return "BootConnection";
    case Stage::kImageLoaded: return "ImageLoaded";
    case Stage::kImageAfterReset: return "ImageAfterReset";
    case Stage::kApplicationAgain: return "ApplicationAgain";
  }
  return "?";
}

class ExportsTest : public BootDeviceTest {
 protected:
  // Brings the library and the device into `stage` with real calls.
  void Enter(Stage stage) {
    int found = 0;
    switch (stage) {
      case Stage::kNothing: MakeDevice({}); break;
      case Stage::kApplicationPort:
        MakeDevice({});
        ASSERT_EQ(VUZA_InitFix(&found, kDevicePort, 38400), 0);
        break;
      case Stage::kBootConnection:
        OpenBoot();
        PassIdCheck();
        break;
      case Stage::kImageLoaded: Prepare(3, kImage); break;
      case Stage::kImageAfterReset:
        Prepare(3, kImage);
        ASSERT_EQ(KVBOOT_Reset(), 0);
        break;
      case Stage::kApplicationAgain:
        Prepare(3, kImage);
        ASSERT_EQ(KVBOOT_Reset(), 0);  // the device restarts into its application
        ASSERT_EQ(VUZA_InitFix(&found, kDevicePort, 38400), 0);
        break;
    }
    line_.ClearLog();
    Device().Core().SetTrace(&received_);
  }

  devsim::ReceivedBytes received_;
};

// --- NULL in every pointer, in every state --------------------------------------

struct NullCase {
  std::string name;
  std::function<int()> call;
  int expected[kStages];  // by Stage
};

constexpr int F = ERR_FAILED, NB = ERR_NO_BOOT, BO = ERR_BOOT_OPEN, NO = ERR_NOT_OPEN, NI = ERR_NO_IMAGE;

const NullCase kNullCases[] = {
    // Nothing, ApplicationPort, BootConnection, ImageLoaded, ImageAfterReset, ApplicationAgain
    {"VUZA_Init", [] { return VUZA_Init(nullptr, kDevicePort); }, {F, F, BO, BO, F, F}},
    {"VUZA_Init_scan", [] { return VUZA_Init(nullptr, 0); }, {F, F, BO, BO, F, F}},
    {"VUZA_InitFix", [] { return VUZA_InitFix(nullptr, kDevicePort, 38400); }, {F, F, BO, BO, F, F}},
    {"VUZA_ReadPara", [] { return VUZA_ReadPara(nullptr); }, {NO, F, BO, BO, NO, F}},
    {"VUZA_WritePara", [] { return VUZA_WritePara(nullptr); }, {NO, F, BO, BO, NO, F}},
    {"KVBOOT_Vers", [] { return KVBOOT_Vers(nullptr); }, {NB, NB, F, F, NB, NB}},
    {"KVBOOT_State", [] { return KVBOOT_State(nullptr); }, {NI, NI, NI, F, F, F}},
    {"KVBOOT_ReadFile", [] { return KVBOOT_ReadFile(nullptr, 0); }, {NB, NB, ERR_FILE, ERR_FILE, NB, NB}},
    {"KVBOOT_ReadFile_hex", [] { return KVBOOT_ReadFile(nullptr, 1); }, {NB, NB, ERR_FILE, ERR_FILE, NB, NB}},
    {"KVBOOT_ProgLength", [] { return KVBOOT_ProgLength(nullptr); }, {NI, NI, NI, F, F, F}},
    {"KVBOOT_AdrArea", [] { return KVBOOT_AdrArea(nullptr); }, {NI, NI, NI, F, F, F}},
    {"KVBOOT_BufLenAdr", [] { return KVBOOT_BufLenAdr(nullptr); }, {NI, NI, NI, F, F, F}},
    {"KVBOOT_BlkBel", [] { return KVBOOT_BlkBel(nullptr); }, {F, F, F, F, F, F}},
};

struct NullInStage {
  NullCase call;
  Stage stage;
};

std::vector<NullInStage> NullCasesInEveryStage() {
  std::vector<NullInStage> cases;
  for (int s = 0; s < kStages; ++s) {
    for (const NullCase& c : kNullCases) cases.push_back({c, static_cast<Stage>(s)});
  }
  return cases;
}

void PrintTo(const NullInStage& c, std::ostream* os) { *os << StageName(c.stage) << " " << c.call.name; }

class NullArguments : public ExportsTest, public ::testing::WithParamInterface<NullInStage> {};

TEST_P(NullArguments, GetAStatusCodeAndSendNothing) {
  const NullInStage& c = GetParam();
  Enter(c.stage);
  if (HasFailure()) return;
  static LibraryState before;
  before = State();
  const bool lineOpen = line_.HostOpen();
  const int opens = platform_.Lines().OpenCalls();

  EXPECT_EQ(c.call.call(), c.call.expected[static_cast<int>(c.stage)]);

  EXPECT_TRUE(WrittenBytes().empty()) << "a byte was sent";
  EXPECT_EQ(received_.count, 0u) << "the device received a byte";
  EXPECT_EQ(platform_.Lines().OpenCalls(), opens) << "a port was opened";
  EXPECT_EQ(line_.HostOpen(), lineOpen) << "the port was opened or closed";
  if (c.call.expected[static_cast<int>(c.stage)] == ERR_FILE) {
    // No file name is a file that cannot be opened: the load fails as any
    // load does, and leaves no image.
    EXPECT_FALSE(HasFlag(kStateImageLoaded));
    EXPECT_EQ(State().stateFlags, before.stateFlags & ~kStateImageLoaded);
  } else {
    EXPECT_TRUE(SameState(before, State())) << "the state record changed";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPointerInEveryState, NullArguments, ::testing::ValuesIn(NullCasesInEveryStage()),
                         [](const ::testing::TestParamInfo<NullInStage>& info) {
                           return std::string(StageName(info.param.stage)) + "_" + info.param.call.name;
                         });

// --- exports that would send on a line in the wrong state --------------------------

struct GateCase {
  std::string name;
  Stage stage;
  std::function<int(ExportsTest&)> call;
  int expected;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

// A probe whose found port must come back 0.
int Probe(int portNumber, int baud, bool fix) {
  int found = -1;
  const int result = fix ? VUZA_InitFix(&found, portNumber, baud) : VUZA_Init(&found, portNumber);
  EXPECT_EQ(found, 0);
  return result;
}

const GateCase kGateCases[] = {
    // The device application's commands and the probe during a boot connection.
    {"ReadParaOnABootConnection", Stage::kImageLoaded,
     [](ExportsTest&) {
       std::vector<std::uint8_t> block(QUILLON_PARAMETER_BLOCK_SIZE, 0xEE);
       const int result = VUZA_ReadPara(block.data());
       EXPECT_EQ(block, std::vector<std::uint8_t>(QUILLON_PARAMETER_BLOCK_SIZE, 0xEE));
       return result;
     },
     ERR_BOOT_OPEN},
    {"WriteParaOnABootConnection", Stage::kImageLoaded,
     [](ExportsTest&) { return VUZA_WritePara(SealedBlock(1).data()); }, ERR_BOOT_OPEN},
    {"JumpOnABootConnection", Stage::kImageLoaded, [](ExportsTest&) { return KVBOOT_Jump(); }, ERR_BOOT_OPEN},
    {"ProbeOfThePortOfABootConnection", Stage::kImageLoaded, [](ExportsTest&) { return Probe(kDevicePort, 0, false); },
     ERR_BOOT_OPEN},
    {"FixedRateProbeOfThePortOfABootConnection", Stage::kImageLoaded,
     [](ExportsTest&) { return Probe(kDevicePort, 38400, true); }, ERR_BOOT_OPEN},
    {"ProbeOfAnotherPortDuringABootConnection", Stage::kImageLoaded, [](ExportsTest&) { return Probe(5, 0, false); },
     ERR_BOOT_OPEN},
    {"ScanDuringABootConnection", Stage::kImageLoaded, [](ExportsTest&) { return Probe(0, 38400, true); },
     ERR_BOOT_OPEN},
    // Boot commands on an application port, after an earlier pass left its
    // ID check and its image behind.
    {"SetDevOnAnApplicationPort", Stage::kApplicationAgain, [](ExportsTest&) { return KVBOOT_SetDev(3); },
     ERR_NO_BOOT},
    {"VersOnAnApplicationPort", Stage::kApplicationAgain,
     [](ExportsTest&) {
       char text[QUILLON_VERSION_TEXT_SIZE] = "";
       return KVBOOT_Vers(text);
     },
     ERR_NO_BOOT},
    {"IDcheckOnAnApplicationPort", Stage::kApplicationAgain, [](ExportsTest&) { return KVBOOT_IDcheck(); },
     ERR_NO_BOOT},
    {"ResetOnAnApplicationPort", Stage::kApplicationAgain, [](ExportsTest&) { return KVBOOT_Reset(); }, ERR_NO_BOOT},
    {"ReadFileOnAnApplicationPort", Stage::kApplicationAgain,
     [](ExportsTest&) { return KVBOOT_ReadFile("/nonexistent/firmware.mot", 0); }, ERR_NO_BOOT},
    {"EraseOnAnApplicationPort", Stage::kApplicationAgain, [](ExportsTest&) { return KVBOOT_Erase(); }, ERR_NO_BOOT},
    {"ProgramOnAnApplicationPort", Stage::kApplicationAgain, [](ExportsTest&) { return KVBOOT_Program(); },
     ERR_NO_BOOT},
    {"ReadOnAnApplicationPort", Stage::kApplicationAgain, [](ExportsTest&) { return KVBOOT_Read(); }, ERR_NO_BOOT},
    {"VerifyOnAnApplicationPort", Stage::kApplicationAgain, [](ExportsTest&) { return KVBOOT_Verify(); },
     ERR_NO_BOOT},
    {"ErPrVerOnAnApplicationPort", Stage::kApplicationAgain, [](ExportsTest&) { return KVBOOT_ErPrVer(); },
     ERR_NO_BOOT},
};

class LineStateGates : public ExportsTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(LineStateGates, RefuseBeforeAByteIsSentAndLeaveTheLineUsable) {
  const GateCase& c = GetParam();
  platform_.Lines().AddLine(5);  // another port that would open
  Enter(c.stage);
  if (HasFailure()) return;
  static LibraryState before;
  before = State();
  const std::vector<std::uint8_t> flash = Device().Flash().Bytes();
  const devsim::ParameterBlock parameters = Device().Parameters();
  const int opens = platform_.Lines().OpenCalls();

  EXPECT_EQ(c.call(*this), c.expected);

  EXPECT_EQ(received_.count, 0u) << "the device received a byte";
  EXPECT_TRUE(WrittenBytes().empty());
  EXPECT_TRUE(line_.Log().empty()) << "the port was purged, closed or switched";
  EXPECT_EQ(platform_.Lines().OpenCalls(), opens) << "a port was opened";
  EXPECT_TRUE(SameState(before, State())) << "the state record changed";
  EXPECT_TRUE(Device().Flash().Bytes() == flash) << "the flash changed";
  EXPECT_EQ(Device().Parameters(), parameters);

  // The line is as usable as before the refused call.
  Device().Core().SetTrace(nullptr);
  if (c.stage == Stage::kImageLoaded) {
    EXPECT_EQ(KVBOOT_ErPrVer(), 0);
    EXPECT_EQ(Device().Flash().Read(0x0FF100, 16), Bytes(16, 0x50));
  } else {
    std::vector<std::uint8_t> block(QUILLON_PARAMETER_BLOCK_SIZE);
    EXPECT_EQ(VUZA_ReadPara(block.data()), 0);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), parameters.begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LineStateGates, ::testing::ValuesIn(kGateCases),
                         [](const ::testing::TestParamInfo<GateCase>& info) { return info.param.name; });

// The mishap that the gates close: a parameter write after a passed ID check
// would hand the command and its 1024 bytes to the boot loader, which takes
// them for commands of its own.
TEST_F(ExportsTest, AParameterBlockNeverReachesTheBootLoader) {
  Enter(Stage::kBootConnection);
  Device().Flash().Fill(0x00);
  const std::vector<std::uint8_t> flash = Device().Flash().Bytes();
  // A block whose bytes the boot loader would read as the erase of the block
  // at 0x0F0000 and a page program at 0x0E0000: the space at the end of the
  // command in front of the block is an erase command that takes the first
  // two bytes of the block with it.
  std::vector<std::uint8_t> block(QUILLON_PARAMETER_BLOCK_SIZE, 0xFF);
  const std::uint8_t commands[] = {0x00, 0x00, 0x20, 0x00, 0x0F, 0xD0, 0x41, 0x00, 0x0E};
  std::memcpy(block.data(), commands, sizeof commands);
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i + 2 < block.size(); ++i) sum = static_cast<std::uint16_t>(sum + block[i]);
  block[1022] = static_cast<std::uint8_t>(sum & 0xFF);
  block[1023] = static_cast<std::uint8_t>(sum >> 8);

  EXPECT_EQ(VUZA_WritePara(block.data()), ERR_BOOT_OPEN);
  EXPECT_EQ(KVBOOT_Jump(), ERR_BOOT_OPEN);
  EXPECT_EQ(received_.count, 0u);
  EXPECT_TRUE(Device().Flash().Bytes() == flash) << "the boot loader erased or programmed";
  EXPECT_TRUE(Device().Core().IdAccepted()) << "the boot loader's session is untouched";
}

// --- processor codes: the whole value counts ------------------------------------------

TEST_F(ExportsTest, ProcessorCodesBeyondSixteenBitsAreRefused) {
  devsim::DeviceSettings settings;
  settings.startInBootLoader = true;
  MakeDevice(settings);
  Device().Core().SetTrace(&received_);
  const int opens = platform_.Lines().OpenCalls();
  for (int code : {65539, 65542, 0x10001, -65533, INT_MIN}) {
    EXPECT_EQ(KVBOOT_Init(kDevicePort, 0, code), ERR_PROCESSOR) << code;
  }
  EXPECT_EQ(platform_.Lines().OpenCalls(), opens) << "refused before the port is opened";
  EXPECT_EQ(received_.count, 0u);
  EXPECT_EQ(State().processorCode, 3);

  ASSERT_EQ(KVBOOT_Init(kDevicePort, 0, 6), 0);
  for (int code : {65539, 65542, 0x10002, INT_MAX}) {
    EXPECT_EQ(KVBOOT_SetDev(code), ERR_PROCESSOR) << code;
    EXPECT_EQ(State().processorCode, 6) << code;
    EXPECT_EQ(State().processor, *FindProcessor(6)) << "the definition in force stays";
  }
  EXPECT_EQ(KVBOOT_SetDev(3), 0);
  EXPECT_EQ(State().processor, *FindProcessor(3));
}

// --- a failed call leaves the rate fixed before it --------------------------------------

struct RefusedRateCase {
  std::string name;
  bool portRefusesTheRate;  // else the port opens and the boot loader stays silent
  int expected;
};

void PrintTo(const RefusedRateCase& c, std::ostream* os) { *os << c.name; }

class RefusedRates : public ExportsTest, public ::testing::WithParamInterface<RefusedRateCase> {};

TEST_P(RefusedRates, LeaveTheRateAsItWas) {
  const RefusedRateCase& c = GetParam();
  devsim::DeviceSettings settings;
  settings.startInBootLoader = true;
  MakeDevice(settings);
  line_.SetOpenFails(c.portRefusesTheRate);
  EXPECT_EQ(KVBOOT_Init(kDevicePort, 12345, 3), c.expected);
  line_.SetOpenFails(false);
  EXPECT_EQ(State().fixedBaud, 0) << "no rate is fixed by a call that failed";
  EXPECT_EQ(State().portOpen, 0);

  // A device that a fresh process connects to, automatically.
  MakeDevice(settings);
  line_.ClearLog();
  EXPECT_EQ(KVBOOT_Init(kDevicePort, 0, 3), 0);
  EXPECT_EQ(LineSpeeds().back(), 115200);
  EXPECT_EQ(KVBOOT_IDcheck(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedRates,
                         ::testing::Values(RefusedRateCase{"PortCannotTakeTheRate", true, ERR_PORT},
                                           RefusedRateCase{"BootLoaderSilentAtTheRate", false, ERR_NO_ANSWER}),
                         [](const ::testing::TestParamInfo<RefusedRateCase>& info) { return info.param.name; });

TEST_F(ExportsTest, ARateFixedByAConnectionOutlivesAFailedCall) {
  devsim::DeviceSettings settings;
  settings.startInBootLoader = true;
  settings.bootFixedBaud = 115200;  // synchronises at 115200 only
  MakeDevice(settings);
  ASSERT_EQ(KVBOOT_Init(kDevicePort, 115200, 3), 0);
  ASSERT_EQ(KVBOOT_Reset(), 0);
  Device().EnterBootLoader();

  line_.SetOpenFails(true);
  EXPECT_EQ(KVBOOT_Init(kDevicePort, 57600, 3), ERR_PORT);
  line_.SetOpenFails(false);
  EXPECT_EQ(State().fixedBaud, 115200);

  // Baud 0 keeps the rate fixed before: synchronisation and connection at
  // 115200, where an automatic call would have tried 19200 first.
  line_.ClearLog();
  EXPECT_EQ(KVBOOT_Init(kDevicePort, 0, 3), 0);
  EXPECT_EQ(LineSpeeds(), std::vector<int>({115200, 115200, 115200}));
}

}  // namespace
}  // namespace quillon::testing
