// The boot loader's command set as a table: each command with the bytes it
// takes, the bytes it answers, and whether it is acted on before an ID check
// has passed, on a flash that holds data. A totally blank flash takes every
// command without an ID check. Whatever the command, the device stays in
// step: the next status read is answered.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "bench.h"

namespace devsim::testing {
namespace {

Bytes Join(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

struct CommandRow {
  const char* name;
  Bytes in;
  std::size_t out;       // bytes of the answer
  bool beforeIdCheck;    // acted on before an ID check has passed
  // Whether the device did what the command asks (nullptr: the answer is all
  // it does).
  std::function<bool(Bench&)> done;
};

void PrintTo(const CommandRow& row, std::ostream* os) { *os << row.name; }

// An M16C/62P whose flash holds data in block 5 and is erased elsewhere.
Bench& Prepared(Bench& bench) {
  bench.Flash().Store(0x0F0000, Bytes(256, 0x55));
  bench.OpenBootLink();
  return bench;
}

bool Restarting(Bench& b) { return b.Device().Mode() != DeviceMode::BootLoader; }

const CommandRow kCommands[] = {
    {"ReadStatus", {0x70}, 2, true, nullptr},
    {"ClearStatus", {0x50}, 0, true, nullptr},
    {"Version", {0xFB}, 8, true, nullptr},
    {"IdCheck", Join({0xF5, 0xDF, 0xFF, 0x0F, 0x07}, Bytes(7, 0x12)), 0, true,
     [](Bench& b) { return b.Device().Core().StatusByte2() == 0x04; }},
    {"IdPassed", {0x75}, 0, true, nullptr},
    {"SpeedCommandB0", {0xB0}, 1, true, nullptr},
    {"BlockErase", {0x20, 0x00, 0x0F, 0xD0}, 0, false, [](Bench& b) { return b.Flash().At(0x0F0000) == 0xFF; }},
    {"BlockEraseInsideTheBlock", {0x20, 0x7F, 0x0F, 0xD0}, 0, false,
     [](Bench& b) { return b.Flash().At(0x0F0000) == 0xFF; }},
    {"EraseAllUnlockedBlocks", {0xA7, 0xD0}, 0, false, [](Bench& b) { return b.Flash().At(0x0F0000) == 0xFF; }},
    {"PageProgram", Join({0x41, 0x00, 0x0E}, Bytes(256, 0x00)), 0, false,
     [](Bench& b) { return b.Flash().At(0x0E0000) == 0x00; }},
    {"PageRead", {0xFF, 0x00, 0x0F}, 256, false, nullptr},
    {"Reset", {0x7F}, 0, true, Restarting},
    {"UnknownCommand", {0x12}, 0, true, nullptr},
    {"B4UnknownToTheLibrarysTable", {0xB4}, 0, true, nullptr},
};

class CommandSet : public ::testing::TestWithParam<CommandRow> {
 protected:
  // Sends the row's command; checks its answer and effect against `acted`.
  void Check(Bench& bench, bool acted) {
    const CommandRow& row = GetParam();
    std::ostringstream trace;
    bench.Device().TraceTo(&trace);
    const Bytes answer = bench.Exchange(row.in, 60);
    EXPECT_EQ(answer.size(), acted ? row.out : 0u);
    if (row.done) EXPECT_EQ(row.done(bench), acted);
    if (!Restarting(bench)) {
      EXPECT_EQ(bench.WaitReady(10000).size(), 2u) << "in step after the command";
    }
    if (HasFailure()) std::cout << "line trace:\n" << trace.str();
    bench.Device().TraceTo(nullptr);
  }
};

TEST_P(CommandSet, BeforeAnIdCheck) {
  Bench bench;
  Check(Prepared(bench), GetParam().beforeIdCheck);
}

TEST_P(CommandSet, AfterAnIdCheck) {
  Bench bench;
  Prepared(bench).PassIdCheck();
  Check(bench, true);
}

// On a blank flash an erase changes no cell: that it ran shows in the time
// the device stays busy.
TEST_P(CommandSet, OnATotallyBlankFlashWithoutAnIdCheck) {
  Bench bench;
  bench.OpenBootLink();
  const CommandRow& row = GetParam();
  const bool erases = std::string(row.name).find("Erase") != std::string::npos;
  const std::uint64_t before = bench.NowUs();
  EXPECT_EQ(bench.Exchange(row.in, 60).size(), row.out);
  if (row.done != nullptr && !erases) EXPECT_TRUE(row.done(bench));
  if (erases) {
    EXPECT_EQ(bench.WaitReady(10000).size(), 2u);
    EXPECT_GT(bench.NowUs() - before, 250'000u) << "the erase ran";
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandSet, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<CommandRow>& info) { return std::string(info.param.name); });

// Unknown commands are traced as such.
TEST(CommandSet, AnUnknownCommandIsTracedAsUnknown) {
  Bench bench;
  bench.OpenBootLink();
  std::ostringstream trace;
  bench.Device().TraceTo(&trace);
  EXPECT_TRUE(bench.Exchange({0x12}, 20).empty());
  EXPECT_NE(trace.str().find("unknown command 12: no answer"), std::string::npos) << trace.str();
  bench.Device().TraceTo(nullptr);
}

}  // namespace
}  // namespace devsim::testing
