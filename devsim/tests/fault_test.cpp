// Each fault setting doing what it says, as a table of cases: the setting,
// and what the host end sees.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "bench.h"

namespace devsim::testing {
namespace {

// Runs each row of a table as a test of its own: the row's first function changes a
// DeviceSettings, a Bench is built from the result, and the row's second function talks to the
// device and checks its answers and its inner state. The settings are complete before the bench is
// made, so a row needs no step to switch its fault on. If a check fails, the line trace gathered
// meanwhile is printed. The two plain tests at the end work the other way round: they change the
// settings through the bench while the device is running, and show what the fault counters count.
struct FaultCase {
  const char* name;
  std::function<void(DeviceSettings&)> set;
  std::function<void(Bench&)> check;
};

class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, BehavesAsSet) {
  DeviceSettings settings;
  GetParam().set(settings);
  Bench bench(settings);
  std::ostringstream trace;
  bench.Device().TraceTo(&trace);
  // A failed ASSERT inside the check leaves only that function, so control comes back here and the
  // trace is still printed.
  GetParam().check(bench);
  if (HasFailure()) std::cout << "line trace:\n" << trace.str();
}

// Boot link at 115200 with the ID check passed.
void OpenAndPass(Bench& bench) {
  bench.OpenBootLink();
  // Passing the check turns the second status byte from 0x00 into 0x0C, which is why the cases
  // using this helper expect 0x0C there.
  bench.PassIdCheck();
}

const FaultCase kFaults[] = {
    {"NoAnswerAtAll", [](DeviceSettings& s) { s.silent = true; },
     [](Bench& b) {
       EXPECT_TRUE(b.Exchange(Text("A"), 200).empty());
       EXPECT_TRUE(b.Exchange(Text("*para:bin?\r"), 500).empty());
       b.Device().EnterBootLoader();
       // Synchronise gives 0 when no answer came; the cases with an answering device expect 3.
       EXPECT_EQ(b.Synchronise(19200), 0);
       EXPECT_TRUE(b.Device().Core().Synchronised());  // it heard, it just does not answer
     }},
    {"ApplicationOnlyAt115200", [](DeviceSettings& s) { s.applicationBaud = 115200; },
     [](Bench& b) {
       for (int baud : {9600, 19200, 38400, 57600, 921600}) {
         b.SetBaud(baud);
         EXPECT_TRUE(b.Exchange(Text("A"), 200).empty()) << baud;
         // The boot command is sent at each wrong speed as well. The mode check at the end of this
         // case shows that none of the five got through.
         EXPECT_TRUE(b.Exchange(Text("*conf:boot kivoboot\r"), 100).empty()) << baud;
       }
       b.SetBaud(115200);
       EXPECT_EQ(b.Exchange(Text("A"), 200), Text("COMMAND: ready\r\n"));
       EXPECT_EQ(b.Device().Mode(), DeviceMode::Application);
     }},
    {"SpeedEchoLate",
     [](DeviceSettings& s) {
       s.startInBootLoader = true;
       s.speedEchoFault = EchoFault::Late;
     },
     [](Bench& b) {
       ASSERT_EQ(b.Synchronise(19200), 3);
       // Clears what the synchronising may have left, so that HostPending below speaks of the
       // speed echo alone.
       b.Purge();
       b.Send({0xB3});
       const std::uint64_t sent = b.NowUs();
       b.WaitMs(100);
       EXPECT_EQ(b.Line().HostPending(), 0u);  // nothing within the host's 100 ms
       // A result of 0 means that no byte arrived, hence the ASSERT before the subtraction.
       const std::uint64_t arrival = b.ArrivalOf(1, 200);
       ASSERT_NE(arrival, 0u);
       EXPECT_GT(arrival - sent, 100'000u);
       EXPECT_EQ(b.Take(), Bytes{0xB3});  // the host still at 19200 here
     }},
    {"SpeedEchoWrong",
     [](DeviceSettings& s) {
       s.startInBootLoader = true;
       s.speedEchoFault = EchoFault::Wrong;
     },
     [](Bench& b) {
       ASSERT_EQ(b.Synchronise(19200), 3);
       // 0xB3 ^ 0x01 = 0xB2, with speedEchoWrongXor left at its default. Only the first echo is
       // spoilt: the repeat at 115200 comes back right.
       EXPECT_EQ(b.Exchange({0xB3}, 100), Bytes{0xB2});
       b.SetBaud(115200);  // the device did switch
       EXPECT_EQ(b.Exchange({0xB3}, 10), Bytes{0xB3});
     }},
    {"SpeedEchoWrongAtTheNewSpeed",
     [](DeviceSettings& s) {
       s.startInBootLoader = true;
       s.speedEchoFault = EchoFault::Wrong;
       // Repeat moves the fault to the second echo, the one at the new speed. The first echo,
       // still at 19200, must be correct.
       s.speedEchoStage = EchoStage::Repeat;
       s.speedEchoWrongXor = 0xFF;
     },
     [](Bench& b) {
       ASSERT_EQ(b.Synchronise(19200), 3);
       EXPECT_EQ(b.Exchange({0xB3}, 100), Bytes{0xB3});
       b.SetBaud(115200);
       // 0xB3 ^ 0xFF = 0x4C.
       EXPECT_EQ(b.Exchange({0xB3}, 10), Bytes{0x4C});
     }},
    {"SpeedEchoMissingAtTheNewSpeed",
     [](DeviceSettings& s) {
       s.startInBootLoader = true;
       s.speedEchoFault = EchoFault::Missing;
       s.speedEchoStage = EchoStage::Repeat;
     },
     [](Bench& b) {
       ASSERT_EQ(b.Synchronise(19200), 3);
       EXPECT_EQ(b.Exchange({0xB3}, 100), Bytes{0xB3});
       b.SetBaud(115200);
       EXPECT_TRUE(b.Exchange({0xB3}, 10).empty());
       // The answer at 115200 shows that the device has changed speed and lost nothing but the
       // echo.
       EXPECT_EQ(b.Status(), (Bytes{0x80, 0x00}));
     }},
    {"DropThirdAnswerByte", [](DeviceSettings& s) { s.dropAnswerByte = 3; },
     [](Bench& b) { EXPECT_EQ(b.Exchange(Text("A"), 200), Text("COMAND: ready\r\n")); }},
    {"ChangeFourthAnswerByte",
     [](DeviceSettings& s) {
       s.startInBootLoader = true;
       s.changeAnswerByte = 4;  // 0xB0, echo 0xB3, echo 0xB3, then the status: its first byte
       s.changeAnswerXor = 0x80;
     },
     [](Bench& b) {
       b.OpenBootLink();
       // Answer byte 4 is the 0x80 of this status, and 0x80 ^ 0x80 = 0x00. The fault hits that one
       // byte of the running count, so the next status is whole again.
       EXPECT_EQ(b.Status(), (Bytes{0x00, 0x00}));
       EXPECT_EQ(b.Status(), (Bytes{0x80, 0x00}));
     }},
    {"NeverReady", [](DeviceSettings& s) { s.stuckBusyAfterOperations = 0; },
     [](Bench& b) {
       b.OpenBootLink();
       // With the setting at 0 the device is busy before any operation: bit 0x80 of the first
       // byte, set when ready, stays clear. Status is still answered, although busySilent keeps
       // its default.
       for (int i = 0; i < 5; ++i) EXPECT_EQ(b.Status(), (Bytes{0x00, 0x00}));
       b.WaitMs(5000);
       EXPECT_EQ(b.Status(), (Bytes{0x00, 0x00}));
     }},
    {"NeverReadyAfterTheSecondOperation",
     [](DeviceSettings& s) {
       s.stuckBusyAfterOperations = 2;
       // Without this the stuck device would not answer status reads at all, as the next case
       // shows.
       s.busySilent = false;
     },
     [](Bench& b) {
       OpenAndPass(b);
       b.Erase(0x0FF000);
       // The first operation has to finish normally; the fault starts with the second, the program
       // below.
       EXPECT_EQ(b.WaitReady(), (Bytes{0x80, 0x0C}));
       b.Program(0x0FF000, Bytes(256, 0x00));
       b.WaitMs(5000);
       EXPECT_EQ(b.Status(), (Bytes{0x00, 0x0C}));
       EXPECT_EQ(b.Flash().At(0x0FF000), 0x00);  // the program itself took place
     }},
    {"NeverReadyAfterTheSecondOperationSilent", [](DeviceSettings& s) { s.stuckBusyAfterOperations = 2; },
     [](Bench& b) {
       OpenAndPass(b);
       b.Erase(0x0FF000);
       EXPECT_EQ(b.WaitReady(), (Bytes{0x80, 0x0C}));
       b.Program(0x0FF000, Bytes(256, 0x00));
       b.WaitMs(5000);
       EXPECT_TRUE(b.Status().empty()) << "silent for good";
       // The version request goes unanswered too, so the silence is not limited to status reads.
       EXPECT_TRUE(b.Exchange({0xFB}, 100).empty());
       EXPECT_EQ(b.Flash().At(0x0FF000), 0x00);
     }},
    {"EraseErrorOnBlock5", [](DeviceSettings& s) { s.eraseErrorBlocks = {5}; },
     [](Bench& b) {
       // Cells at 0x00 make an erase visible: erased ones turn to 0xFF, while those of a failed
       // erase keep 0x00.
       b.Flash().Fill(0x00);
       b.Flash().SetIdCode({0, 0, 0, 0, 0, 0, 0});
       OpenAndPass(b);
       b.Erase(0x0FF000);  // block 0
       EXPECT_EQ(b.WaitReady(), (Bytes{0x80, 0x0C}));
       b.Erase(0x0F0000);  // block 5
       // 0xA0 is ready (0x80) plus the erase error (0x20). The failed erase ends; it does not
       // leave the device busy.
       EXPECT_EQ(b.WaitReady(), (Bytes{0xA0, 0x0C}));
       EXPECT_EQ(b.Flash().At(0x0FF000), 0xFF);
       EXPECT_EQ(b.Flash().At(0x0F0000), 0x00);
       EXPECT_EQ(b.Flash().At(0x0F7FFF), 0x00);
     }},
    {"EraseOfBlock5ReportsSuccessButLeavesTheCells", [](DeviceSettings& s) { s.eraseIgnoredBlocks = {5}; },
     [](Bench& b) {
       b.Flash().Fill(0x00);
       b.Flash().SetIdCode({0, 0, 0, 0, 0, 0, 0});
       OpenAndPass(b);
       b.Erase(0x0FF000);  // block 0
       EXPECT_EQ(b.WaitReady(), (Bytes{0x80, 0x0C}));
       // Taken before the command goes out, so the time measured below covers sending and polling
       // as well. That is why it is only compared as a lower bound.
       const std::uint64_t sent = b.NowUs();
       b.Erase(0x0F0000);  // block 5: no erase error, busy as long as an erase
       EXPECT_EQ(b.WaitReady(), (Bytes{0x80, 0x0C}));
       // An ignored erase that became ready at once would give itself away to the host; this check
       // rules that out.
       EXPECT_GE(b.NowUs() - sent, b.Settings().eraseBaseUs);
       EXPECT_EQ(b.Flash().At(0x0FF000), 0xFF);
       EXPECT_EQ(b.Flash().At(0x0F0000), 0x00);
       EXPECT_EQ(b.Flash().At(0x0F7FFF), 0x00);
     }},
    {"ProgramErrorOnPage0F12", [](DeviceSettings& s) { s.programErrorPages = {0x0F12}; },
     [](Bench& b) {
       OpenAndPass(b);
       b.Program(0x0F1100, Bytes(256, 0x11));
       EXPECT_EQ(b.WaitReady(), (Bytes{0x80, 0x0C}));
       // The setting holds page numbers, the address without its low byte: 0x0F1200 >> 8 = 0x0F12.
       // Page 0x0F11 just before it must program normally.
       b.Program(0x0F1200, Bytes(256, 0x22));
       // 0x90 is ready (0x80) plus the program error (0x10).
       EXPECT_EQ(b.WaitReady(), (Bytes{0x90, 0x0C}));
       EXPECT_EQ(b.Flash().At(0x0F1100), 0x11);
       EXPECT_EQ(b.Flash().At(0x0F1200), 0xFF);  // unchanged
     }},
    {"ShortReadOfPage0F00", [](DeviceSettings& s) { s.shortReadPages = {0x0F00}; },
     [](Bench& b) {
       OpenAndPass(b);
       EXPECT_EQ(b.ReadPage(0x0F0000).size(), 255u);
       EXPECT_EQ(b.ReadPage(0x0F0100).size(), 256u);
       // The fault belongs to the page, so a repeated read is short again. The next case counts
       // reads instead, and there a retry succeeds.
       EXPECT_EQ(b.ReadPage(0x0F0000).size(), 255u);
     }},
    {"ShortSecondRead", [](DeviceSettings& s) { s.shortReadNumber = 2; },
     [](Bench& b) {
       OpenAndPass(b);
       EXPECT_EQ(b.ReadPage(0x0F0000).size(), 256u);
       EXPECT_EQ(b.ReadPage(0x0F0000).size(), 255u);
       EXPECT_EQ(b.ReadPage(0x0F0000).size(), 256u);
     }},
    {"StatusReadsSilentFromTheThird", [](DeviceSettings& s) { s.silentStatusFromRead = 3; },
     [](Bench& b) {
       OpenAndPass(b);  // its ID check takes status read 1
       EXPECT_EQ(b.Status(), (Bytes{0x80, 0x0C}));
       EXPECT_TRUE(b.Status().empty());
       EXPECT_TRUE(b.Exchange({0x70}, 1500).empty());
       // One read in the ID check, one answered, one silent, and the bare 0x70, which is the
       // status command itself: 4. Silent reads count too.
       EXPECT_EQ(b.Device().Core().StatusReads(), 4u);
       // Everything else is still answered, and still acted on.
       EXPECT_EQ(b.Exchange({0xFB}, 10), Text("VER.1.00"));
       b.Program(0x0FF000, Bytes(256, 0x5A));
       // With status silent, reading the page back is how the host can tell that the program took
       // place.
       EXPECT_EQ(b.ReadPage(0x0FF000), Bytes(256, 0x5A));
       EXPECT_TRUE(b.Status().empty());
       EXPECT_EQ(b.Device().Core().StatusByte1(), 0x80);  // what an answer would have said
     }},
    {"FlippedBitAt0F0010",
     [](DeviceSettings& s) {
       s.flippedBits = {{0x0F0010, 0x01}, {0x0F01FF, 0x80}};
     },
     [](Bench& b) {
       OpenAndPass(b);
       Bytes page = b.ReadPage(0x0F0000);
       ASSERT_EQ(page.size(), 256u);
       EXPECT_EQ(page[0x10], 0xFE);
       // With the one flipped byte put right, comparing the whole page shows that no other byte
       // was touched.
       page[0x10] = 0xFF;
       EXPECT_EQ(page, Bytes(256, 0xFF));
       // 0x0F01FF is the last byte of page 0x0F0100, and 0xFF ^ 0x80 = 0x7F.
       EXPECT_EQ(b.ReadPage(0x0F0100)[0xFF], 0x7F);
       EXPECT_EQ(b.Flash().At(0x0F0010), 0xFF);  // the cell itself is right
     }},
    {"WrongVersion", [](DeviceSettings& s) { s.versionText = "VER.9.99"; },
     [](Bench& b) {
       b.OpenBootLink();
       EXPECT_EQ(b.Exchange({0xFB}, 10), Text("VER.9.99"));
     }},
    {"ShortVersion", [](DeviceSettings& s) { s.versionText = "V1"; },
     [](Bench& b) {
       b.OpenBootLink();
       // The text goes out at its own length, not padded to the eight characters of "VER.1.00".
       EXPECT_EQ(b.Exchange({0xFB}, 10), Text("V1"));
     }},
    {"NoVersion", [](DeviceSettings& s) { s.versionText.clear(); },
     [](Bench& b) {
       b.OpenBootLink();
       EXPECT_TRUE(b.Exchange({0xFB}, 100).empty());
       // The device still answers other commands; only the version is missing.
       EXPECT_EQ(b.Status(), (Bytes{0x80, 0x00}));
     }},
    {"ResetIgnored", [](DeviceSettings& s) { s.resetIgnored = true; },
     [](Bench& b) {
       b.OpenBootLink();
       b.Exchange({0x7F}, 1000);
       EXPECT_EQ(b.Device().Mode(), DeviceMode::BootLoader);
       EXPECT_EQ(b.Status(), (Bytes{0x80, 0x00}));
       b.SetBaud(38400);
       EXPECT_TRUE(b.Exchange(Text("A"), 200).empty());
     }},
    {"LineDeadAfter13Bytes", [](DeviceSettings& s) { s.deadAfterBytes = 13; },
     [](Bench& b) {
       // "A" (1) and its answer (16): the answer is cut after 12 bytes.
       EXPECT_EQ(b.Exchange(Text("A"), 200), Text("COMMAND: rea"));
       // The count of 13 covers both directions: 1 byte from the host plus 12 of the answer.
       EXPECT_TRUE(b.Device().Core().LineDead());
       EXPECT_TRUE(b.Exchange(Text("A"), 200).empty());
       b.Device().PowerCycle();  // unplugged stays unplugged
       EXPECT_TRUE(b.Exchange(Text("A"), 200).empty());
     }},
    {"CommandTimeoutDropsAHalfCommand",
     [](DeviceSettings& s) {
       s.startInBootLoader = true;
       s.commandTimeoutUs = 500'000;
     },
     [](Bench& b) {
       ASSERT_EQ(b.Synchronise(19200), 3);
       ASSERT_TRUE(b.ChangeSpeed(0xB3, 115200));
       // The 600 ms pause outlasts the 500 ms timeout, so the half command is dropped and the next
       // 0x70 is read as a command, not as page data.
       b.Exchange({0x41, 0x00, 0x0F}, 600);  // the data never come
       EXPECT_EQ(b.Status(), (Bytes{0x80, 0x00}));
     }},
    {"WithoutCommandTimeoutAHalfCommandSwallowsTheNext",
     [](DeviceSettings& s) { s.startInBootLoader = true; },
     [](Bench& b) {
       b.Flash().Store(0x0F0000, {0x00});  // not blank: flash commands wait for an ID check
       ASSERT_EQ(b.Synchronise(19200), 3);
       ASSERT_TRUE(b.ChangeSpeed(0xB3, 115200));
       // The same 600 ms pause as in the case above, but commandTimeoutUs keeps its default, so
       // the device goes on waiting for the third byte.
       b.Exchange({0xFF, 0x00}, 600);  // a page read short of one byte
       EXPECT_TRUE(b.Status().empty());  // 0x70 completed the read (ignored: no ID check)
       EXPECT_EQ(b.Status(), (Bytes{0x80, 0x00}));
     }},
};

// The row's name becomes part of the test name, so names must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Settings, Fault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Faults can be set while the device runs: a test arms one between two exchanges.
TEST(FaultSettings, TakeEffectFromTheNextExchange) {
  Bench bench;
  bench.OpenBootLink();
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x00}));
  // dropAnswerByte is a position in all the answer bytes sent so far, counted from 1. Adding 2
  // picks the second byte of the next answer, so 0x80 arrives and 0x00 is lost.
  bench.Settings().dropAnswerByte = bench.Device().Core().AnswerBytesSent() + 2;
  EXPECT_EQ(bench.Status(), (Bytes{0x80}));
  bench.Settings().versionText = "X";
  EXPECT_EQ(bench.Exchange({0xFB}, 10), Text("X"));
}

// Status reads are counted from the device's making, whether answered or not,
// and across a restart of the boot loader.
TEST(FaultSettings, SilentStatusCountsEveryStatusReadSinceTheDeviceWasMade) {
  Bench bench;
  bench.OpenBootLink();
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x00}));
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x00}));
  // Two status reads give exactly 2, so OpenBootLink makes none of its own. The numbering below
  // relies on that.
  ASSERT_EQ(bench.Device().Core().StatusReads(), 2u);
  bench.Settings().silentStatusFromRead = 4;
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x00}));  // the third
  EXPECT_TRUE(bench.Status().empty());             // the fourth
  bench.Device().EnterBootLoader();
  bench.OpenBootLink();
  EXPECT_TRUE(bench.Status().empty());  // the fifth, on a new connection
  // 0 switches the fault off; otherwise this sixth read would be silent as well.
  bench.Settings().silentStatusFromRead = 0;
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x00}));
  // Reads 1, 2, 3 and 6 were answered, 4 and 5 were not, and all six are counted.
  EXPECT_EQ(bench.Device().Core().StatusReads(), 6u);
}

}  // namespace
}  // namespace devsim::testing
