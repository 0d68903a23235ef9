// Every export tests its preconditions in the documented order and, when one
// fails, returns its code without touching the state, the port or its output.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Quillon.h"
#include "serial_port.h"
#include "support/library_state_fixture.h"

namespace quillon::testing {
namespace {

constexpr int kSentinel = 0x5A5A5A5A;
constexpr short kShortSentinel = 0x5A5A;

struct Outputs {
  int port = kSentinel;
  int value = kSentinel;
  short flags = kShortSentinel;
  unsigned char block[1024];
  char text[64];
  Outputs() {
    std::memset(block, 0xA5, sizeof block);
    std::memset(text, 'x', sizeof text);
  }
  bool Untouched() const {
    Outputs fresh;
    return port == kSentinel && value == kSentinel && flags == kShortSentinel &&
           std::memcmp(block, fresh.block, sizeof block) == 0 && std::memcmp(text, fresh.text, sizeof text) == 0;
  }
};

struct Case {
  std::string name;
  std::uint16_t flags;  // stateFlags before the call
  bool portOpen;        // a port open in the slot before the call
  std::function<int(Outputs&)> call;
  int expected;
};

constexpr std::uint16_t kAll = kStateIdOk | kStateImageLoaded | kStateBootOpen;

std::vector<Case> Cases() {
  const auto erase = [](Outputs&) { return KVBOOT_Erase(); };
  const auto program = [](Outputs&) { return KVBOOT_Program(); };
  const auto read = [](Outputs&) { return KVBOOT_Read(); };
  const auto verify = [](Outputs&) { return KVBOOT_Verify(); };
  const auto erprver = [](Outputs&) { return KVBOOT_ErPrVer(); };
  std::vector<Case> cases = {
      {"VUZA_Close_no_port", 0, false, [](Outputs&) { return VUZA_Close(); }, ERR_FAILED},
      {"VUZA_Close_no_port_boot_flags", kAll, false, [](Outputs&) { return VUZA_Close(); }, ERR_FAILED},
      {"VUZA_ReadPara_no_port", kAll, false, [](Outputs& o) { return VUZA_ReadPara(o.block); }, ERR_NOT_OPEN},
      {"VUZA_WritePara_no_port", kAll, false, [](Outputs& o) { return VUZA_WritePara(o.block); }, ERR_NOT_OPEN},
      {"KVBOOT_Jump_no_port", kAll, false, [](Outputs&) { return KVBOOT_Jump(); }, ERR_NOT_OPEN},
      {"KVBOOT_Init_boot_open", kStateBootOpen, true, [](Outputs&) { return KVBOOT_Init(1, 38400, 6); },
       ERR_BOOT_OPEN},
      {"KVBOOT_SetDev_no_boot", kStateIdOk | kStateImageLoaded, true, [](Outputs&) { return KVBOOT_SetDev(6); },
       ERR_NO_BOOT},
      {"KVBOOT_Vers_no_boot", kStateIdOk | kStateImageLoaded, true, [](Outputs& o) { return KVBOOT_Vers(o.text); },
       ERR_NO_BOOT},
      {"KVBOOT_IDcheck_no_boot", kStateIdOk | kStateImageLoaded, true, [](Outputs&) { return KVBOOT_IDcheck(); },
       ERR_NO_BOOT},
      {"KVBOOT_Reset_no_boot", kStateIdOk | kStateImageLoaded, true, [](Outputs&) { return KVBOOT_Reset(); },
       ERR_NO_BOOT},
      {"KVBOOT_State_no_image", kStateIdOk | kStateBootOpen, true,
       [](Outputs& o) { return KVBOOT_State(&o.flags); }, ERR_NO_IMAGE},
      {"KVBOOT_ReadFile_no_boot", kStateIdOk | kStateImageLoaded, true,
       [](Outputs&) { return KVBOOT_ReadFile("/nonexistent/firmware.mot", 0); }, ERR_NO_BOOT},
      {"KVBOOT_ReadFile_no_boot_nothing_loaded", 0, false,
       [](Outputs&) { return KVBOOT_ReadFile("/nonexistent/firmware.mot", 1); }, ERR_NO_BOOT},
      {"KVBOOT_ProgLength_no_image", kStateIdOk | kStateBootOpen, true,
       [](Outputs& o) { return KVBOOT_ProgLength(&o.value); }, ERR_NO_IMAGE},
      {"KVBOOT_AdrArea_no_image", kStateIdOk | kStateBootOpen, true, [](Outputs& o) { return KVBOOT_AdrArea(o.text); },
       ERR_NO_IMAGE},
      {"KVBOOT_BufLenAdr_no_image", kStateIdOk | kStateBootOpen, true,
       [](Outputs& o) { return KVBOOT_BufLenAdr(&o.value); }, ERR_NO_IMAGE},
  };
  // The five flash operations share one gate: ID, then image, then connection.
  const std::vector<std::pair<std::string, std::function<int(Outputs&)>>> flashOps = {
      {"KVBOOT_Erase", erase}, {"KVBOOT_Program", program}, {"KVBOOT_Read", read},
      {"KVBOOT_Verify", verify}, {"KVBOOT_ErPrVer", erprver}};
  for (const auto& [name, call] : flashOps) {
    cases.push_back({name + "_nothing", 0, false, call, ERR_NO_ID});
    cases.push_back({name + "_image_and_boot_but_no_id", kStateImageLoaded | kStateBootOpen, true, call, ERR_NO_ID});
    cases.push_back({name + "_id_and_boot_but_no_image", kStateIdOk | kStateBootOpen, true, call, ERR_NO_IMAGE});
    cases.push_back({name + "_id_and_image_after_reset", kStateIdOk | kStateImageLoaded, false, call, ERR_NO_BOOT});
  }
  return cases;
}

class ExportPreconditions : public LibraryTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ExportPreconditions, FailedPreconditionReturnsItsCodeAndChangesNothing) {
  const Case& c = GetParam();
  sim::VirtualLine& line = platform_.Lines().AddLine(4);
  if (c.portOpen) {
    ASSERT_TRUE(SerialOpen(4, 115200, PortSettings::Boot));
  }
  State().stateFlags = c.flags;
  State().processorCode = 5;
  State().fixedBaud = 19200;
  State().blockMask = 0x0123;
  line.ClearLog();
  static LibraryState before;
  before = State();
  const int openCallsBefore = platform_.Lines().OpenCalls();
  const std::uint64_t timeBefore = platform_.Clock().NowUs();

  Outputs outputs;
  EXPECT_EQ(c.call(outputs), c.expected);

  EXPECT_TRUE(SameState(before, State())) << "the state record changed";
  EXPECT_TRUE(outputs.Untouched()) << "an output argument was written";
  EXPECT_TRUE(line.Log().empty()) << "the port was used";
  EXPECT_EQ(platform_.Lines().OpenCalls(), openCallsBefore) << "a port was opened";
  EXPECT_EQ(platform_.Clock().NowUs(), timeBefore) << "the call waited";
}

INSTANTIATE_TEST_SUITE_P(AllExports, ExportPreconditions, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// --- exports whose whole body is a report of the state ---------------------

using StateReports = LibraryTest;

TEST_F(StateReports, BlockMaskIsAnsweredInEveryState) {
  short mask = kShortSentinel;
  EXPECT_EQ(KVBOOT_BlkBel(&mask), 0);
  EXPECT_EQ(mask, 0) << "no image loaded yet";
  for (std::uint16_t flags : {std::uint16_t{0}, kStateBootOpen, kAll}) {
    State().stateFlags = flags;
    State().blockMask = 0x1020;
    mask = kShortSentinel;
    EXPECT_EQ(KVBOOT_BlkBel(&mask), 0);
    EXPECT_EQ(mask, 0x1020);
  }
}

TEST_F(StateReports, StateWordIsTheWholeFlagsWordOnceAnImageIsLoaded) {
  State().stateFlags = kStateIdOk | kStateBootOpen | kStateImageLoaded;
  short flags = kShortSentinel;
  EXPECT_EQ(KVBOOT_State(&flags), 0);
  EXPECT_EQ(flags, 0x0068);

  // After the connection closed the ID and image bits are still reported.
  State().stateFlags = kStateIdOk | kStateImageLoaded | kStateSyncFailed;
  EXPECT_EQ(KVBOOT_State(&flags), 0);
  EXPECT_EQ(flags, 0x0058);
}

TEST_F(StateReports, ProgramLengthIsReportedOnlyWithAnImage) {
  State().programLength = 65536;
  int length = kSentinel;
  EXPECT_EQ(KVBOOT_ProgLength(&length), ERR_NO_IMAGE);
  EXPECT_EQ(length, kSentinel);
  State().stateFlags = kStateImageLoaded;
  EXPECT_EQ(KVBOOT_ProgLength(&length), 0);
  EXPECT_EQ(length, 65536);
}

TEST_F(StateReports, CloseTwiceClosesThenFails) {
  sim::VirtualLine& line = platform_.Lines().AddLine(2);
  ASSERT_TRUE(SerialOpen(2, 38400, PortSettings::Application));
  EXPECT_EQ(VUZA_Close(), 0);
  EXPECT_FALSE(line.HostOpen());
  EXPECT_EQ(State().portOpen, 0);
  EXPECT_EQ(VUZA_Close(), ERR_FAILED);
  EXPECT_EQ(platform_.Lines().CallsOnClosedHandles(), 0);
}

TEST_F(StateReports, LoadTimeValuesOfTheStateRecord) {
  const LibraryState& state = State();
  EXPECT_EQ(state.stateFlags, 0);
  EXPECT_EQ(state.port, kNoPort);
  EXPECT_EQ(state.portOpen, 0);
  EXPECT_EQ(state.processorCode, 3);
  EXPECT_EQ(state.fixedBaud, 0);
  EXPECT_EQ(state.targetBaud, 0);
  EXPECT_EQ(state.processor.blockTable, nullptr);
  EXPECT_EQ(state.rangeCount, 0u);
  EXPECT_EQ(state.programLength, 0u);
  EXPECT_EQ(state.blockMask, 0);
  EXPECT_EQ(state.statusByte1, 0);
  EXPECT_EQ(state.statusByte2, 0);
}

}  // namespace
}  // namespace quillon::testing
