// The device's behaviour on the line: application commands, synchronisation,
// speed commands, status, ID check, erase, program, read, reset, and what a
// byte at the wrong speed does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "bench.h"

namespace devsim::testing {
namespace {

// --- application mode --------------------------------------------------------

struct RateCase {
  // Speed the simulated application listens at; it goes into `applicationBaud` before the bench is
  // built.
  int deviceBaud;
  // Speed the host side of the line uses. A row expects an answer exactly when this equals
  // `deviceBaud`.
  int hostBaud;
};

class ApplicationRate : public ::testing::TestWithParam<RateCase> {};

// The probe is answered at the application's one speed and at no other.
TEST_P(ApplicationRate, ProbeAnsweredOnlyAtTheApplicationSpeed) {
  const RateCase& c = GetParam();
  DeviceSettings settings;
  settings.applicationBaud = c.deviceBaud;
  Bench bench(settings, c.hostBaud);
  // The 200 ms window matters for the mismatched rows: silence has to last through it before the
  // empty answer counts as a refusal.
  const Bytes answer = bench.Exchange(Text("A"), 200);
  if (c.deviceBaud == c.hostBaud) {
    EXPECT_EQ(answer, Text("COMMAND: ready\r\n"));
  } else {
    EXPECT_TRUE(answer.empty()) << "the device took a byte at the wrong speed for a probe";
  }
}

// Nine rows cross 38400, 115200 and 921600 with themselves; the tenth sets 57600 against 38400, a
// much closer mismatch of 1.5 times. The generated names carry both speeds, such as
// `device38400_host57600`, which keeps them unique as gtest requires.
INSTANTIATE_TEST_SUITE_P(
    Speeds, ApplicationRate,
    ::testing::Values(RateCase{38400, 38400}, RateCase{38400, 115200}, RateCase{38400, 921600},
                      RateCase{115200, 38400}, RateCase{115200, 115200}, RateCase{115200, 921600},
                      RateCase{921600, 38400}, RateCase{921600, 115200}, RateCase{921600, 921600},
                      RateCase{38400, 57600}),
    [](const ::testing::TestParamInfo<RateCase>& info) {
      return "device" + std::to_string(info.param.deviceBaud) + "_host" + std::to_string(info.param.hostBaud);
    });

TEST(Application, ProbeAnswerComesWithinAFewMilliseconds) {
  Bench bench;
  bench.Send(Text("A"));
  const std::uint64_t sent = bench.NowUs();
  const std::uint64_t first = bench.ArrivalOf(1, 50);
  // Zero stands for a byte that did not arrive in the window. Without this stop, the unsigned
  // `first - sent` below would wrap to a huge number and hide the real reason for the failure.
  ASSERT_NE(first, 0u);
  EXPECT_LT(first - sent, 5000u);
}

TEST(Application, ReadsTheDefaultParameterBlock) {
  Bench bench;
  const Bytes block = bench.Exchange(Text("*para:bin?\r"), 500);
  // The size has to be settled before the copy: `copy` has a fixed size, and `std::copy` would
  // write past its end if the answer were longer.
  ASSERT_EQ(block.size(), kParameterBlockSize);
  ParameterBlock copy{};
  std::copy(block.begin(), block.end(), copy.begin());
  EXPECT_TRUE(ParameterBlockValid(copy));
  EXPECT_EQ(std::string(block.begin(), block.begin() + 22), "DEVSIM PARAMETER BLOCK");
}

TEST(Application, StoresABlockWhoseChecksumHoldsAndRefusesOneWhoseDoesNot) {
  Bench bench;
  ParameterBlock block{};
  // The last two bytes are left out of the fill because they hold the checksum. The 1022 bytes of
  // 0xFF add up to 260610, or 0x3FA02; its low 16 bits, 0xFA02, are stored low byte first, hence
  // 0x02 at 1022 and 0xFA at 1023.
  std::fill(block.begin(), block.end() - 2, 0xFF);
  SealParameterBlock(block);
  EXPECT_EQ(block[1022], 0x02);
  EXPECT_EQ(block[1023], 0xFA);

  // A space in place of the question mark turns the read command into the store command. The 1024
  // raw bytes follow the carriage return directly, in the same transmission.
  Bytes message = Text("*para:bin \r");
  message.insert(message.end(), block.begin(), block.end());
  // The device answers a stored block with the single byte 0x06 and a refused one with 0x15.
  // Reading the block back then shows what was really kept.
  EXPECT_EQ(bench.Exchange(message, 2000), Bytes{0x06});
  EXPECT_EQ(bench.Exchange(Text("*para:bin?\r"), 500), Bytes(block.begin(), block.end()));

  ParameterBlock bad = block;
  // Changing one 0xFF to 0x00 lowers the sum by 255, from 0xFA02 to 0xF903, while the checksum
  // bytes still say 0xFA02. The block is not sealed again, so the mismatch reaches the device.
  bad[5] = 0x00;
  message = Text("*para:bin \r");
  message.insert(message.end(), bad.begin(), bad.end());
  EXPECT_EQ(bench.Exchange(message, 2000), Bytes{0x15});
  // The read-back is compared with the earlier good block, so a refused block must leave the
  // stored one whole, with no part of it overwritten.
  EXPECT_EQ(bench.Exchange(Text("*para:bin?\r"), 500), Bytes(block.begin(), block.end()));
}

TEST(Application, BootEntryIsAcknowledgedAndStartsTheBootLoader) {
  Bench bench;
  const Bytes ack = bench.Exchange(Text("*conf:boot kivoboot\r"), 100);
  EXPECT_EQ(ack, Bytes{0x06});
  // The acknowledgement comes first and the change of mode after it, so the mode is looked at once
  // some virtual time has passed.
  bench.WaitMs(10);
  EXPECT_EQ(bench.Device().Mode(), DeviceMode::BootLoader);
  // The application's probe gets silence here, which shows from the line itself that the
  // application no longer handles input.
  EXPECT_TRUE(bench.Exchange(Text("A"), 200).empty());
}

TEST(Application, UnknownCommandsAndStrayBytesAreIgnored) {
  Bench bench;
  EXPECT_TRUE(bench.Exchange(Text("*para:txt?\r"), 100).empty());
  EXPECT_TRUE(bench.Exchange(Text("xyz"), 100).empty());
  // The probe must still be recognised right after `xyz`, which had no carriage return to end it:
  // leftover text may not be joined to the next command.
  EXPECT_EQ(bench.Exchange(Text("A"), 100), Text("COMMAND: ready\r\n"));
}

// --- synchronisation ----------------------------------------------------------------

struct SyncCase {
  int fixedBaud;  // device setting; 0: 9600 or 19200
  int hostBaud;
  bool answers;
};

class Synchronisation : public ::testing::TestWithParam<SyncCase> {};

TEST_P(Synchronisation, AnswersTheThirdByteAtAnAcceptedRateOnly) {
  const SyncCase& c = GetParam();
  DeviceSettings settings;
  settings.startInBootLoader = true;
  settings.bootFixedBaud = c.fixedBaud;
  Bench bench(settings);
  // `Synchronise` gives the number of the zero byte that drew the answer, or 0 if none did. The
  // default count is 3, so accepted rates give 3.
  EXPECT_EQ(bench.Synchronise(c.hostBaud), c.answers ? 3 : 0);
  EXPECT_EQ(bench.Device().Core().Synchronised(), c.answers);
  // The boot loader's speed is compared only after an answer, since without synchronisation no
  // rate has been settled.
  if (c.answers) {
    EXPECT_EQ(bench.Device().Core().Baud(), c.hostBaud);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, Synchronisation,
                         ::testing::Values(SyncCase{0, 9600, true}, SyncCase{0, 19200, true},
                                           SyncCase{0, 38400, false}, SyncCase{0, 115200, false},
                                           SyncCase{38400, 38400, true}, SyncCase{38400, 19200, false},
                                           SyncCase{115200, 115200, true}, SyncCase{115200, 9600, false}),
                         [](const ::testing::TestParamInfo<SyncCase>& info) {
                           return "fixed" + std::to_string(info.param.fixedBaud) + "_host" +
                                  std::to_string(info.param.hostBaud);
                         });

class SyncCount : public ::testing::TestWithParam<int> {};

// The count of zeros needed is a device setting. The rows 19 and 20 bracket what the bench sends:
// a device that wants 19 is still reached, one that wants 20 is not and gives 0.
TEST_P(SyncCount, AnswerComesAtTheConfiguredByte) {
  DeviceSettings settings;
  settings.startInBootLoader = true;
  settings.syncCount = GetParam();
  Bench bench(settings);
  EXPECT_EQ(bench.Synchronise(9600), GetParam() <= 19 ? GetParam() : 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, SyncCount, ::testing::Values(1, 2, 3, 10, 19, 20));

// --- speed commands ----------------------------------------------------------------

struct SpeedCase {
  std::uint8_t command;
  int syncBaud;
  int newBaud;
  // Rows that name no table use the library's. The two tables disagree on the same byte: 0xB3
  // leads to 115200 in the library's and to 57600 in the other, and 0xB0 keeps 19200 in the first
  // but goes to 9600 in the second.
  SpeedCommands table = SpeedCommands::Library;
};

class SpeedCommand : public ::testing::TestWithParam<SpeedCase> {};

// The order is fixed: echo at the old speed, time for the device to switch, then the host's own
// switch, then the same command once more. If the host changed speed before taking the first echo,
// that byte would arrive garbled.
TEST_P(SpeedCommand, EchoAtTheOldSpeedThenAgainAtTheNewOne) {
  const SpeedCase& c = GetParam();
  DeviceSettings settings;
  settings.startInBootLoader = true;
  settings.speedCommands = c.table;
  Bench bench(settings);
  ASSERT_EQ(bench.Synchronise(c.syncBaud), 3);
  // Clears what synchronisation left on the host side, so that the next byte taken can only be the
  // echo.
  bench.Purge();
  bench.Send({c.command});
  ASSERT_NE(bench.ArrivalOf(1, 100), 0u);
  EXPECT_EQ(bench.Take(), Bytes{c.command});  // received right: sent at the host's (old) speed
  bench.WaitMs(100);
  EXPECT_EQ(bench.Device().Core().Baud(), c.newBaud);
  bench.SetBaud(c.newBaud);
  // Repeating the command proves both directions at the new speed: the device has to read the byte
  // correctly and its echo has to arrive correctly.
  EXPECT_EQ(bench.Exchange({c.command}, 10), Bytes{c.command});
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(Commands, SpeedCommand,
                         ::testing::Values(SpeedCase{0xB0, 19200, 19200}, SpeedCase{0xB0, 9600, 9600},
                                           SpeedCase{0xB1, 9600, 19200}, SpeedCase{0xB2, 19200, 38400},
                                           SpeedCase{0xB3, 19200, 115200}, SpeedCase{0xB3, 9600, 115200},
                                           SpeedCase{0xB0, 9600, 9600, SpeedCommands::Rom},
                                           SpeedCase{0xB0, 19200, 9600, SpeedCommands::Rom},
                                           SpeedCase{0xB1, 9600, 19200, SpeedCommands::Rom},
                                           SpeedCase{0xB2, 9600, 38400, SpeedCommands::Rom},
                                           SpeedCase{0xB3, 9600, 57600, SpeedCommands::Rom},
                                           SpeedCase{0xB4, 9600, 115200, SpeedCommands::Rom}));

// 0xB4 is no speed command of the library's table: no echo, the speed stays.
TEST(SpeedCommand, B4IsUnknownToTheLibrarysTable) {
  DeviceSettings settings;
  settings.startInBootLoader = true;
  Bench bench(settings);
  ASSERT_EQ(bench.Synchronise(9600), 3);
  EXPECT_TRUE(bench.Exchange({0xB4}, 100).empty());
  EXPECT_EQ(bench.Device().Core().Baud(), 9600);
  // An answered status read shows that 0xB4 was consumed as a single byte and left the parser
  // waiting for a command.
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x00}));
}

TEST(SpeedCommand, TheLibrarysTableIsTheDefault) {
  EXPECT_EQ(DeviceSettings{}.speedCommands, SpeedCommands::Library);
}

// Synchronisation bytes after the one that synchronised the boot loader:
// answered each (until a speed command) or not at all.
struct SyncAnswersCase {
  const char* name;
  SyncAnswers answers;
  // Empty when further zeros are met with silence; otherwise the one byte 0xB0.
  Bytes further;  // what each further synchronisation byte gets
};

class FurtherSynchronisation : public ::testing::TestWithParam<SyncAnswersCase> {};

TEST_P(FurtherSynchronisation, BytesBeforeTheSpeedCommandAreAnsweredAsSetAndNoneAfterIt) {
  const SyncAnswersCase& c = GetParam();
  DeviceSettings settings;
  settings.startInBootLoader = true;
  settings.syncAnswers = c.answers;
  Bench bench(settings);
  ASSERT_EQ(bench.Synchronise(19200), 3);
  // These zeros come after the third one, which was answered at synchronisation itself, so the
  // loop sees only the setting's effect on later bytes.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bench.Exchange({0x00}, 10), c.further) << "further byte " << i + 1;
  EXPECT_TRUE(bench.Device().Core().Synchronised());
  ASSERT_TRUE(bench.ChangeSpeed(0xB3, 115200));
  // Once a speed command has been taken, a zero gets no answer under either setting. With `Each`,
  // this is where the behaviour changes from 0xB0 to silence.
  EXPECT_TRUE(bench.Exchange({0x00}, 10).empty());
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(Settings, FurtherSynchronisation,
                         ::testing::Values(SyncAnswersCase{"Each", SyncAnswers::Each, Bytes{0xB0}},
                                           SyncAnswersCase{"Once", SyncAnswers::Once, Bytes{}}),
                         [](const ::testing::TestParamInfo<SyncAnswersCase>& info) {
                           return std::string(info.param.name);
                         });

// As the chip does it: 0xB0 once the bit rate is found, none to the
// further zeros of a host that sends sixteen, and 0xB0 to the host's own
// 0xB0 after them.
TEST(FurtherSynchronisation, OnceIsTheDefaultAndTheHostsOwnB0IsAnswered) {
  EXPECT_EQ(DeviceSettings{}.syncAnswers, SyncAnswers::Once);
  DeviceSettings settings;
  settings.startInBootLoader = true;
  settings.speedCommands = SpeedCommands::Rom;
  Bench bench(settings);
  bench.SetBaud(9600);
  // Answers are gathered over all sixteen zeros, so the check covers their total: a second 0xB0
  // after any later zero would make the result two bytes long.
  Bytes answers;
  for (int i = 0; i < 16; ++i) {
    const Bytes answer = bench.Exchange({0x00}, 5);
    answers.insert(answers.end(), answer.begin(), answer.end());
  }
  EXPECT_EQ(answers, Bytes{0xB0}) << "one answer, when the bit rate was found";
  EXPECT_EQ(bench.Exchange({0xB0}, 10), Bytes{0xB0});
  // In this table 0xB0 selects 9600, the rate already in use, so the host needs no change of speed
  // before the status read.
  EXPECT_EQ(bench.Device().Core().Baud(), 9600);
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x00})) << "no stale 0xB0 in front of the status";
  EXPECT_EQ(bench.Exchange({0xFB}, 10), Text("VER.1.00"));
}

// --- status, version, ID check ----------------------------------------------------------

TEST(BootLoader, StatusReadyAndVersion) {
  Bench bench;
  bench.OpenBootLink();
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x00})) << "ID bits 00: nothing checked yet";
  EXPECT_EQ(bench.Exchange({0xFB}, 10), Text("VER.1.00"));
}

// Each row pairs what the flash holds with what the host sends. The rows that fail mostly change
// one thing from a passing row: the code, the address or the length.
struct IdCase {
  const char* name;
  int processor;
  std::array<std::uint8_t, 7> flashCode;  // what the flash holds at the ID positions
  std::uint32_t address;                  // sent
  Bytes code;                             // sent, with its length
  bool passes;
};

class IdCheck : public ::testing::TestWithParam<IdCase> {};

TEST_P(IdCheck, PassesOnlyWithTheIdAddressAndTheCodeTheFlashHolds) {
  const IdCase& c = GetParam();
  DeviceSettings settings;
  settings.processorCode = c.processor;
  Bench bench(settings);
  // The code is written into the flash before the boot link opens, so the check compares against
  // the memory contents and not against a setting.
  bench.Flash().SetIdCode(c.flashCode);
  bench.OpenBootLink();
  bench.IdCheck(c.address, c.code);
  // The ID result sits in bits 2 and 3 of the second status byte: 0x0C has both set, 0x04 only the
  // lower one. The first byte stays 0x80 in both cases, so a mismatch is not reported as an erase
  // or program error.
  EXPECT_EQ(bench.Status(), (Bytes{0x80, static_cast<std::uint8_t>(c.passes ? 0x0C : 0x04)}))
      << "ID bits 11 when verified, 01 on a mismatch";
  // Whatever came, the parser is in step: 0x75 is taken silently and the next status is answered.
  EXPECT_TRUE(bench.Exchange({0x75}, 10).empty());
  EXPECT_EQ(bench.Status().size(), 2u);
}

const std::array<std::uint8_t, 7> kBlank = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const std::array<std::uint8_t, 7> kCode = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

// The ID address depends on the processor: the rows that pass use 0x0FFFDF for codes 1 and 3 and
// 0xFFFFDF for code 6. The two address rows send the right code to the wrong address and must
// fail, and so must six or eight bytes of 0xFF on a blank flash, where seven would pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdCheck,
    ::testing::Values(
        IdCase{"BlankM16C", 3, kBlank, 0x0FFFDF, Bytes(7, 0xFF), true},
        IdCase{"BlankM32C", 6, kBlank, 0xFFFFDF, Bytes(7, 0xFF), true},
        IdCase{"BlankDeviceWrongCode", 3, kBlank, 0x0FFFDF, Bytes(7, 0x00), false},
        IdCase{"ProgrammedCode", 1, kCode, 0x0FFFDF, Bytes(kCode.begin(), kCode.end()), true},
        IdCase{"ProgrammedCodeButBlankSent", 5, kCode, 0x0FFFDF, Bytes(7, 0xFF), false},
        IdCase{"OneByteOff", 2, kCode, 0xFFFFDF, Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x78}, false},
        IdCase{"M32CAddressOnM16C", 3, kBlank, 0xFFFFDF, Bytes(7, 0xFF), false},
        IdCase{"M16CAddressOnM32C", 4, kBlank, 0x0FFFDF, Bytes(7, 0xFF), false},
        IdCase{"SixBytes", 3, kBlank, 0x0FFFDF, Bytes(6, 0xFF), false},
        IdCase{"EightBytes", 3, kBlank, 0x0FFFDF, Bytes(8, 0xFF), false}),
    [](const ::testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

// The code to match is read from the flash at the time of the check. Programming a new one
// therefore changes the next check, yet does not withdraw a pass already given.
TEST(BootLoader, IdCodeComesFromTheFlashAsProgrammed) {
  DeviceSettings settings;
  settings.processorCode = 3;
  Bench bench(settings);
  bench.OpenBootLink();
  bench.PassIdCheck();  // blank: seven 0xFF
  // Program the page holding the ID positions with a firmware carrying an ID code.
  Bytes page(256, 0xFF);
  const std::uint32_t pageAddress = 0x0FFF00;
  const std::vector<std::uint32_t> positions = bench.Flash().Part().IdCodeAddresses();
  // Turns flash addresses into page offsets; 0x0FFFDF, for instance, becomes 0xDF. The positions
  // must lie between 0x0FFF00 and 0x0FFFFF, or the index would leave the 256-byte buffer. The
  // other bytes stay 0xFF, which programs nothing.
  for (std::size_t i = 0; i < positions.size(); ++i) page[positions[i] - pageAddress] = kCode[i];
  bench.Program(pageAddress, page);
  EXPECT_EQ(bench.WaitReady(), (Bytes{0x80, 0x0C}));
  EXPECT_EQ(bench.Flash().IdCode(), kCode);
  // The next check must send the new code; the blank code now fails and withdraws the pass.
  bench.IdCheck(0x0FFFDF, Bytes(7, 0xFF));
  // A failed check after a passed one moves the ID bits from 11 back to 01, so an earlier pass
  // does not survive it.
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x04}));
  bench.IdCheck(0x0FFFDF, Bytes(kCode.begin(), kCode.end()));
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x0C}));
}

// --- before the ID check ---------------------------------------------------------------

struct LockedCase {
  const char* name;
  Bytes command;
};

class BeforeIdCheck : public ::testing::TestWithParam<LockedCase> {};

TEST_P(BeforeIdCheck, CommandIsIgnoredWithItsBytesConsumed) {
  Bench bench;
  // Data has to be in the flash first: on a totally blank one these commands would be carried out
  // without an ID check.
  bench.Flash().Store(0x0F0000, Bytes(256, 0x55));
  bench.OpenBootLink();
  EXPECT_TRUE(bench.Exchange(GetParam().command, 50).empty());
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x00}));  // the next byte is a command again
  // The stored page is the target of all four rows, so an erase that ran would show as 0xFF and a
  // program as 0x00.
  EXPECT_EQ(bench.Flash().Read(0x0F0000, 256), Bytes(256, 0x55));
}

// Builds the whole 259-byte command: 0x41, two page-number bytes for 0x0F0000, and 256 zeros. If
// the device dropped the command but not its data, those zeros would be read as commands and the
// parser would lose its place.
Bytes ProgramCommand() {
  Bytes command = {0x41, 0x00, 0x0F};
  command.resize(3 + 256, 0x00);
  return command;
}

INSTANTIATE_TEST_SUITE_P(Commands, BeforeIdCheck,
                         ::testing::Values(LockedCase{"Erase", {0x20, 0x00, 0x0F, 0xD0}},
                                           LockedCase{"EraseAll", {0xA7, 0xD0}},
                                           LockedCase{"Program", ProgramCommand()},
                                           LockedCase{"Read", {0xFF, 0x00, 0x0F}}),
                         [](const ::testing::TestParamInfo<LockedCase>& info) { return std::string(info.param.name); });

// A totally blank flash takes every command without an ID check.
TEST(BeforeIdCheck, ATotallyBlankFlashTakesEveryCommand) {
  Bench bench;
  bench.OpenBootLink();
  EXPECT_EQ(bench.ReadPage(0x0F0000), Bytes(256, 0xFF));
  bench.Program(0x0F0000, Bytes(256, 0x55));
  // The ID bits stay 00 because no check took place; a blank flash opens the commands without
  // counting as a pass.
  EXPECT_EQ(bench.WaitReady(), (Bytes{0x80, 0x00}));
  EXPECT_EQ(bench.Flash().Read(0x0F0000, 256), Bytes(256, 0x55));
  // No longer blank: the next flash command waits for an ID check.
  bench.Erase(0x0F0000);
  // The ignored erase leaves no error bit either, so the status alone does not reveal that nothing
  // happened. The cell checked next does.
  EXPECT_EQ(bench.WaitReady(), (Bytes{0x80, 0x00}));
  EXPECT_EQ(bench.Flash().At(0x0F0000), 0x55);
}

// --- erase, program, read -----------------------------------------------------------------

struct EraseCase {
  int processor;
  // Index into the processor's `blocks` list, which holds the start address of each block.
  int block;
};

class BlockErase : public ::testing::TestWithParam<EraseCase> {};

// Any address of a block erases that block: its lowest, one inside, its
// highest page.
TEST_P(BlockErase, ErasesExactlyTheBlockThatHoldsTheAddress) {
  const EraseCase& c = GetParam();
  DeviceSettings settings;
  settings.processorCode = c.processor;
  Bench bench(settings);
  const Processor& part = bench.Flash().Part();
  const std::uint32_t start = part.blocks[static_cast<std::size_t>(c.block)];
  const std::uint32_t end = start + part.BlockSize(c.block);
  // Zeros at the ID positions make the flash no longer totally blank, so the erases below depend
  // on the ID check and not on the blank-flash exception.
  bench.Flash().SetIdCode({0, 0, 0, 0, 0, 0, 0});
  bench.OpenBootLink();
  bench.PassIdCheck();
  // The middle address is half the block, counted in whole pages. For the 32 KiB block at 0x0F0000
  // that gives 0x40 pages, so the three addresses are 0x0F0000, 0x0F4000 and 0x0F7F00.
  for (const std::uint32_t address : {start, start + 0x100 * (part.BlockSize(c.block) / 0x200), end - 0x100}) {
    SCOPED_TRACE(::testing::Message() << std::hex << "erase at " << address);
    // Refilled before every erase, so cells erased in the previous round cannot pass for the work
    // of this one.
    bench.Flash().Fill(0x00);
    bench.Erase(address);
    EXPECT_EQ(bench.WaitReady(), (Bytes{0x80, 0x0C}));
    for (std::uint32_t a = part.flashBase; a <= part.flashTop; ++a) {
      // Every byte is compared, inside the block and outside it. The assertion stops at the first
      // wrong cell, since going on could report hundreds of thousands of them.
      ASSERT_EQ(bench.Flash().At(a), (a >= start && a < end) ? 0xFF : 0x00) << std::hex << a;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, BlockErase,
                         ::testing::Values(EraseCase{1, 0}, EraseCase{1, 6}, EraseCase{3, 0}, EraseCase{3, 5},
                                           EraseCase{3, 12}, EraseCase{5, 3}, EraseCase{2, 10}, EraseCase{6, 0},
                                           EraseCase{6, 1}));

struct BadEraseCase {
  const char* name;
  std::uint32_t address;
  std::uint8_t confirm;
};

// A bad address and a bad confirmation byte lead to the same result: the erase error bit and an
// untouched flash.
class BadErase : public ::testing::TestWithParam<BadEraseCase> {};

TEST_P(BadErase, SetsTheEraseErrorBitAndErasesNothing) {
  Bench bench;  // M16C/62P
  bench.Flash().Fill(0x00);
  bench.Flash().SetIdCode({0, 0, 0, 0, 0, 0, 0});
  bench.OpenBootLink();
  bench.PassIdCheck();
  // Page-number bytes go out low part first: 0x07FF00 becomes 0xFF 0x07, and 0x100000 becomes 0x00
  // 0x10.
  const Bytes page = PageBytes(GetParam().address);
  bench.Exchange({0x20, page[0], page[1]}, 10);
  bench.Exchange({GetParam().confirm}, 1);
  // 0xA0 is the ready bit 0x80 together with the erase error bit 0x20. The ID bits remain 11, so
  // the error does not cost the host its pass.
  EXPECT_EQ(bench.WaitReady(), (Bytes{0xA0, 0x0C}));
  EXPECT_TRUE(std::all_of(bench.Flash().Bytes().begin(), bench.Flash().Bytes().end(), [](std::uint8_t b) { return b == 0; }));
  // 0x50 clears the error bit; the status after it shows that the ID result is kept.
  bench.Exchange({0x50}, 10);
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x0C}));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadErase,
                         ::testing::Values(BadEraseCase{"BelowTheFlash", 0x070000, 0xD0},
                                           BadEraseCase{"JustBelowTheFlash", 0x07FF00, 0xD0},
                                           BadEraseCase{"AboveTheFlash", 0x100000, 0xD0},
                                           BadEraseCase{"WrongConfirm", 0x0F0000, 0xD1}),
                         [](const ::testing::TestParamInfo<BadEraseCase>& info) { return std::string(info.param.name); });

TEST(BootLoader, EraseKeepsTheDeviceBusyForTheBlocksEraseTime) {
  DeviceSettings settings;  // defaults: 267 ms + 8.3 ms per KiB
  // With the default, silence while busy, the status read below would get no answer and there
  // would be no busy bit to look at.
  settings.busySilent = false;
  Bench bench(settings);
  bench.OpenBootLink();
  bench.PassIdCheck();
  const std::uint64_t start = bench.NowUs();
  bench.Erase(0x0F0000);  // 32 KiB: 532.6 ms
  const Bytes busy = bench.Status();
  // Needed before `busy[0]` is read: an empty answer has no first byte.
  ASSERT_EQ(busy.size(), 2u);
  EXPECT_EQ(busy[0] & 0x80, 0);
  bench.WaitReady();
  const double ms = static_cast<double>(bench.NowUs() - start) / 1000.0;
  // 532.6 ms of erase and the 10 ms pause make 542.6 ms, just above the lower bound. The upper
  // bound leaves a few milliseconds for the bytes on the wire and the polling.
  EXPECT_GT(ms, 542.0);  // 10 ms before the 0xD0, then the erase
  EXPECT_LT(ms, 550.0);
  const std::uint64_t bigStart = bench.NowUs();
  bench.Erase(0x080000);  // 64 KiB: 798.2 ms
  bench.WaitReady();
  EXPECT_GT(static_cast<double>(bench.NowUs() - bigStart) / 1000.0, 808.0);
  // The setting is changed on the running device and applies to the next erase. By size, the 4 KiB
  // block would need 267 + 33.2 = 300.2 ms, so a time above 5010 ms can only come from the fixed
  // value.
  bench.Settings().eraseBlockUs = 5'000'000;
  const std::uint64_t fixedStart = bench.NowUs();
  bench.Erase(0x0FF000);  // 4 KiB, and 5 s whatever the size
  // The larger limit is there because this operation lasts 5 s.
  bench.WaitReady(6000);
  EXPECT_GT(static_cast<double>(bench.NowUs() - fixedStart) / 1000.0, 5010.0);
  EXPECT_LT(static_cast<double>(bench.NowUs() - fixedStart) / 1000.0, 5020.0);
}

// 0xA7 0xD0 erases every block that is not locked, busy for the sum of
// their erase times; a wrong confirmation sets the erase error bit.
TEST(BootLoader, EraseAllUnlockedBlocks) {
  DeviceSettings settings;
  // Block 5 plays the locked block. The command skips it and reports no error, which is why the
  // status expected below is a plain 0x80.
  settings.eraseErrorBlocks = {5};
  settings.busySilent = false;
  Bench bench(settings);
  const Processor& part = bench.Flash().Part();
  bench.Flash().Fill(0x00);
  bench.Flash().SetIdCode({0, 0, 0, 0, 0, 0, 0});
  bench.OpenBootLink();
  bench.PassIdCheck();
  std::uint64_t expectedUs = 0;
  for (int block = 0; block < static_cast<int>(part.blocks.size()); ++block) {
    // Block 5 adds nothing to the expected time. At 32 KiB it would have added 267000 + 8300 *
    // 32768 / 1024 = 532600 us, far more than the 2000 us of slack, so a device that wrongly spent
    // time on it would be noticed.
    if (block != 5) expectedUs += settings.eraseBaseUs + settings.eraseUsPerKiB * part.BlockSize(block) / 1024;
  }
  // Sent apart from its confirmation, so that the clock is read right before the 0xD0 that starts
  // the erase.
  bench.Exchange({0xA7}, 1);
  const std::uint64_t start = bench.NowUs();
  bench.Exchange({0xD0}, 1);
  EXPECT_EQ(bench.Status()[0] & 0x80, 0) << "busy";
  EXPECT_EQ(bench.WaitReady(10000), (Bytes{0x80, 0x0C}));
  const std::uint64_t took = bench.NowUs() - start;
  EXPECT_GE(took, expectedUs);
  EXPECT_LT(took, expectedUs + 2000);
  for (std::uint32_t a = part.flashBase; a <= part.flashTop; a += 0x100) {
    // Block 5 covers 0x0F0000 to 0x0F7FFF. The loop looks at the first byte of every 256-byte
    // page.
    const bool locked = a >= 0x0F0000 && a < 0x0F8000;
    ASSERT_EQ(bench.Flash().At(a), locked ? 0x00 : 0xFF) << std::hex << a;
  }
  bench.Exchange({0xA7, 0xD1}, 1);
  EXPECT_EQ(bench.WaitReady(), (Bytes{0xA0, 0x0C}));
}

// Silent while busy: status reads that come during an operation get their
// answers once it is over, as many as the receiver kept.
struct BusyInputCase {
  const char* name;
  BusyInput input;
  // Each answer is two status bytes, so `Queue` gives eight bytes, `LastTwo` four and `LastByte`
  // two.
  std::size_t answers;  // to four status reads sent while busy
};

class SilentWhileBusy : public ::testing::TestWithParam<BusyInputCase> {};

TEST_P(SilentWhileBusy, AnswersWhatTheReceiverKeptOnceTheOperationIsOver) {
  DeviceSettings settings;
  settings.busyInput = GetParam().input;
  settings.eraseBlockUs = 2'000'000;
  Bench bench(settings);
  bench.OpenBootLink();
  bench.PassIdCheck();
  bench.Erase(0x0FF000);
  // Taken after the erase command has gone out, so the real end of the operation is no later than
  // this.
  const std::uint64_t erased = bench.NowUs() + 2'000'000;
  // Four rounds of 300 ms take about 1.2 s, well inside the 2 s erase, so every read is sent while
  // the device is busy. The further 1000 ms then carry the clock past the end.
  for (int i = 0; i < 4; ++i) {
    bench.Send({0x70});
    bench.WaitMs(300);
    EXPECT_EQ(bench.Line().HostPending(), 0u) << "silent while busy";
  }
  bench.WaitMs(1000);
  // Guards the timing of the test itself: before this moment, missing answers would only mean that
  // the erase was still running.
  ASSERT_GT(bench.NowUs(), erased);
  Bytes expected;
  for (std::size_t i = 0; i < GetParam().answers; ++i) expected.insert(expected.end(), {0x80, 0x0C});
  EXPECT_EQ(bench.Take(), expected);
  // A fresh read must bring exactly one answer, so no late one may still be waiting in front of
  // it.
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x0C})) << "in step again";
}

INSTANTIATE_TEST_SUITE_P(Inputs, SilentWhileBusy,
                         ::testing::Values(BusyInputCase{"Queue", BusyInput::Queue, 4},
                                           BusyInputCase{"LastByte", BusyInput::LastByte, 1},
                                           BusyInputCase{"LastTwo", BusyInput::LastTwo, 2}),
                         [](const ::testing::TestParamInfo<BusyInputCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SilentWhileBusy, IsTheDefault) {
  EXPECT_TRUE(DeviceSettings{}.busySilent);
  EXPECT_EQ(DeviceSettings{}.busyInput, BusyInput::Queue);
}

// Programming can turn ones into zeros but not back; only an erase does that. The first page goes
// onto erased cells and is stored exactly, while the second goes on top of it.
TEST(BootLoader, ProgramAndsIntoTheCellsAndFlagsAZeroThatShouldTurnToOne) {
  Bench bench;
  bench.OpenBootLink();
  bench.PassIdCheck();
  Bytes first(256);
  for (int i = 0; i < 256; ++i) first[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  bench.Program(0x0F1000, first);
  EXPECT_EQ(bench.WaitReady(), (Bytes{0x80, 0x0C}));
  EXPECT_EQ(bench.ReadPage(0x0F1000), first);

  Bytes second(256, 0xF0);  // asks 1s where the first page left 0s
  bench.Program(0x0F1000, second);
  // 0x90 is ready plus the program error bit 0x10. Take cell 0x3C: 0xF0 asks for bits 7 and 6,
  // which are already zero, so the cell ends as 0x3C & 0xF0 = 0x30 and the error is flagged. The
  // cells that can change are still programmed.
  EXPECT_EQ(bench.WaitReady(), (Bytes{0x90, 0x0C}));
  Bytes anded(256);
  for (int i = 0; i < 256; ++i) anded[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i & 0xF0);
  EXPECT_EQ(bench.ReadPage(0x0F1000), anded);

  // The error is cleared first, so that a bit seen after the next program could only come from
  // that program.
  bench.Exchange({0x50}, 10);
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x0C}));
  bench.Program(0x0F1000, anded);  // the same bits again: no error
  EXPECT_EQ(bench.WaitReady(), (Bytes{0x80, 0x0C}));
}

TEST(BootLoader, ProgramOutsideTheFlashIsAnError) {
  Bench bench;
  bench.OpenBootLink();
  bench.PassIdCheck();
  bench.Program(0x07FF00, Bytes(256, 0x00));
  EXPECT_EQ(bench.WaitReady(), (Bytes{0x90, 0x0C}));
}

struct PageCase {
  int processor;
  std::uint32_t address;
  // The bytes as written by hand in the row, independent of the `PageBytes` helper that is checked
  // against them.
  Bytes wire;  // the page-number bytes
};

class PageNumber : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageNumber, AddressBits8To15ThenBits16To23) {
  const PageCase& c = GetParam();
  DeviceSettings settings;
  settings.processorCode = c.processor;
  Bench bench(settings);
  Bytes data(256);
  // Falling values make each byte of the page different, so a shifted or reversed answer cannot
  // match.
  for (int i = 0; i < 256; ++i) data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i);
  bench.Flash().Store(c.address, data);
  EXPECT_EQ(PageBytes(c.address), c.wire);
  bench.OpenBootLink();
  bench.PassIdCheck();
  Bytes command = {0xFF};
  // The command is built from the row's bytes and not with the helper, so an error in `PageBytes`
  // cannot cancel out a matching one in the device.
  command.insert(command.end(), c.wire.begin(), c.wire.end());
  EXPECT_EQ(bench.Exchange(command, 50), data);
}

// The row 0x0FF000 gives 0xF0 0x0F; swapped, the bytes would name 0xF00F00. The row 0xFFFF00 reads
// the same either way and tests the top page instead.
INSTANTIATE_TEST_SUITE_P(Pages, PageNumber,
                         ::testing::Values(PageCase{1, 0x0C0000, {0x00, 0x0C}}, PageCase{3, 0x0FF000, {0xF0, 0x0F}},
                                           PageCase{3, 0x0F0000, {0x00, 0x0F}}, PageCase{6, 0xFFFF00, {0xFF, 0xFF}},
                                           PageCase{2, 0xF80000, {0x00, 0xF8}}));

TEST(BootLoader, ReadOutsideTheFlashGivesFF) {
  DeviceSettings settings;
  settings.processorCode = 1;
  Bench bench(settings);
  bench.OpenBootLink();
  bench.PassIdCheck();
  // The page lies right below 0x0C0000. It is answered with a full 256 bytes and not with silence,
  // so the host's byte count still holds.
  EXPECT_EQ(bench.ReadPage(0x0BFF00), Bytes(256, 0xFF));
}

// --- reset ---------------------------------------------------------------------------------

TEST(BootLoader, ResetRestartsTheApplicationAndKeepsTheFlash) {
  Bench bench;
  bench.OpenBootLink();
  bench.PassIdCheck();
  bench.Program(0x0F0000, Bytes(256, 0x12));
  bench.WaitReady();
  bench.Exchange({0x7F}, 0);
  bench.WaitMs(100);
  EXPECT_EQ(bench.Device().Mode(), DeviceMode::Application);
  // The boot link ran at 115200, while the restarted application listens at its own 38400, so the
  // host has to go back before the probe.
  bench.SetBaud(38400);
  EXPECT_EQ(bench.Exchange(Text("A"), 200), Text("COMMAND: ready\r\n"));
  EXPECT_EQ(bench.Flash().At(0x0F0000), 0x12);
  // The boot loader starts afresh: synchronisation and ID check again.
  bench.EnterBootLoader();
  EXPECT_EQ(bench.Synchronise(19200), 3);
  EXPECT_TRUE(bench.ChangeSpeed(0xB3, 115200));
  // ID bits 00 show that the pass from before the reset is gone, although the programmed flash
  // stayed.
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x00}));
}

// --- speed mismatches ---------------------------------------------------------------------

TEST(SpeedMismatch, HostBytesAtAnotherSpeedAreGarbageToTheDevice) {
  Bench bench;
  bench.OpenBootLink();  // device at 115200
  bench.SetBaud(38400);
  EXPECT_TRUE(bench.Exchange({0x70}, 50).empty());
  bench.SetBaud(115200);
  // Back at the right speed, the status comes at once: the garbled byte did not leave the device
  // waiting for the rest of some command.
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x00}));
}

TEST(SpeedMismatch, DeviceBytesArriveGarbledWhenTheHostHasSwitched) {
  Bench bench;
  bench.OpenBootLink();
  bench.Purge();
  bench.Send({0x70});
  // At 115200 a byte of ten bits takes about 87 us, so 100 us is just past the command's arrival.
  bench.WaitUs(100);  // the command is in; the answer not yet
  bench.SetBaud(19200);
  bench.WaitMs(5);
  EXPECT_EQ(bench.Take(), (Bytes{Garble(0x80), Garble(0x00)}));
}

TEST(SpeedMismatch, SynchronisationIgnoresBytesAtOtherRatesAndCountsPerRate) {
  DeviceSettings settings;
  settings.startInBootLoader = true;
  Bench bench(settings);
  bench.SetBaud(115200);
  // Five zeros are more than the three needed, so the silence here is due to the rate and not to
  // the count.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(bench.Exchange({0x00}, 10).empty());
  bench.SetBaud(9600);
  EXPECT_TRUE(bench.Exchange({0xB0}, 10).empty());
  // Leaves a count of one at 9600. If it carried over, the second zero at 19200 would be the third
  // in all and would be answered; the checks below expect silence there and 0xB0 one byte later.
  EXPECT_TRUE(bench.Exchange({0x00}, 10).empty());
  bench.SetBaud(19200);  // a new rate starts the count again
  EXPECT_TRUE(bench.Exchange({0x00}, 10).empty());
  EXPECT_TRUE(bench.Exchange({0x00}, 10).empty());
  EXPECT_EQ(bench.Exchange({0x00}, 10), Bytes{0xB0});
}

// --- timing --------------------------------------------------------------------------------

TEST(Timing, ParameterBlockTakesItsWireTime) {
  Bench bench;  // 38400 baud: 260.4 us a byte
  bench.Purge();
  bench.Send(Text("*para:bin?\r"));
  // Read as the command starts on its way, so the measured span holds the 11 command bytes as well
  // as the 1024 bytes of the answer.
  const std::uint64_t sent = bench.NowUs();
  const std::uint64_t last = bench.ArrivalOf(1024, 1000);
  ASSERT_NE(last, 0u);
  const double ms = static_cast<double>(last - sent) / 1000.0;
  // 1035 bytes at 260.4 us make 269.5 ms, the least the line allows. The upper bound adds 3 ms for
  // the device's own delay.
  EXPECT_GT(ms, 11 * 0.2604 + 1024 * 0.2604);
  EXPECT_LT(ms, 11 * 0.2605 + 1024 * 0.2605 + 3.0);
}

TEST(Timing, ProgramKeepsTheDeviceBusyForItsPageTime) {
  DeviceSettings settings;
  settings.programPageUs = 50'000;
  settings.busySilent = false;
  Bench bench(settings);
  bench.OpenBootLink();
  bench.PassIdCheck();
  bench.Exchange({0x41, 0x00, 0x0F}, 10);
  // `Send` does not wait for an answer, so the loop below can catch the moment the first cell
  // turns from 0xFF to 0x00. The times asked at are counted from there, not from the start of the
  // transmission.
  bench.Send(Bytes(256, 0x00));
  while (bench.Flash().At(0x0F0000) != 0x00) bench.WaitUs(10);  // the page is in: the program starts
  bench.WaitMs(40);
  EXPECT_EQ(bench.Status()[0] & 0x80, 0);  // asked 40 ms in
  bench.WaitMs(10);
  EXPECT_EQ(bench.Status()[0] & 0x80, 0x80);  // asked 55 ms in
}

}  // namespace
}  // namespace devsim::testing

// --- the in-process device itself ------------------------------------------------------------

namespace devsim::testing {
namespace {

TEST(InProcess, InitialImageAndIdCodeComeFromTheSettings) {
  // The process id in the name keeps test processes running side by side from sharing a file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("devsim-image-" + std::to_string(getpid()) + ".bin")).string();
  {
    // The stream lives in its own block, so it is closed and its bytes are written out before the
    // device loads the image.
    std::ofstream out(path, std::ios::binary);
    out << "FIRMWARE";
  }
  DeviceSettings settings;
  settings.processorCode = 5;
  settings.flashImage = path;
  settings.idCode = std::array<std::uint8_t, 7>{1, 2, 3, 4, 5, 6, 7};
  Bench bench(settings);
  // The file can go already, because the image was loaded while the bench was being built.
  std::filesystem::remove(path);
  EXPECT_TRUE(bench.Device().Core().SetupError().empty());
  // The image lands at the start of this processor's flash. The ninth byte is still 0xFF, so
  // nothing beyond the eight bytes was written.
  EXPECT_EQ(bench.Flash().Read(0x0F0000, 9), (Bytes{'F', 'I', 'R', 'M', 'W', 'A', 'R', 'E', 0xFF}));
  bench.OpenBootLink();
  // The code from the settings is in the flash together with the image, and the check passes with
  // it.
  bench.IdCheck(0x0FFFDF, {1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(bench.Status(), (Bytes{0x80, 0x0C}));
}

TEST(InProcess, AnImageThatCannotBeLoadedLeavesTheFlashBlankAndSaysWhy) {
  DeviceSettings settings;
  settings.flashImage = "/nonexistent/devsim/firmware.mot";
  Bench bench(settings);
  // A failed load does not stop construction; the reason is kept as text for the caller to ask
  // for.
  EXPECT_NE(bench.Device().Core().SetupError().find("cannot open"), std::string::npos);
  EXPECT_EQ(bench.Flash().At(0x0FFFFF), 0xFF);
}

TEST(InProcess, ADeviceGoingAwayLeavesANewerOneOnTheLineAttached) {
  quillon::sim::VirtualPlatform platform;
  auto& line = platform.Lines().AddLine(2);
  // Held by pointer so that it can be destroyed while `newer`, attached to the same line after it,
  // lives on. If its destructor detached whatever device was there, the probe below would get no
  // answer.
  auto older = std::make_unique<InProcessDevice>(line);
  InProcessDevice newer(line);
  older.reset();
  const quillon::PortHandle port = platform.Lines().Open(2, 38400, quillon::PortSettings::Application);
  const std::uint8_t probe = 'A';
  platform.Lines().Write(port, &probe, 1);
  platform.Clock().AdvanceBy(50'000);
  // Sixteen bytes are one `COMMAND: ready` with its carriage return and line feed. None would mean
  // the newer device was detached, and 32 that both had answered.
  EXPECT_EQ(line.HostPending(), 16u);
}

TEST(InProcess, TimersOfADeviceThatIsGoneDoNothing) {
  quillon::sim::VirtualPlatform platform;
  auto& line = platform.Lines().AddLine(2);
  const quillon::PortHandle port = platform.Lines().Open(2, 38400, quillon::PortSettings::Application);
  {
    InProcessDevice device(line);
    const std::uint8_t probe = 'A';
    platform.Lines().Write(port, &probe, 1);
    // A byte at 38400 takes about 260 us, so after 500 us the device has the probe and has planned
    // its answer, but has not sent it.
    platform.Clock().AdvanceBy(500);  // the probe is in; its answer waits on a timer
  }
  // Moves the clock well past the time the answer was due. The timer outlives the device, so its
  // callback must notice that the device is gone and not touch it.
  platform.Clock().AdvanceBy(50'000);
  EXPECT_EQ(line.HostPending(), 0u);
}

}  // namespace
}  // namespace devsim::testing
