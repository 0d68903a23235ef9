// The trace of the serial line (QUILLON_TRACE) against the simulated device
// on the virtual clock: a whole pass traced to a file shows every byte the
// line saw, in order, with its time, speed and export, and every open,
// close, speed change and purge; the ID code never appears; a trace file
// that cannot be written changes nothing about the pass.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Quillon.h"
#include "support/device_fixture.h"
#include "support/firmware_text.h"
#include "support/temp_path.h"

namespace quillon::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = sim::LineEvent::Kind;

// The simulated device is given these bytes and the library the text setting below, so the two
// must spell the same code or KVBOOT_IDcheck fails. The seven values all differ, which lets a test
// count each one by itself.
constexpr std::array<std::uint8_t, 7> kIdCode = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x17};
constexpr char kIdCodeSetting[] = "A1B2C3D4E5F617";

// One event of the trace as read back from its file.
struct TracedEvent {
  // Counted from the first open in the trace file; for a read it is the time the read ended, as
  // ExpectedTrace has it.
  std::uint32_t ms = 0;
  std::string direction;
  // 0 when the speed column is blank.
  int baud = 0;
  std::string text;  // the bytes ("41 00 0F", continuation lines joined) or what happened
  std::string note;  // the export, and any remark after ": "
  // Cuts the note at its first colon: "KVBOOT_Vers: short read, ..." gives "KVBOOT_Vers". Without
  // a colon find returns npos and the whole note is the export.
  std::string Call() const { return note.substr(0, note.find(':')); }
};

// Strips spaces only. Text of nothing but spaces has to return early, since substr at npos would
// throw.
std::string Trim(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// The columns: time (11) " ms  ", direction (9), "  ", speed (6), "  ",
// then the bytes or the event, two spaces at least, and the note.
constexpr std::size_t kTextColumn = 35;

// Turns the file back into events by column position, joining further lines of bytes to the event
// they belong to. Layout faults are reported with EXPECT, because ASSERT cannot be used in a
// function that returns a value. A file that cannot be opened gives an empty list, so callers
// check the size before they index.
std::vector<TracedEvent> ReadTrace(const std::string& path, std::vector<std::string>* rawLines = nullptr) {
  std::ifstream in(path, std::ios::binary);
  std::vector<TracedEvent> events;
  std::string line;
  while (std::getline(in, line)) {
    if (rawLines != nullptr) rawLines->push_back(line);
    EXPECT_GT(line.size(), kTextColumn) << "a line of the trace without bytes or event: [" << line << "]";
    // The check above does not stop the loop, and substr would throw on a line shorter than the
    // column it starts at.
    if (line.size() <= kTextColumn) continue;
    const std::string rest = line.substr(kTextColumn);
    // Bytes and event texts hold single spaces only, so the first double space ends them: in "41
    // 00 0F  KVBOOT_Program" the gap is at 8, the text is "41 00 0F" and the rest is the note.
    const std::size_t gap = rest.find("  ");
    const std::string text = rest.substr(0, gap);
    // An event has at least its time in the first 35 columns; a line that is blank there can only
    // continue the one before.
    if (Trim(line.substr(0, kTextColumn)).empty()) {
      // A further line of bytes of the event before.
      EXPECT_FALSE(events.empty());
      EXPECT_EQ(gap, std::string::npos) << "a further line of bytes carries no note: [" << line << "]";
      if (!events.empty()) events.back().text += " " + text;
      continue;
    }
    // The separators prove the columns before they are cut: 11 for the time plus 5 gives 16, plus
    // 9 for the direction gives 25, plus 2 gives 27, plus 6 for the speed gives 33, plus 2 gives
    // kTextColumn.
    EXPECT_EQ(line.substr(11, 5), " ms  ") << line;
    EXPECT_EQ(line.substr(25, 2), "  ") << line;
    EXPECT_EQ(line.substr(33, 2), "  ") << line;
    TracedEvent event;
    // stoul skips the padding in front of the number, and throws if the column holds no digits.
    event.ms = static_cast<std::uint32_t>(std::stoul(line.substr(0, 11)));
    event.direction = Trim(line.substr(16, 9));
    const std::string baud = Trim(line.substr(27, 6));
    event.baud = baud.empty() ? 0 : std::stoi(baud);
    event.text = text;
    event.note = gap == std::string::npos ? std::string() : Trim(rest.substr(gap));
    events.push_back(event);
  }
  return events;
}

// Writes bytes as the trace does, so {0x41, 0x00} becomes "41 00". No bytes at all become
// "(nothing)", the text of a read that brought none.
std::string HexText(const Bytes& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) text += (text.empty() ? "" : " ") + Hex2(byte);
  return text.empty() ? "(nothing)" : text;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An export's result and the line events it caused (indexes into the line's log).
struct CallRecord {
  std::string name;
  int result;
  // The range is half open: firstEvent belongs to the call, endEvent is the first event after it,
  // and equal values mean that the call left the line alone.
  std::size_t firstEvent;
  std::size_t endEvent;
};

// Gives each test a firmware file, the matching ID code and a trace that is off until the test
// sets its path. WholePass produces the line events, ExpectedTrace turns the line's own log into
// what the trace must say, and ReadTrace supplies what it does say.
class LineTrace : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // A value inherited from the environment would otherwise trace into a file the test knows
    // nothing of.
    unsetenv("QUILLON_TRACE");
    setenv("QUILLON_ID_CODE", kIdCodeSetting, 1);
    firmware_ = UniqueTempPath("quillon_trace") + ".mot";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // KVBOOT_ReadFile opens it. The three records lie in three different 256-byte pages, 0x0F00,
    // 0x0F01 and 0x0FFE, which gives the three page writes counted later.
    std::ofstream(firmware_, std::ios::binary)
        << kS0 << S2(0x0F0000, Bytes(32, 0x11)) << S2(0x0F0120, Bytes(32, 0x22)) << S2(0x0FFE00, Bytes(16, 0x33))
        << kS8;
  }
  void TearDown() override {
    // The environment belongs to the process, so a path left set would carry over into the next
    // test.
    unsetenv("QUILLON_TRACE");
    DeviceTest::TearDown();
  }

  // The processor code must agree with the 3 that WholePass hands to KVBOOT_Init, and the ID code
  // with the setting made in SetUp.
  devsim::InProcessDevice& MakePassDevice() {
    devsim::DeviceSettings settings;
    settings.processorCode = 3;
    settings.idCode = kIdCode;
    return MakeDevice(settings);
  }

  // The pass as the programs run it, from the device's application to the
  // reset; each export's result with the line events it caused.
  std::vector<CallRecord> WholePass() {
    // The results are recorded and not checked here, so that a caller can either demand success or
    // compare two passes.
    std::vector<CallRecord> calls;
    // The log's size before and after the call marks off its events. This holds only while nobody
    // clears the log during a pass.
    const auto call = [&](const char* name, const std::function<int()>& body) {
      const std::size_t before = line_.Log().size();
      const int result = body();
      calls.push_back({name, result, before, line_.Log().size()});
    };
    int found = 0;
    char version[16] = {};
    // The order matters: VUZA_Close gives up the port before KVBOOT_Init opens it, and the ID
    // check and the file must come before the erase. The ID code test also relies on
    // KVBOOT_IDcheck being the sixth call, index 5.
    call("VUZA_Init", [&] { return VUZA_Init(&found, kDevicePort); });
    call("KVBOOT_Jump", [] { return KVBOOT_Jump(); });
    call("VUZA_Close", [] { return VUZA_Close(); });
    call("KVBOOT_Init", [] { return KVBOOT_Init(kDevicePort, 0, 3); });
    call("KVBOOT_Vers", [&] { return KVBOOT_Vers(version); });
    call("KVBOOT_IDcheck", [] { return KVBOOT_IDcheck(); });
    call("KVBOOT_ReadFile", [&] { return KVBOOT_ReadFile(firmware_.c_str(), 0); });
    call("KVBOOT_Erase", [] { return KVBOOT_Erase(); });
    call("KVBOOT_Program", [] { return KVBOOT_Program(); });
    call("KVBOOT_Verify", [] { return KVBOOT_Verify(); });
    call("KVBOOT_Reset", [] { return KVBOOT_Reset(); });
    return calls;
  }

  // The trace the line's own record calls for, the ID code as "**".
  std::vector<TracedEvent> ExpectedTrace(const std::vector<CallRecord>& calls) const {
    // The expectation comes from the simulated line and not from the library, so a byte the trace
    // lost or invented shows up as a difference.
    const std::vector<sim::LineEvent>& log = line_.Log();
    std::vector<TracedEvent> expected;
    std::uint32_t originMs = 0;
    bool started = false;
    for (const CallRecord& call : calls) {
      for (std::size_t i = call.firstEvent; i < call.endEvent; ++i) {
        const sim::LineEvent& event = log[i];
        if (!started) {
          // Both times are cut to whole milliseconds before they are subtracted, which can differ
          // from cutting the difference: an origin at 1500.9 ms and an event at 1502.1 ms give
          // 1502 - 1500 = 2, though only 1.2 ms passed.
          originMs = static_cast<std::uint32_t>(event.atUs / 1000);
          started = true;
        }
        TracedEvent traced;
        traced.ms = static_cast<std::uint32_t>(event.atUs / 1000) - originMs;
        traced.baud = event.baud;
        traced.direction = "host";
        traced.note = call.name;
        switch (event.kind) {
          case Kind::Open:
            // In this pass the boot settings are used by KVBOOT_Init alone; the other open is the
            // application probe's.
            traced.text = "open port 3, " + std::string(call.name == "KVBOOT_Init" ? "boot" : "application") +
                          " settings: 8N1, writes " +
                          (call.name == "KVBOOT_Init" ? "time out after 100 ms" : "without time-out");
            break;
          case Kind::Close:
            // KVBOOT_Reset has just sent its command, which dropping the queues could cut off;
            // VUZA_Close has nothing left to send.
            traced.text = call.name == "KVBOOT_Reset" ? "close, bytes still going out sent first"
                                                      : "close, queues dropped";
            break;
          case Kind::Baud: traced.text = "speed " + std::to_string(event.baud); break;
          case Kind::Purge: traced.text = event.failed ? "purge failed" : "purge"; break;
          case Kind::HostWrite: {
            traced.direction = "host->dev";
            traced.text = HexText(event.bytes);
            // The size picks out the write that carries the code, one leading byte and seven code
            // bytes. Other writes of the same export, such as a status command, are expected in
            // full.
            if (call.name == "KVBOOT_IDcheck" && event.bytes.size() == 8) {
              traced.text = Hex2(event.bytes[0]) + " ** ** ** ** ** ** **";
            }
            break;
          }
          case Kind::HostRead:
            traced.direction = "dev->host";
            // A read is traced once its outcome is known, so its time is the end of the read and
            // not the start.
            traced.ms = static_cast<std::uint32_t>(event.doneUs / 1000) - originMs;
            traced.text = HexText(event.bytes);
            break;
          // This continues the for loop, not the switch, and so skips the push_back below: the
          // host learns of these bytes only through its reads.
          case Kind::PeerSend: continue;  // the device's side of the line
        }
        expected.push_back(traced);
      }
    }
    return expected;
  }

  std::string firmware_;
};

TEST_F(LineTrace, AWholePassShowsEveryByteEventTimeSpeedAndExportAsTheLineSawThem) {
  const std::string path = UniqueTempPath("quillon_trace") + ".txt";
  // Old contents put there on purpose, to show that the first open replaces the file instead of
  // adding to it.
  std::ofstream(path) << "a trace of an earlier process\n";
  setenv("QUILLON_TRACE", path.c_str(), 1);
  MakePassDevice();
  const std::vector<CallRecord> calls = WholePass();
  for (const CallRecord& call : calls) ASSERT_EQ(call.result, 0) << call.name;

  std::vector<std::string> lines;
  const std::vector<TracedEvent> traced = ReadTrace(path, &lines);
  const std::vector<TracedEvent> expected = ExpectedTrace(calls);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().find("earlier"), std::string::npos) << "the first open starts the file afresh";
  // Must be fatal, since the loop below indexes both lists by the same i.
  ASSERT_EQ(traced.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i) + ": " + expected[i].direction + " " + expected[i].text);
    EXPECT_EQ(traced[i].ms, expected[i].ms);
    EXPECT_EQ(traced[i].direction, expected[i].direction);
    EXPECT_EQ(traced[i].baud, expected[i].baud);
    EXPECT_EQ(traced[i].text, expected[i].text);
    // Only the export is compared; a remark behind the colon is left to the test of short reads
    // and failures.
    EXPECT_EQ(traced[i].Call(), expected[i].note);
  }

  // What the pass is made of, seen in the trace alone.
  const auto count = [&](const std::string& direction, const std::string& textStart, const std::string& call) {
    std::size_t n = 0;
    for (const TracedEvent& event : traced) {
      // rfind with position 0 tests for a prefix without searching the rest of the text.
      if (event.direction == direction && event.text.rfind(textStart, 0) == 0 && event.Call() == call) ++n;
    }
    return n;
  };
  EXPECT_EQ(count("host", "open port 3", "VUZA_Init"), 1u) << "the application answers the probe at 38400";
  EXPECT_EQ(count("host", "open port 3", "KVBOOT_Init"), 1u);
  EXPECT_EQ(count("host", "speed 19200", "KVBOOT_Init"), 1u);
  EXPECT_EQ(count("host->dev", "B0", "KVBOOT_Init"), 1u) << "the first synchronisation byte";
  // The space after 41 asks for a write that goes on after its first byte.
  EXPECT_EQ(count("host->dev", "41 ", "KVBOOT_Program"), 3u) << "three pages with data";
  EXPECT_EQ(count("host->dev", "7F", "KVBOOT_Reset"), 1u);
  EXPECT_EQ(count("host", "close", "KVBOOT_Reset"), 1u);
  EXPECT_EQ(traced.back().text, "close, bytes still going out sent first");
}

TEST_F(LineTrace, TheIdCodeNeverAppearsAndEveryOtherByteDoes) {
  const std::string path = UniqueTempPath("quillon_trace") + ".txt";
  setenv("QUILLON_TRACE", path.c_str(), 1);
  MakePassDevice();
  const std::vector<CallRecord> calls = WholePass();
  // Guards the fixed index against a change in WholePass.
  ASSERT_EQ(calls[5].name, "KVBOOT_IDcheck");
  ASSERT_EQ(calls[5].result, 0) << "the device took the code";
  const std::string text = ReadWhole(path);
  // Also keeps the checks below from passing on an empty or absent file, in which no code could be
  // found either.
  EXPECT_NE(text.find("07 ** ** ** ** ** ** **"), std::string::npos);
  // The code as the trace would space it, as the setting spells it, and in lower case.
  for (const char* code : {"A1 B2 C3 D4 E5 F6 17", "A1B2C3D4E5F617", "a1 b2 c3 d4 e5 f6 17"}) {
    EXPECT_EQ(text.find(code), std::string::npos) << code;
  }

  // Each code byte appears in the trace exactly as often as the line carried
  // it outside the code.
  Bytes lineBytes;
  for (const CallRecord& call : calls) {
    for (std::size_t i = call.firstEvent; i < call.endEvent; ++i) {
      const sim::LineEvent& event = line_.Log()[i];
      // Only what the host wrote or read is traced as bytes; the peer's sends would count the
      // device's answers twice.
      if (event.kind != Kind::HostWrite && event.kind != Kind::HostRead) continue;
      const bool code = call.name == "KVBOOT_IDcheck" && event.bytes.size() == 8;
      lineBytes.insert(lineBytes.end(), event.bytes.begin() + (code ? 1 : 0), code ? event.bytes.begin() + 1 : event.bytes.end());
    }
  }
  std::vector<std::string> tracedBytes;
  for (const TracedEvent& event : ReadTrace(path)) {
    // These lines describe events in words, and a number in them is no byte of the line.
    if (event.direction == "host") continue;
    std::istringstream words(event.text);
    for (std::string word; words >> word;) tracedBytes.push_back(word);
  }
  // A plain search for the whole code would miss a trace that leaks single bytes or masks too
  // much. Comparing the counts value by value catches both.
  for (const std::uint8_t byte : kIdCode) {
    EXPECT_EQ(std::count(tracedBytes.begin(), tracedBytes.end(), Hex2(byte)),
              std::count(lineBytes.begin(), lineBytes.end(), byte))
        << Hex2(byte);
  }
  // One code write with seven masked bytes; more would mean that something else was hidden as
  // well.
  EXPECT_EQ(std::count(tracedBytes.begin(), tracedBytes.end(), "**"), 7);
}

TEST_F(LineTrace, LaterPortsOfTheProcessAddToTheFileAndAnotherPathStartsAfresh) {
  const std::string first = UniqueTempPath("quillon_trace") + ".txt";
  const std::string second = UniqueTempPath("quillon_trace") + ".txt";
  devsim::DeviceSettings settings;
  settings.startInBootLoader = true;
  MakeDevice(settings);
  setenv("QUILLON_TRACE", first.c_str(), 1);
  ASSERT_EQ(KVBOOT_Init(kDevicePort, 0, 3), 0);
  ASSERT_EQ(KVBOOT_Reset(), 0);
  platform_.SleepMs(500);
  Device().PowerCycle();  // into its boot loader again
  ASSERT_EQ(KVBOOT_Init(kDevicePort, 0, 3), 0);
  ASSERT_EQ(KVBOOT_Reset(), 0);
  std::vector<TracedEvent> events = ReadTrace(first);
  // Collects the times of all opens. The prefix would also match an open that failed, but each
  // KVBOOT_Init here has been asserted to succeed.
  const auto opens = [](const std::vector<TracedEvent>& list) {
    std::vector<std::uint32_t> at;
    for (const TracedEvent& event : list) {
      if (event.text.rfind("open port", 0) == 0) at.push_back(event.ms);
    }
    return at;
  };
  const std::vector<std::uint32_t> firstOpens = opens(events);
  ASSERT_EQ(firstOpens.size(), 2u);
  EXPECT_EQ(firstOpens[0], 0u) << "the time counts from the start of the trace";
  // A lower bound only, 1300 ms, because the first connection's own traffic comes on top.
  EXPECT_GE(firstOpens[1], 500u + 800u) << "after the reset's pause and the sleep, on the same clock";

  // The path is changed while the process runs and takes effect at the next open, where the new
  // file gets a time origin of its own.
  setenv("QUILLON_TRACE", second.c_str(), 1);
  Device().PowerCycle();
  ASSERT_EQ(KVBOOT_Init(kDevicePort, 0, 3), 0);
  EXPECT_EQ(opens(ReadTrace(second)), std::vector<std::uint32_t>{0u});
  EXPECT_EQ(opens(ReadTrace(first)).size(), 2u) << "the first file is left as it was";
}

TEST_F(LineTrace, ShortReadsFailedPurgesAndFailedOpensAreSaid) {
  const std::string path = UniqueTempPath("quillon_trace") + ".txt";
  setenv("QUILLON_TRACE", path.c_str(), 1);
  devsim::DeviceSettings settings;
  settings.startInBootLoader = true;
  settings.versionText = "";  // no answer to the version command
  MakeDevice(settings);
  ASSERT_EQ(KVBOOT_Init(kDevicePort, 0, 3), 0);
  char version[16] = {};
  EXPECT_EQ(KVBOOT_Vers(version), ERR_NO_VERSION);
  // Counted from here, so the next purge fails and later ones work again; that is why the reset
  // below can succeed.
  line_.FailPurgeNumber(1);
  EXPECT_EQ(KVBOOT_IDcheck(), ERR_COMM);
  // Ends the connection and closes the port, so that the next KVBOOT_Init has to open it anew and
  // meets the refused open.
  ASSERT_EQ(KVBOOT_Reset(), 0);
  line_.SetOpenFails(true);
  EXPECT_EQ(KVBOOT_Init(kDevicePort, 0, 3), ERR_PORT);

  const std::vector<TracedEvent> events = ReadTrace(path);
  // Returns a copy of the first event with exactly this text. A miss is reported and gives an
  // empty event, so the checks after it fail too instead of crashing.
  const auto find = [&](const std::string& text) {
    for (const TracedEvent& event : events) {
      if (event.text == text) return event;
    }
    ADD_FAILURE() << "no event " << text;
    return TracedEvent{};
  };
  const TracedEvent nothing = find("(nothing)");
  EXPECT_EQ(nothing.direction, "dev->host");
  // The time can be compared to the millisecond because the clock is virtual.
  EXPECT_EQ(nothing.note, "KVBOOT_Vers: short read, 0 of 8 bytes after 1008 ms");
  EXPECT_EQ(find("purge failed").Call(), "KVBOOT_IDcheck");
  EXPECT_EQ(find("open port 3 failed").Call(), "KVBOOT_Init");
  EXPECT_EQ(events.back().text, "open port 3 failed") << "nothing follows an open that failed";
}

// A trace that cannot be written is no trace, and the pass is the same.
struct UnwritableCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // A function and not a string, so that the folder or FIFO is made when the test runs and not
  // when the cases are registered.
  std::function<std::string()> path;
};

class UnwritableTrace : public LineTrace, public ::testing::WithParamInterface<UnwritableCase> {};

// Runs the same pass twice, first without a trace and then with one that cannot be written, and
// compares results, line events and times. Any wait or retry caused by the trace would move the
// virtual clock or the log.
TEST_P(UnwritableTrace, LeavesEveryExportsResultAndTheLineAsWithout) {
  MakePassDevice();
  const std::vector<CallRecord> plain = WholePass();
  // A copy, because the log is cleared before the second pass.
  const std::vector<sim::LineEvent> plainLog = line_.Log();
  const std::uint64_t plainUs = platform_.Clock().NowUs() - plainLog.front().atUs;

  // The second pass must start as the first did: fresh library state, an empty log so that the
  // indexes begin at 0 again, and a new device with unprogrammed flash.
  ResetLibraryState();
  line_.ClearLog();
  MakePassDevice();
  const std::string path = GetParam().path();
  setenv("QUILLON_TRACE", path.c_str(), 1);
  // The clock runs on from the first pass, so only times relative to each pass's start can be
  // compared. The comparison counts on the first event falling at the very start of the pass.
  const std::uint64_t startUs = platform_.Clock().NowUs();
  const std::vector<CallRecord> traced = WholePass();
  ASSERT_EQ(traced.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(traced[i].result, plain[i].result) << plain[i].name;
    EXPECT_EQ(traced[i].endEvent - traced[i].firstEvent, plain[i].endEvent - plain[i].firstEvent) << plain[i].name;
  }
  EXPECT_EQ(plain.back().result, 0) << "the pass itself succeeds";
  ASSERT_EQ(line_.Log().size(), plainLog.size());
  for (std::size_t i = 0; i < plainLog.size(); ++i) {
    EXPECT_EQ(line_.Log()[i].kind, plainLog[i].kind) << i;
    EXPECT_EQ(line_.Log()[i].bytes, plainLog[i].bytes) << i;
    EXPECT_EQ(line_.Log()[i].atUs - startUs, plainLog[i].atUs - plainLog.front().atUs) << i;
  }
  // Takes in the time after the last line event too, which the loop above cannot see.
  EXPECT_EQ(platform_.Clock().NowUs() - startUs, plainUs);
}

// The paths fail at different points: a missing folder and a folder in place of a file refuse the
// open, while /dev/full can be opened and refuses the data written to it.
INSTANTIATE_TEST_SUITE_P(Paths, UnwritableTrace,
                         ::testing::Values(UnwritableCase{"MissingFolder", [] { return std::string("/nonexistent/dir/t.txt"); }},
                                           UnwritableCase{"AFolder", [] {
                                                            const std::string folder = UniqueTempPath("quillon_trace");
                                                            mkdir(folder.c_str(), 0700);
                                                            return folder;
                                                          }},
                                           UnwritableCase{"FullDevice", [] { return std::string("/dev/full"); }},
                                           // Nobody reads it: the open must not wait for a reader.
                                           UnwritableCase{"FifoWithoutReader", [] {
                                                            const std::string fifo = UniqueTempPath("quillon_fifo");
                                                            // A plain open of a FIFO for writing blocks until
                                                            // somebody reads, so a trace that waited would hang
                                                            // this case instead of failing it.
                                                            mkfifo(fifo.c_str(), 0600);
                                                            return fifo;
                                                          }}),
                         [](const ::testing::TestParamInfo<UnwritableCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quillon::testing
