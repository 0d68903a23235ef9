// The device application's channel on the virtual clock: the probe and its
// answer rules, the candidate rates, the fixed rate, the parameter block and
// the boot-loader entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quillon.h"
#include "application_channel.h"
#include "serial_port.h"
#include "support/library_state_fixture.h"
#include "scripted_peer.h"

namespace quillon::testing {
namespace {

using Kind = sim::LineEvent::Kind;

// Builds a block that passes the checksum. The data starts at the seed and rises by 7 modulo 256:
// seed 3 gives 3, 10, 17 and so on. As 7 is odd, the data runs through all 256 byte values, zero
// included. The sum is kept to 16 bits and stored low byte first in the last two bytes.
std::vector<std::uint8_t> ValidBlock(std::uint8_t seed) {
  std::vector<std::uint8_t> block(1024);
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < 1022; ++i) {
    block[i] = static_cast<std::uint8_t>(seed + i * 7);
    sum = static_cast<std::uint16_t>(sum + block[i]);
  }
  block[1022] = static_cast<std::uint8_t>(sum & 0xFF);
  block[1023] = static_cast<std::uint8_t>(sum >> 8);
  return block;
}

// Lists the rates at which the line was really opened, in order. A refused open leaves no entry in
// the log, so it does not show here, whereas OpenCalls() counts it.
std::vector<int> OpenBauds(const sim::VirtualLine& line) {
  std::vector<int> bauds;
  for (const auto& event : line.Log()) {
    if (event.kind == Kind::Open) bauds.push_back(event.baud);
  }
  return bauds;
}

class ApplicationChannel : public LibraryTest {
 protected:
  // Port 3 is the port under test. The platform belongs to the base class, so it exists before
  // this initializer runs and it owns the line.
  sim::VirtualLine& line_ = platform_.Lines().AddLine(3);
};

TEST(ParameterChecksum, SumOfTheFirst1022BytesLowByteFirst) {
  // 1022 bytes of 255 add up to 260610, which is 0xFA02 in 16 bits: low byte 0x02 at 1022, high
  // byte 0xFA at 1023. With the two swapped the check must fail. A block of zeros passes, since
  // its sum and its stored value are both 0.
  std::vector<std::uint8_t> block(1024, 0xFF);
  block[1022] = 0x02;
  block[1023] = 0xFA;
  EXPECT_TRUE(ParameterChecksumOk(block.data(), block.size()));
  block[1023] = 0x02;
  block[1022] = 0xFA;
  EXPECT_FALSE(ParameterChecksumOk(block.data(), block.size()));
  EXPECT_TRUE(ParameterChecksumOk(std::vector<std::uint8_t>(1024, 0).data(), 1024));
  EXPECT_TRUE(ParameterChecksumOk(ValidBlock(9).data(), 1024));
}

// --- the probe's answer ------------------------------------------------------

struct AnswerCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  std::string name;
  // A std::string, so that it can carry zero bytes. Empty means the device gets no answer rule and
  // stays silent.
  std::string answer;
  std::uint32_t delayMs;
  bool found;
};

class ProbeAnswers : public ApplicationChannel, public ::testing::WithParamInterface<AnswerCase> {};

// Probes one fixed rate, so there is one window. The result is preset to -1 so that a 0 after a
// failure proves the call wrote it. The rate becomes fixed only on success.
TEST_P(ProbeAnswers, FirstWordMustBeCommandColonWithinTheWindow) {
  const AnswerCase& c = GetParam();
  ScriptedPeer device(line_, 38400);
  if (!c.answer.empty()) device.Answer("A", c.answer, c.delayMs);
  int found = -1;
  const int result = VUZA_InitFix(&found, 3, 38400);
  if (c.found) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(found, 3);
    EXPECT_TRUE(line_.HostOpen());
    EXPECT_EQ(State().portOpen, 1);
    EXPECT_EQ(State().fixedBaud, 38400);
  } else {
    EXPECT_EQ(result, ERR_NOT_OPEN);
    EXPECT_EQ(found, 0);
    EXPECT_FALSE(line_.HostOpen());
    EXPECT_EQ(State().portOpen, 0);
    EXPECT_EQ(State().fixedBaud, 0);
    EXPECT_EQ(OpenBauds(line_), std::vector<int>{38400}) << "no other rate is tried";
  }
  // Checked for both outcomes: an early match does not shorten the window.
  EXPECT_EQ(platform_.NowMs(), 200u) << "the window lasts 200 ms, however early the answer";
  EXPECT_EQ(device.received, std::vector<std::uint8_t>{'A'});
}

// White space before the word is skipped, and after the colon only white space or the end of the
// text may follow. The text ends at a zero byte, so junk behind one is ignored, but a zero in
// front leaves nothing to match. Those two strings need explicit lengths, 13 and 9, or they would
// be cut at the zero. At 38400 baud a byte takes about 0.26 ms, so an answer of 8 bytes delayed by
// 190 ms is complete at about 192 ms, inside the 200 ms window.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeAnswers,
    ::testing::Values(AnswerCase{"WordThenMore", "COMMAND: ready\r\n", 2, true},
                      AnswerCase{"WordAlone", "COMMAND:", 2, true},
                      AnswerCase{"LeadingLineEnd", "\r\nCOMMAND:", 2, true},
                      AnswerCase{"LeadingWhiteSpace", " \t\v\fCOMMAND:\tok", 2, true},
                      AnswerCase{"TextEndsAtZeroByte", std::string("COMMAND:\0junk", 13), 2, true},
                      AnswerCase{"AnswerJustInsideTheWindow", "COMMAND:", 190, true},
                      AnswerCase{"LowerCase", "command: ready", 2, false},
                      AnswerCase{"CharacterAfterColon", "COMMAND:x", 2, false},
                      AnswerCase{"NoColon", "COMMAND ready", 2, false},
                      AnswerCase{"SomethingBefore", "XCOMMAND:", 2, false},
                      AnswerCase{"ZeroByteFirst", std::string("\0COMMAND:", 9), 2, false},
                      AnswerCase{"AnswerAfterTheWindow", "COMMAND:", 210, false},
                      AnswerCase{"NoAnswer", "", 0, false}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// --- rates and ports -----------------------------------------------------------

TEST_F(ApplicationChannel, CandidateRatesAreTriedInOrderAndTheAnsweringOneStays) {
  // Each round starts from a reset library and an empty log, otherwise the opens of earlier rounds
  // would be counted again.
  for (int deviceBaud : {38400, 115200, 921600}) {
    ResetLibraryState();
    line_.ClearLog();
    ScriptedPeer device(line_, deviceBaud);
    device.Answer("A", "COMMAND: ready\r\n");
    int found = -1;
    ASSERT_EQ(VUZA_Init(&found, 3), 0) << deviceBaud;
    EXPECT_EQ(found, 3);
    std::vector<int> expected;
    // The expected list ends with the answering rate itself: for a device at 115200 it is 38400,
    // 115200.
    for (int rate : kCandidateBauds) {
      expected.push_back(rate);
      if (rate == deviceBaud) break;
    }
    EXPECT_EQ(OpenBauds(line_), expected);
    EXPECT_EQ(line_.HostBaud(), deviceBaud);
    EXPECT_TRUE(line_.HostOpen());
    EXPECT_EQ(State().fixedBaud, 0) << "VUZA_Init never fixes the rate";
    ASSERT_EQ(VUZA_Close(), 0);
  }
}

// The answer is due about 250 ms after the probe at 38400, which falls into the second window, 200
// to 400 ms, when the port is open at 115200. It must not count there. Three windows of 200 ms
// make 600.
TEST_F(ApplicationChannel, AnAnswerAfterTheWindowIsDroppedWithThePortAndTheNextRateOpensAfresh) {
  ScriptedPeer device(line_, 38400);
  device.Answer("A", "COMMAND:", 250);
  int found = -1;
  EXPECT_EQ(VUZA_Init(&found, 3), ERR_NOT_OPEN);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(OpenBauds(line_), (std::vector<int>{38400, 115200, 921600}));
  EXPECT_EQ(platform_.NowMs(), 600u);
}

// Port number 0 asks for a scan from port 1 upwards. Ports without a line refuse to open and take
// no virtual time, so only ports 3, 5 and 7 add to the clock: 20 open calls, but 8 windows or 1600
// ms.
TEST_F(ApplicationChannel, ScanFindsTheFirstAnsweringPort) {
  platform_.Lines().AddLine(5);  // a port with nothing behind it
  sim::VirtualLine& seven = platform_.Lines().AddLine(7);
  ScriptedPeer device(seven, 115200);
  device.Answer("A", "COMMAND: ready\r\n");
  int found = -1;
  EXPECT_EQ(VUZA_Init(&found, 0), 0);
  EXPECT_EQ(found, 7);
  // Ports 1 to 6 at all three rates, then port 7 at 38400 and 115200.
  EXPECT_EQ(platform_.Lines().OpenCalls(), 6 * 3 + 2);
  // Only the ports that open cost windows: 3 and 5 (silent) three each, 7 two.
  EXPECT_EQ(platform_.NowMs(), 6 * 200u + 2 * 200u);
  EXPECT_TRUE(seven.HostOpen());
}

// The scan covers 256 ports, and the rate passed in does not narrow it: 768 open calls, not 256.
TEST_F(ApplicationChannel, ScanWithoutADeviceTriesEveryPortAtEveryRate) {
  int found = -1;
  EXPECT_EQ(VUZA_InitFix(&found, 0, 38400), ERR_NOT_OPEN);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(platform_.Lines().OpenCalls(), 256 * 3);
  EXPECT_EQ(State().fixedBaud, 0);
  EXPECT_EQ(State().portOpen, 0);
}

// The device runs at 921600 although 38400 was asked for. The scan still finds it, at the third
// candidate, and the requested rate is not stored.
TEST_F(ApplicationChannel, FixedRateScanUsesAllCandidatesAndFixesNothing) {
  sim::VirtualLine& two = platform_.Lines().AddLine(2);
  ScriptedPeer device(two, 921600);
  device.Answer("A", "COMMAND:");
  int found = -1;
  EXPECT_EQ(VUZA_InitFix(&found, 0, 38400), 0);
  EXPECT_EQ(found, 2);
  EXPECT_EQ(OpenBauds(two), (std::vector<int>{38400, 115200, 921600}));
  EXPECT_EQ(State().fixedBaud, 0);
}

// The rate 57600 is not among the candidates, so a single open at that rate shows that the call
// did not fall back to them. The log is checked before the later calls add their own opens.
TEST_F(ApplicationChannel, FixedRateTriesOnlyThatRate) {
  ScriptedPeer device(line_, 38400);
  device.Answer("A", "COMMAND:");
  int found = -1;
  EXPECT_EQ(VUZA_InitFix(&found, 3, 57600), ERR_NOT_OPEN);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(OpenBauds(line_), std::vector<int>{57600});
  EXPECT_EQ(State().fixedBaud, 0);

  EXPECT_EQ(VUZA_InitFix(&found, 3, 0), 0) << "baud 0 probes the candidates";
  EXPECT_EQ(State().fixedBaud, 0);
  ASSERT_EQ(VUZA_Close(), 0);

  // The same port and device as before, but now with the rate named: only this form stores it.
  EXPECT_EQ(VUZA_InitFix(&found, 3, 38400), 0);
  EXPECT_EQ(found, 3);
  EXPECT_EQ(State().fixedBaud, 38400);
}

// Port 9 is opened directly through the serial layer, without a probe, to stand for a port left
// open earlier.
TEST_F(ApplicationChannel, APortStillOpenIsClosedBeforeTheProbe) {
  sim::VirtualLine& other = platform_.Lines().AddLine(9);
  ASSERT_TRUE(SerialOpen(9, 38400, PortSettings::Application));
  ScriptedPeer device(line_, 38400);
  device.Answer("A", "COMMAND:");
  int found = -1;
  EXPECT_EQ(VUZA_Init(&found, 3), 0);
  EXPECT_FALSE(other.HostOpen());
  // The old handle must not be used again once its port is closed.
  EXPECT_EQ(platform_.Lines().CallsOnClosedHandles(), 0);
}

// --- parameter block -----------------------------------------------------------

class ParameterBlock : public ApplicationChannel {
 protected:
  // Opens the port with a real probe, then wipes the probe's answer rule, log entries and received
  // bytes, so that each test sees only its own traffic. The start time is taken after the probe,
  // which leaves its 200 ms window out of Elapsed().
  void SetUp() override {
    ApplicationChannel::SetUp();
    device_.Answer("A", "COMMAND: ready\r\n");
    int found = 0;
    ASSERT_EQ(VUZA_InitFix(&found, 3, 38400), 0);
    device_.ClearAnswers();
    line_.ClearLog();
    device_.received.clear();
    start_ = platform_.NowMs();
  }
  std::uint32_t Elapsed() { return platform_.NowMs() - start_; }
  // Milliseconds a write call of n bytes at 38400 baud takes: until all but
  // the UART's FIFO are on the wire.
  static std::uint32_t WriteMs(std::size_t n) {
    // Mirrors the completion time that HostWrite computes for an idle transmitter, cut to whole
    // milliseconds. The subtraction is unsigned, so n must not be below kUartFifoBytes.
    return static_cast<std::uint32_t>((n - sim::kUartFifoBytes) * sim::ByteTimeUs(38400) / 1000);
  }

  ScriptedPeer device_{line_, 38400};
  std::uint32_t start_ = 0;
};

// Command, 5 ms delay and block together take about 275 ms at 38400 baud, yet the call lasts the
// full 500 ms.
TEST_F(ParameterBlock, ReadDeliversTheBlockAfterTheWindow) {
  const std::vector<std::uint8_t> block = ValidBlock(3);
  device_.Answer("*para:bin?\r", block, 5);
  std::vector<std::uint8_t> out(1024, 0xEE);
  EXPECT_EQ(VUZA_ReadPara(out.data()), 0);
  EXPECT_EQ(out, block);
  EXPECT_EQ(Elapsed(), 500u);
  const std::string sent(device_.received.begin(), device_.received.end());
  EXPECT_EQ(sent, "*para:bin?\r");
  ASSERT_FALSE(line_.Log().empty());
  // SetUp emptied the log, so its first entry comes from this call.
  EXPECT_EQ(line_.Log().front().kind, Kind::Purge) << "the command is preceded by a purge";
}

struct BadReadCase {
  std::string name;
  std::vector<std::uint8_t> answer;
  int expected;
};

class ParameterReadFailures : public ParameterBlock, public ::testing::WithParamInterface<BadReadCase> {};

// The caller's buffer is filled with 0xEE first. Finding that pattern whole afterwards shows that
// no part of a short or damaged answer was copied out.
TEST_P(ParameterReadFailures, LeaveTheCallersBlockUntouched) {
  device_.Answer("*para:bin?\r", GetParam().answer);
  std::vector<std::uint8_t> out(1024, 0xEE);
  EXPECT_EQ(VUZA_ReadPara(out.data()), GetParam().expected);
  EXPECT_EQ(out, std::vector<std::uint8_t>(1024, 0xEE));
  EXPECT_TRUE(line_.HostOpen()) << "the port stays open";
}

// Works on its own copy. The result has 1023 bytes and lacks the checksum's high byte.
std::vector<std::uint8_t> Shortened(std::vector<std::uint8_t> block) {
  block.pop_back();
  return block;
}

std::vector<std::uint8_t> Corrupted(std::vector<std::uint8_t> block) {
  // Flipping the lowest bit changes the sum by exactly 1 while the stored checksum stays, so the
  // block cannot pass.
  block[100] ^= 0x01;
  return block;
}

// A wrong length gives ERR_COMM, and only a block of full length gets as far as ERR_CHECKSUM.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterReadFailures,
    ::testing::Values(
        BadReadCase{"ShortBy1", Shortened(ValidBlock(1)), ERR_COMM},
        BadReadCase{"NoAnswer", {}, ERR_COMM}, BadReadCase{"BadChecksum", Corrupted(ValidBlock(1)), ERR_CHECKSUM}),
    [](const ::testing::TestParamInfo<BadReadCase>& info) { return info.param.name; });

TEST_F(ParameterBlock, ReadChecksTheFirst1024OfASurplus) {
  std::vector<std::uint8_t> answer = ValidBlock(5);
  // The device now sends 1030 bytes. The block's checksum sits at 1022 and 1023, so the check must
  // not take the last two bytes received.
  answer.insert(answer.end(), {1, 2, 3, 4, 5, 6});
  device_.Answer("*para:bin?\r", answer);
  std::vector<std::uint8_t> out(1024);
  EXPECT_EQ(VUZA_ReadPara(out.data()), 0);
  EXPECT_EQ(out, ValidBlock(5));
  EXPECT_EQ(SerialPending(1024), 6u) << "the surplus stays for the next purge";
}

// The answer rule is keyed on command and block together, 1035 bytes. The block contains zero
// bytes, so the key is built from iterators, which keep its full length.
TEST_F(ParameterBlock, WriteSendsCommandAndBlockAndWaitsTheWholeWindow) {
  const std::vector<std::uint8_t> block = ValidBlock(8);
  // The acknowledgement comes 10 ms after the block's last byte.
  device_.Answer("*para:bin \r" + std::string(block.begin(), block.end()), std::vector<std::uint8_t>{0x06}, 10);
  EXPECT_EQ(VUZA_WritePara(block.data()), 0);
  EXPECT_EQ(Elapsed(), WriteMs(11 + 1024) + 2000) << "the window starts when the write call returns";
  std::vector<std::uint8_t> expected{'*', 'p', 'a', 'r', 'a', ':', 'b', 'i', 'n', ' ', '\r'};
  expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_EQ(device_.received, expected);
}

TEST_F(ParameterBlock, WriteFailures) {
  const std::vector<std::uint8_t> block = ValidBlock(8);

  // A block whose checksum is wrong is refused before anything happens.
  const std::vector<std::uint8_t> bad = Corrupted(block);
  EXPECT_EQ(VUZA_WritePara(bad.data()), ERR_CHECKSUM);
  EXPECT_TRUE(line_.Log().empty()) << "nothing sent and no purge";
  EXPECT_EQ(Elapsed(), 0u);

  // No answer at all within the window.
  EXPECT_EQ(VUZA_WritePara(block.data()), ERR_WRITE);
  // Counting from SetUp is right here only because the refused call before took no time.
  EXPECT_EQ(Elapsed(), WriteMs(11 + 1024) + 2000);

  // An answer other than the acknowledgement.
  device_.Answer("*para:bin \r" + std::string(block.begin(), block.end()), std::vector<std::uint8_t>{0x15}, 10);
  EXPECT_EQ(VUZA_WritePara(block.data()), ERR_COMM);
  EXPECT_TRUE(line_.HostOpen());
}

// What came back for a block, and when: before the block had gone out (as an
// answer to the command in front of it), after it, and later in the window.
struct WriteAnswerCase {
  std::string name;
  // Sent once the command line is complete, while the block is still going out.
  std::vector<std::uint8_t> beforeTheBlock;
  std::vector<std::uint8_t> afterTheBlock;
  std::uint32_t afterDelayMs;
  std::vector<std::uint8_t> laterInTheWindow;  // 1500 ms after the call began
  int expected;
};

// Googletest finds this overload through the type's namespace and prints the case name instead of
// the object's raw bytes.
void PrintTo(const WriteAnswerCase& c, std::ostream* os) { *os << c.name; }

class ParameterWriteAnswers : public ParameterBlock, public ::testing::WithParamInterface<WriteAnswerCase> {};

// Sets up to three answers around one write. Whatever comes back, the call must send everything,
// wait out its window and empty the input queue; only the result differs.
TEST_P(ParameterWriteAnswers, OnlyOneLoneAcknowledgementAfterTheBlockCountsAsWritten) {
  const WriteAnswerCase& c = GetParam();
  const std::vector<std::uint8_t> block = ValidBlock(4);
  if (!c.beforeTheBlock.empty()) device_.Answer("*para:bin \r", c.beforeTheBlock);
  if (!c.afterTheBlock.empty()) {
    // The block alone completes this command, once the one in front of it
    // was answered by the rule above.
    device_.Answer(c.beforeTheBlock.empty() ? "*para:bin \r" + std::string(block.begin(), block.end())
                                            : std::string(block.begin(), block.end()),
                   c.afterTheBlock, c.afterDelayMs);
  }
  if (!c.laterInTheWindow.empty()) {
    // Runs on the virtual clock from inside the write call below. The call begins its window after
    // less than 270 ms and keeps it open for 2000 ms, so 1500 ms falls within it.
    platform_.Clock().ScheduleIn(1500'000, [&] { device_.Send(c.laterInTheWindow); });
  }
  EXPECT_EQ(VUZA_WritePara(block.data()), c.expected);
  EXPECT_EQ(Elapsed(), WriteMs(11 + 1024) + 2000) << "the window runs its full time";
  ASSERT_EQ(device_.received.size(), 11u + 1024u) << "command and block went out whole";
  // The first 11 received bytes are the command, so the block begins at offset 11.
  EXPECT_TRUE(std::equal(block.begin(), block.end(), device_.received.begin() + 11));
  EXPECT_EQ(SerialPending(1024), 0u) << "what came was taken, not left for the next command";
  EXPECT_TRUE(line_.HostOpen());
}

// Silence gives ERR_WRITE. A 0x15 gives ERR_COMM wherever it comes, before the block or next to a
// 0x06. Anything else but a single 0x06 after the block gives ERR_NO_ANSWER. The block is out at
// about 270 ms, so a delay of 1700 ms ends near 1970, within the window, while 2100 ms ends near
// 2370, after it has closed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterWriteAnswers,
    ::testing::Values(WriteAnswerCase{"ExactlyOneAcknowledgement", {}, {0x06}, 10, {}, 0},
                      WriteAnswerCase{"AcknowledgementAtOnce", {}, {0x06}, 0, {}, 0},
                      WriteAnswerCase{"AcknowledgementLateInTheWindow", {}, {0x06}, 1700, {}, 0},
                      WriteAnswerCase{"Nothing", {}, {}, 0, {}, ERR_WRITE},
                      WriteAnswerCase{"AcknowledgementAfterTheWindow", {}, {0x06}, 2100, {}, ERR_WRITE},
                      WriteAnswerCase{"Refusal", {}, {0x15}, 10, {}, ERR_COMM},
                      WriteAnswerCase{"AcknowledgementThenRefusal", {}, {0x06, 0x15}, 10, {}, ERR_COMM},
                      WriteAnswerCase{"AcknowledgementThenRefusalLater", {}, {0x06}, 10, {0x15}, ERR_COMM},
                      WriteAnswerCase{"RefusalThenAcknowledgement", {}, {0x15, 0x06}, 10, {}, ERR_COMM},
                      WriteAnswerCase{"RefusalBeforeTheBlock", {0x15}, {}, 0, {}, ERR_COMM},
                      WriteAnswerCase{"AcknowledgementBeforeTheBlock", {0x06}, {}, 0, {}, ERR_NO_ANSWER},
                      WriteAnswerCase{"AcknowledgementBeforeAndAfterTheBlock", {0x06}, {0x06}, 10, {}, ERR_NO_ANSWER},
                      WriteAnswerCase{"TwoAcknowledgements", {}, {0x06, 0x06}, 10, {}, ERR_NO_ANSWER},
                      WriteAnswerCase{"AcknowledgementThenAnotherByteLater", {}, {0x06}, 10, {0x41}, ERR_NO_ANSWER},
                      WriteAnswerCase{"AnotherByte", {}, {0x41}, 10, {}, ERR_NO_ANSWER}),
    [](const ::testing::TestParamInfo<WriteAnswerCase>& info) { return info.param.name; });

// The write call returns while the port still holds the block's last bytes;
// an answer that comes before they have gone out answers something else.
TEST_F(ParameterBlock, AnAnswerWhileTheBlockIsStillOnTheWireIsNoAnswerToIt) {
  const std::vector<std::uint8_t> block = ValidBlock(6);
  // The rule completes 8 bytes before the block's end, about 2.1 ms of wire time. The answer needs
  // only one byte time, about 0.26 ms, so it arrives with roughly seven bytes still to go.
  device_.Answer("*para:bin \r" + std::string(block.begin(), block.end() - 8), std::vector<std::uint8_t>{0x06}, 0);
  EXPECT_EQ(VUZA_WritePara(block.data()), ERR_NO_ANSWER);
  EXPECT_EQ(device_.received.size(), 11u + 1024u);
}

// --- boot-loader entry ---------------------------------------------------------

struct JumpCase {
  std::string name;
  std::vector<std::uint8_t> answer;
  std::uint32_t delayMs;
  int expected;
};

class BootEntry : public ParameterBlock, public ::testing::WithParamInterface<JumpCase> {};

// The window starts when the write of the 20-byte command returns, and the time is the same for
// each outcome. The port is left open even after a successful jump.
TEST_P(BootEntry, OneLookAfter100Ms) {
  const JumpCase& c = GetParam();
  if (!c.answer.empty()) device_.Answer("*conf:boot kivoboot\r", c.answer, c.delayMs);
  EXPECT_EQ(KVBOOT_Jump(), c.expected);
  EXPECT_EQ(Elapsed(), WriteMs(20) + 100);
  EXPECT_TRUE(line_.HostOpen()) << "the caller closes the port";
  EXPECT_EQ(std::string(device_.received.begin(), device_.received.end()), "*conf:boot kivoboot\r");
}

// A delay of 100 ms is already too late: it counts from the command's last byte, which goes out
// after the write call has returned, and the answer needs its own byte time as well. Silence and a
// wrong byte give the same error here, unlike in the parameter write.
INSTANTIATE_TEST_SUITE_P(Cases, BootEntry,
                         ::testing::Values(JumpCase{"Acknowledged", {0x06}, 20, 0},
                                           JumpCase{"AcknowledgedLate", {0x06}, 100, ERR_NO_ANSWER},
                                           JumpCase{"WrongByte", {0x15}, 20, ERR_NO_ANSWER},
                                           JumpCase{"NoAnswer", {}, 0, ERR_NO_ANSWER}),
                         [](const ::testing::TestParamInfo<JumpCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quillon::testing
