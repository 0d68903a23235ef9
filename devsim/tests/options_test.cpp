// The program's command line turned into device settings.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "options.h"

namespace devsim {
namespace {

// Each test feeds a list of arguments through ParseCommandLine and checks the fields of the
// result. Parse puts a program name in front as argv[0], fills the string vector completely and
// only then takes pointers into it, since growth would move the strings. Strings and pointers die
// on return, so the result must not refer to them. An accepted line holds options, which a test
// asserts before dereferencing; a refused one holds none and a nonzero exitCode.
CommandLine Parse(std::initializer_list<const char*> args) {
  std::vector<std::string> texts = {"vintrax-devsim"};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, DefaultsAreTheDeviceDefaults) {
  const CommandLine line = Parse({"/tmp/dev/com3"});
  ASSERT_TRUE(line.options);
  const ProgramOptions& o = *line.options;
  // Compared with a default-constructed DeviceSettings instead of literals: a changed default
  // needs no edit here, while a parser that brings its own default fails.
  const DeviceSettings d;
  EXPECT_EQ(o.linkPath, "/tmp/dev/com3");
  EXPECT_EQ(o.flashOut, "");
  EXPECT_EQ(o.tracePath, "");
  EXPECT_EQ(o.device.probeAnswer, d.probeAnswer);
  EXPECT_EQ(o.device.applicationAnswerDelayUs, d.applicationAnswerDelayUs);
  EXPECT_EQ(o.device.parameterStoreUs, d.parameterStoreUs);
  EXPECT_EQ(o.device.bootEntryDelayUs, d.bootEntryDelayUs);
  EXPECT_EQ(o.device.versionText, d.versionText);
  EXPECT_EQ(o.device.bootAnswerDelayUs, d.bootAnswerDelayUs);
  EXPECT_EQ(o.device.eraseBaseUs, d.eraseBaseUs);
  EXPECT_EQ(o.device.eraseUsPerKiB, d.eraseUsPerKiB);
  EXPECT_EQ(o.device.programPageUs, d.programPageUs);
  EXPECT_EQ(o.device.resetDelayUs, d.resetDelayUs);
  EXPECT_EQ(o.device.speedEchoLateUs, d.speedEchoLateUs);
  EXPECT_EQ(o.device.speedEchoWrongXor, d.speedEchoWrongXor);
  EXPECT_EQ(o.device.changeAnswerXor, d.changeAnswerXor);
  EXPECT_EQ(o.device.parameterBlock, d.parameterBlock);
  EXPECT_EQ(o.device.syncAnswers, d.syncAnswers);
  EXPECT_EQ(o.device.speedCommands, d.speedCommands);
  EXPECT_EQ(o.device.eraseBlockUs, d.eraseBlockUs);
  EXPECT_EQ(o.device.busySilent, d.busySilent);
  EXPECT_EQ(o.device.busyInput, d.busyInput);
  EXPECT_FALSE(o.device.idCode);
}

TEST(CommandLine, ChipBehavioursAndTheirOpposites) {
  // With the link path alone, the next two checks pin the defaults themselves, which the
  // comparison with DeviceSettings cannot do.
  const CommandLine chip = Parse({"l"});
  ASSERT_TRUE(chip.options);
  EXPECT_TRUE(chip.options->device.busySilent);
  EXPECT_EQ(chip.options->device.syncAnswers, SyncAnswers::Once);
  // Times are given in milliseconds and kept in microseconds: 5000 becomes 5'000'000 and 50
  // becomes 50'000.
  const CommandLine other = Parse({"l", "--no-busy-silent", "--sync-answers", "each", "--speed-commands", "rom",
                                   "--busy-input", "last-two", "--erase-block-ms", "5000", "--program-page-ms", "50"});
  ASSERT_TRUE(other.options);
  const DeviceSettings& s = other.options->device;
  EXPECT_FALSE(s.busySilent);
  EXPECT_EQ(s.syncAnswers, SyncAnswers::Each);
  EXPECT_EQ(s.speedCommands, SpeedCommands::Rom);
  EXPECT_EQ(s.busyInput, BusyInput::LastTwo);
  EXPECT_EQ(s.eraseBlockUs, 5'000'000u);
  EXPECT_EQ(s.programPageUs, 50'000u);
  // "last" is also the beginning of "last-two", so the two names must be told apart by their whole
  // text.
  const CommandLine last = Parse({"l", "--busy-input", "last"});
  ASSERT_TRUE(last.options);
  EXPECT_EQ(last.options->device.busyInput, BusyInput::LastByte);
  // Name and value are joined by "=" so that each case is a single argument: two unlisted choice
  // names and a negative time.
  for (const char* bad : {"--speed-commands=ours", "--busy-input=drop", "--erase-block-ms=-1"}) {
    const CommandLine refused = Parse({"l", bad});
    EXPECT_FALSE(refused.options) << bad;
    EXPECT_NE(refused.exitCode, 0) << bad;
  }
}

TEST(CommandLine, MillisecondsWithFractionsBecomeMicroseconds) {
  // The fraction must survive until after the multiplication by 1000: 0.05 cut to whole
  // milliseconds would give 0 instead of 50, and 2.8 would give 2000 instead of 2800.
  const CommandLine line = Parse({"l", "--boot-delay-ms", "0.05", "--latency-ms", "16", "--erase-per-kib-ms", "2.8"});
  ASSERT_TRUE(line.options);
  EXPECT_EQ(line.options->device.bootAnswerDelayUs, 50u);
  EXPECT_EQ(line.options->device.hostLatencyUs, 16'000u);
  EXPECT_EQ(line.options->device.eraseUsPerKiB, 2'800u);
}

TEST(CommandLine, ProbeAnswerEscapesAreDecoded) {
  // The compiler halves the backslashes first, so the parser receives 14 characters,
  // OK\x41\t\r\n\\, and must turn them into 7.
  const CommandLine line = Parse({"l", "--probe-answer", "OK\\x41\\t\\r\\n\\\\"});
  ASSERT_TRUE(line.options);
  EXPECT_EQ(line.options->device.probeAnswer, "OKA\t\r\n\\");
}

TEST(CommandLine, NumbersInHexAndChoicesByName) {
  // A repeated --short-read-page adds to the set instead of replacing the earlier page, and hex
  // and decimal may be mixed.
  const CommandLine line = Parse({"l", "--short-read-page", "0x0F12", "--short-read-page", "7", "--speed-echo", "wrong",
                                  "--speed-echo-stage", "both", "--speed-echo-xor", "0x80", "--sync-answers", "once",
                                  "--no-version", "--flash-format", "srec", "--drop-answer-byte", "0x10"});
  ASSERT_TRUE(line.options);
  const DeviceSettings& s = line.options->device;
  EXPECT_EQ(s.shortReadPages, (std::set<std::uint32_t>{7, 0x0F12}));
  EXPECT_EQ(s.speedEchoFault, EchoFault::Wrong);
  EXPECT_EQ(s.speedEchoStage, EchoStage::Both);
  EXPECT_EQ(s.speedEchoWrongXor, 0x80);
  EXPECT_EQ(s.syncAnswers, SyncAnswers::Once);
  EXPECT_EQ(s.versionText, "");
  EXPECT_EQ(s.flashImageFormat, ImageFormat::SRecord);
  EXPECT_EQ(s.dropAnswerByte, 16u);
}

TEST(CommandLine, IdCodeIsFourteenHexDigitsFirstByteFirst) {
  // Two digits make one byte in text order, so "01" is byte 0 and "FF" byte 6; both letter cases
  // count.
  const CommandLine good = Parse({"l", "--id-code", "0102030405a0FF"});
  ASSERT_TRUE(good.options);
  EXPECT_EQ(good.options->device.idCode, (std::array<std::uint8_t, 7>{1, 2, 3, 4, 5, 0xA0, 0xFF}));
  // The first has 16 digits. The others have the right length but end in "0x" or contain "0g",
  // pairs that a lenient number parser would read as 0.
  for (const char* bad : {"01020304050607FF", "0102030405060x", "01020304050g07"}) {
    const CommandLine line = Parse({"l", "--id-code", bad});
    EXPECT_FALSE(line.options) << bad;
    EXPECT_EQ(line.exitCode, 2) << bad;
  }
}

TEST(CommandLine, FlipBitMaskDefaultsToTheLowestBit) {
  // An address without ":mask" gets mask 1, and each address keeps its own mask.
  const CommandLine line = Parse({"l", "--flip-bit", "0xFFF000", "--flip-bit", "0xFFF001:0x80"});
  ASSERT_TRUE(line.options);
  EXPECT_EQ(line.options->device.flippedBits, (std::map<std::uint32_t, std::uint8_t>{{0xFFF000, 1}, {0xFFF001, 0x80}}));
  // A mask must lie in 1 to 0xFF: 0 would flip nothing, and 0x100 cut to eight bits would become
  // 0.
  for (const char* bad : {"0x10:0", "0x10:0x100", "x:1"}) {
    const CommandLine refused = Parse({"l", "--flip-bit", bad});
    EXPECT_FALSE(refused.options) << bad;
    EXPECT_EQ(refused.exitCode, 2) << bad;
  }
}

TEST(CommandLine, RefusedOptionEndsWithoutSettings) {
  // The value is a plain number, so being numeric is not enough for this option to be accepted.
  const CommandLine line = Parse({"l", "--processor", "9"});
  EXPECT_FALSE(line.options);
  EXPECT_NE(line.exitCode, 0);
}

}  // namespace
}  // namespace devsim
