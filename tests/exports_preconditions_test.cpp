// Every export tests its preconditions in the documented order and, when one
// fails, returns its code without touching the state, the port or its output.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Quillon.h"
#include "serial_port.h"
#include "support/library_state_fixture.h"

namespace quillon::testing {
namespace {

// Calls exports against simulated serial lines and a simulated clock, with the library's state
// record written directly instead of reached through a real session. A table of cases gives the
// flags, the port condition, one call and its expected code, and a single parameterised test runs
// them. That test opens the port first, then writes the record, clears the line log and takes its
// snapshots, so that whatever differs afterwards comes from the call. The remaining tests set
// fields of the same record and check the exports that answer from it, the closing of a port, and
// the values the record starts with.
constexpr int kSentinel = 0x5A5A5A5A;
constexpr short kShortSentinel = 0x5A5A;

// Targets for the pointer arguments of a call, filled beforehand with patterns so that a write by
// a refused export shows up.
struct Outputs {
  int port = kSentinel;
  int value = kSentinel;
  short flags = kShortSentinel;
  unsigned char block[1024];
  char text[64];
  // The text is filled to its last byte without a terminator, so even an empty string, a single
  // zero at text[0], counts as a write.
  Outputs() {
    std::memset(block, 0xA5, sizeof block);
    std::memset(text, 'x', sizeof text);
  }
  // Compares with a newly constructed object member by member, so padding bytes play no part. A
  // write that happens to store the fill pattern itself goes unnoticed.
  bool Untouched() const {
    Outputs fresh;
    return port == kSentinel && value == kSentinel && flags == kShortSentinel &&
           std::memcmp(block, fresh.block, sizeof block) == 0 && std::memcmp(text, fresh.text, sizeof text) == 0;
  }
};

// One call and the state it meets. The flags and the port are set independently, which allows
// combinations such as boot flags without an open port.
struct Case {
  std::string name;
  std::uint16_t flags;  // stateFlags before the call
  bool portOpen;        // a port open in the slot before the call
  std::function<int(Outputs&)> call;
  int expected;
};

// GoogleTest finds this overload through the namespace of Case and shows the name in its messages
// instead of the raw bytes of the object.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The three bits together make 0x0068. kStateSyncFailed is not among them, despite the name.
constexpr std::uint16_t kAll = kStateIdOk | kStateImageLoaded | kStateBootOpen;

// Runs while the tests are being registered, before the fixture exists, so it may build the
// lambdas but must not call an export itself. Rows normally satisfy the conditions other than the
// one under test. The no-port rows with kAll also fix an order: VUZA_ReadPara answers ERR_NOT_OPEN
// there although the boot flag is set, and ERR_BOOT_OPEN once a port is open.
std::vector<Case> Cases() {
  // These five take an Outputs they ignore, to match the signature of Case::call. They are used in
  // the flash operation loop near the end.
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
  // A boot connection is no port for the device application's commands, nor
  // for a probe of any port.
  const auto probe = [](int portNumber, int baud) {
    // Port and baud are captured by value because the returned lambda runs long after this call
    // has ended. The found port goes to a local, since the export sets it to 0 on failure and a
    // member of Outputs would then no longer count as untouched.
    return [portNumber, baud](Outputs&) {
      int found = -1;
      const int result = VUZA_InitFix(&found, portNumber, baud);
      EXPECT_EQ(found, 0) << "the found port is 0 after any failure";
      return result;
    };
  };
  // Leaves out the image bit, which the calls using this value do not need to get past their
  // connection check.
  const std::uint16_t boot = kStateBootOpen | kStateIdOk;
  cases.insert(cases.end(), {
      {"VUZA_ReadPara_boot_open", boot, true, [](Outputs& o) { return VUZA_ReadPara(o.block); }, ERR_BOOT_OPEN},
      {"VUZA_WritePara_boot_open", boot, true, [](Outputs& o) { return VUZA_WritePara(o.block); }, ERR_BOOT_OPEN},
      {"KVBOOT_Jump_boot_open", boot, true, [](Outputs&) { return KVBOOT_Jump(); }, ERR_BOOT_OPEN},
      {"VUZA_InitFix_boot_open_same_port", boot, true, probe(4, 0), ERR_BOOT_OPEN},
      {"VUZA_InitFix_boot_open_other_port", boot, true, probe(9, 38400), ERR_BOOT_OPEN},
      {"VUZA_InitFix_boot_open_scan", boot, true, probe(0, 0), ERR_BOOT_OPEN},
  });
  // Pointers that are NULL, with the state the export needs.
  cases.insert(cases.end(), {
      {"VUZA_Init_null", 0, false, [](Outputs&) { return VUZA_Init(nullptr, 4); }, ERR_FAILED},
      {"VUZA_InitFix_null", 0, true, [](Outputs&) { return VUZA_InitFix(nullptr, 4, 38400); }, ERR_FAILED},
      {"VUZA_ReadPara_null", 0, true, [](Outputs&) { return VUZA_ReadPara(nullptr); }, ERR_FAILED},
      {"VUZA_WritePara_null", 0, true, [](Outputs&) { return VUZA_WritePara(nullptr); }, ERR_FAILED},
      {"KVBOOT_Vers_null", boot, true, [](Outputs&) { return KVBOOT_Vers(nullptr); }, ERR_FAILED},
      {"KVBOOT_State_null", kAll, true, [](Outputs&) { return KVBOOT_State(nullptr); }, ERR_FAILED},
      {"KVBOOT_ProgLength_null", kAll, true, [](Outputs&) { return KVBOOT_ProgLength(nullptr); }, ERR_FAILED},
      {"KVBOOT_AdrArea_null", kAll, true, [](Outputs&) { return KVBOOT_AdrArea(nullptr); }, ERR_FAILED},
      {"KVBOOT_BufLenAdr_null", kAll, true, [](Outputs&) { return KVBOOT_BufLenAdr(nullptr); }, ERR_FAILED},
      {"KVBOOT_BlkBel_null", kAll, true, [](Outputs&) { return KVBOOT_BlkBel(nullptr); }, ERR_FAILED},
  });
  // Integers out of range: the whole value counts. An application port that
  // is open stays open.
  const std::pair<const char*, int> badPorts[] = {{"0", 0}, {"257", 257}, {"minus_1", -1}, {"INT_MIN", INT_MIN},
                                                 {"INT_MAX", INT_MAX}};
  // 257 would become port 1 if it were cut to eight bits, so it must be refused as a whole. The
  // init capture port = port is needed because C++17 does not let a lambda capture a structured
  // binding by name.
  for (const auto& [label, port] : badPorts) {
    cases.push_back({std::string("KVBOOT_Init_port_") + label, 0, true,
                     [port = port](Outputs&) { return KVBOOT_Init(port, 0, 3); }, ERR_PORT});
    if (port == 0) continue;  // a probe's port 0 scans
    cases.push_back({std::string("VUZA_InitFix_port_") + label, 0, false, probe(port, 0), ERR_NOT_OPEN});
  }
  // The first element names std::pair to give the list its type, and the others follow it. 65539
  // is 65536 + 3 and 65542 is 65536 + 6, so cutting them to sixteen bits would turn them into the
  // accepted codes 3 and 6.
  for (const auto& [label, code] : {std::pair{"0", 0}, {"7", 7}, {"minus_1", -1}, {"65539", 65539},
                                    {"65542", 65542}, {"INT_MIN", INT_MIN}, {"INT_MAX", INT_MAX}}) {
    // Port 4 and 38400 baud are acceptable, which leaves the processor code as the one thing to
    // refuse.
    cases.push_back({std::string("KVBOOT_Init_processor_") + label, 0, true,
                     [code = code](Outputs&) { return KVBOOT_Init(4, 38400, code); }, ERR_PROCESSOR});
    // Needs the boot flag, because without it KVBOOT_SetDev returns ERR_NO_BOOT whatever the code
    // is.
    cases.push_back({std::string("KVBOOT_SetDev_processor_") + label, boot, true,
                     [code = code](Outputs&) { return KVBOOT_SetDev(code); }, ERR_PROCESSOR});
  }
  // In the first row both the port, 300, and the processor code, 9, are invalid, so ERR_PORT shows
  // which is tested first. The other rows give a probe a negative baud, for a named port and for a
  // scan.
  cases.insert(cases.end(), {
      {"KVBOOT_Init_port_before_processor", 0, false, [](Outputs&) { return KVBOOT_Init(300, 0, 9); }, ERR_PORT},
      {"VUZA_InitFix_baud_minus_1", 0, false, probe(4, -1), ERR_NOT_OPEN},
      {"VUZA_InitFix_baud_INT_MIN", 0, false, probe(4, INT_MIN), ERR_NOT_OPEN},
      {"VUZA_InitFix_scan_baud_minus_1", 0, false, probe(0, -1), ERR_NOT_OPEN},
  });
  // The five flash operations share one gate: ID, then image, then connection.
  const std::vector<std::pair<std::string, std::function<int(Outputs&)>>> flashOps = {
      {"KVBOOT_Erase", erase}, {"KVBOOT_Program", program}, {"KVBOOT_Read", read},
      {"KVBOOT_Verify", verify}, {"KVBOOT_ErPrVer", erprver}};
  // The first missing condition decides the code: with nothing set the answer is ERR_NO_ID, and
  // each later row supplies what the previous answer asked for.
  for (const auto& [name, call] : flashOps) {
    cases.push_back({name + "_nothing", 0, false, call, ERR_NO_ID});
    cases.push_back({name + "_image_and_boot_but_no_id", kStateImageLoaded | kStateBootOpen, true, call, ERR_NO_ID});
    cases.push_back({name + "_id_and_boot_but_no_image", kStateIdOk | kStateBootOpen, true, call, ERR_NO_IMAGE});
    // The ID and image bits outlive a reset, so here the missing connection alone has to stop the
    // operation.
    cases.push_back({name + "_id_and_image_after_reset", kStateIdOk | kStateImageLoaded, false, call, ERR_NO_BOOT});
  }
  return cases;
}

class ExportPreconditions : public LibraryTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ExportPreconditions, FailedPreconditionReturnsItsCodeAndChangesNothing) {
  const Case& c = GetParam();
  // The line exists even when the case wants no open port, so a call that wrongly got past its
  // checks could open port 4 and be caught by the open count.
  sim::VirtualLine& line = platform_.Lines().AddLine(4);
  if (c.portOpen) {
    ASSERT_TRUE(SerialOpen(4, 115200, PortSettings::Boot));
  }
  // Written after SerialOpen, so that the case's flags are what the call sees. The values below
  // differ from the load-time ones, 3, 0 and 0, and a call that put defaults back would be
  // noticed.
  State().stateFlags = c.flags;
  State().processorCode = 5;
  State().fixedBaud = 19200;
  State().blockMask = 0x0123;
  // Drops what opening the port logged, otherwise the check for an empty log would fail in the
  // cases with an open port.
  line.ClearLog();
  static LibraryState before;
  // Assigned apart from the declaration because a static's initialiser runs once, and later cases
  // would be compared with the first case's snapshot.
  before = State();
  const int openCallsBefore = platform_.Lines().OpenCalls();
  const std::uint64_t timeBefore = platform_.Clock().NowUs();

  Outputs outputs;
  EXPECT_EQ(c.call(outputs), c.expected);

  EXPECT_TRUE(SameState(before, State())) << "the state record changed";
  EXPECT_TRUE(outputs.Untouched()) << "an output argument was written";
  EXPECT_TRUE(line.Log().empty()) << "the port was used";
  EXPECT_EQ(platform_.Lines().OpenCalls(), openCallsBefore) << "a port was opened";
  // The clock is simulated, so exact equality is a fair test and does not depend on the speed of
  // the machine.
  EXPECT_EQ(platform_.Clock().NowUs(), timeBefore) << "the call waited";
}

// GoogleTest requires unique names made of letters, digits and underscores, which is why negative
// values are labelled minus_1 and not -1.
INSTANTIATE_TEST_SUITE_P(AllExports, ExportPreconditions, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// --- exports whose whole body is a report of the state ---------------------

using StateReports = LibraryTest;

TEST_F(StateReports, BlockMaskIsAnsweredInEveryState) {
  short mask = kShortSentinel;
  EXPECT_EQ(KVBOOT_BlkBel(&mask), 0);
  EXPECT_EQ(mask, 0) << "no image loaded yet";
  // The first element is given its type explicitly, because a plain 0 would be an int and the
  // list's element type could not be deduced.
  for (std::uint16_t flags : {std::uint16_t{0}, kStateBootOpen, kAll}) {
    State().stateFlags = flags;
    State().blockMask = 0x1020;
    // Reset in each round, or the 0x1020 left by the round before would hide a call that wrote
    // nothing.
    mask = kShortSentinel;
    EXPECT_EQ(KVBOOT_BlkBel(&mask), 0);
    EXPECT_EQ(mask, 0x1020);
  }
}

// The two expected words differ in two bits: going from 0x0068 to 0x0058 drops 0x20 with
// kStateBootOpen and adds 0x10 with kStateSyncFailed, while 0x48 for ID and image stays.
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

// 65536 does not fit in sixteen bits and would come back as 0 if the length were narrowed on the
// way. The first call also shows that a length already in the record is withheld until the image
// bit is set.
TEST_F(StateReports, ProgramLengthIsReportedOnlyWithAnImage) {
  State().programLength = 65536;
  int length = kSentinel;
  EXPECT_EQ(KVBOOT_ProgLength(&length), ERR_NO_IMAGE);
  EXPECT_EQ(length, kSentinel);
  State().stateFlags = kStateImageLoaded;
  EXPECT_EQ(KVBOOT_ProgLength(&length), 0);
  EXPECT_EQ(length, 65536);
}

// The second close must stop at the cleared portOpen. The count of calls on closed handles proves
// that it did not pass the old handle to the port again.
TEST_F(StateReports, CloseTwiceClosesThenFails) {
  sim::VirtualLine& line = platform_.Lines().AddLine(2);
  ASSERT_TRUE(SerialOpen(2, 38400, PortSettings::Application));
  EXPECT_EQ(VUZA_Close(), 0);
  EXPECT_FALSE(line.HostOpen());
  EXPECT_EQ(State().portOpen, 0);
  EXPECT_EQ(VUZA_Close(), ERR_FAILED);
  EXPECT_EQ(platform_.Lines().CallsOnClosedHandles(), 0);
}

// Reads the record before calling an export. Processor code 3 is already present while the block
// table is still null, so a code in the record does not mean that its definition has been filled
// in.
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
