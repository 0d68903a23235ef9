// A session's settings are values: the pacing, the trace file and the
// device of a port number do what the values say, whatever QUILLON_PACING,
// QUILLON_TRACE and QUILLON_COM<n> say or whether they are set at all. The
// exports' session still takes them from those settings, read when the
// exports read them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Quillon.h"
#include "support/session_fixture.h"
#include "support/temp_path.h"

namespace quillon::testing {
namespace {

constexpr int kCode = 3;

// Sets an environment variable (or unsets it, for none) for a scope.
class Environment {
 public:
  Environment(const char* name, std::optional<std::string> value) : name_(name) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~Environment() { unsetenv(name_); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  const char* name_;
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// --- pacing -------------------------------------------------------------------

struct PacingCase {
  const char* name;
  Pacing value;
  std::optional<std::string> environment;  // QUILLON_PACING; none: unset
};

class PacingValue : public SessionTest, public ::testing::WithParamInterface<PacingCase> {
 protected:
  // Two page reads and the program of one page on a session with `pacing`
  // before the device behind `port`: the status reads before the program,
  // and the time the program took.
  struct Run {
    std::size_t statusReads = 0;
    std::uint64_t programUs = 0;
  };
  Run RunWith(Pacing pacing, int port) {
    SimulatedBoard& board = AddBoard(port, kCode);
    SessionSettings settings;
    settings.pacing = pacing;
    Session& session = NewSession(settings);
    Run run;
    Connect(session, port, kCode, board.line);
    std::uint8_t page[256];
    EXPECT_EQ(session.ReadFlashPage(0x0C00, page), 0);
    EXPECT_EQ(session.ReadFlashPage(0x0C01, page), 0);
    run.statusReads = board.WritesStartingWith(kCmdReadStatus).size();
    EXPECT_EQ(session.LoadImage(*ImageOf(S2(0x0F0000, Bytes(16, 0x12)), kCode)), 0);
    EXPECT_EQ(session.Erase(), 0);
    const std::uint64_t start = platform_.Clock().NowUs();
    EXPECT_EQ(session.Program(), 0);
    run.programUs = platform_.Clock().NowUs() - start;
    EXPECT_EQ(board.Flash().Read(0x0F0000, 16), Bytes(16, 0x12));
    return run;
  }
};

// Answer-paced, a page read after a page read goes without its status read,
// and a program waits none of the prescribed pauses of a page (30 ms after
// its data, 50 ms before its read-back, 20 ms before the read) but for the
// device's answers.
TEST_P(PacingValue, ThePacingIsTheValueWhateverTheSetting) {
  const PacingCase& c = GetParam();
  const Environment setting("QUILLON_PACING", c.environment);
  const Pacing other = c.value == Pacing::Fast ? Pacing::Prescribed : Pacing::Fast;
  const Run run = RunWith(c.value, 3);
  const Run reference = RunWith(other, 5);
  EXPECT_EQ(run.statusReads, c.value == Pacing::Fast ? 1u : 2u);
  const std::uint64_t fastUs = c.value == Pacing::Fast ? run.programUs : reference.programUs;
  const std::uint64_t prescribedUs = c.value == Pacing::Fast ? reference.programUs : run.programUs;
  // The device is ready long before the 50 ms before the read-back and the
  // 20 ms before the read are over: the prescribed pacing waits them out.
  EXPECT_GE(prescribedUs, fastUs + 70'000) << "the prescribed pauses of one page";
}

INSTANTIATE_TEST_SUITE_P(
    Values, PacingValue,
    ::testing::Values(PacingCase{"FastWhileTheSettingSaysOtherwise", Pacing::Fast, "prescribed"},
                      PacingCase{"FastWithoutTheSetting", Pacing::Fast, std::nullopt},
                      PacingCase{"PrescribedWhileTheSettingSaysFast", Pacing::Prescribed, "fast"},
                      PacingCase{"PrescribedWithoutTheSetting", Pacing::Prescribed, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The pacing counts from the next boot connection on.
TEST_F(SessionTest, APacingSetDuringAConnectionCountsFromTheNextOne) {
  SimulatedBoard& board = AddBoard(3, kCode);
  Session& session = NewSession();
  Connect(session, 3, kCode, board.line);
  session.SetPacing(Pacing::Fast);
  std::uint8_t page[256];
  ASSERT_EQ(session.ReadFlashPage(0x0C00, page), 0);
  ASSERT_EQ(session.ReadFlashPage(0x0C01, page), 0);
  EXPECT_EQ(board.WritesStartingWith(kCmdReadStatus).size(), 2u) << "the open connection stays prescribed";
  ASSERT_EQ(session.Reset(), 0);
  board.device->EnterBootLoader();
  Connect(session, 3, kCode, board.line);
  ASSERT_EQ(session.ReadFlashPage(0x0C00, page), 0);
  ASSERT_EQ(session.ReadFlashPage(0x0C01, page), 0);
  EXPECT_EQ(board.WritesStartingWith(kCmdReadStatus).size(), 1u) << "the next connection is answer-paced";
}

// --- the trace file -----------------------------------------------------------

struct TraceCase {
  const char* name;
  bool traced;                              // the value names a file
  std::optional<std::string> environment;  // QUILLON_TRACE names another file, or none
};

class TraceValue : public SessionTest, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(TraceValue, TheTraceGoesWhereTheValueSays) {
  const TraceCase& c = GetParam();
  const std::string valueFile = UniqueTempPath("quillon_session_trace") + ".txt";
  const std::string settingFile = UniqueTempPath("quillon_setting_trace") + ".txt";
  const Environment setting("QUILLON_TRACE",
                            c.environment ? std::optional<std::string>(settingFile) : std::nullopt);
  SimulatedBoard& board = AddBoard(3, kCode);
  SessionSettings settings;
  if (c.traced) settings.traceFile = valueFile;
  Session& session = NewSession(settings);
  Connect(session, 3, kCode, board.line);
  std::uint8_t page[256];
  ASSERT_EQ(session.ReadFlashPage(0x0C00, page), 0);
  ASSERT_EQ(session.Reset(), 0);

  EXPECT_FALSE(Exists(settingFile)) << "the session traced where QUILLON_TRACE says";
  if (!c.traced) {
    EXPECT_FALSE(Exists(valueFile));
    return;
  }
  const std::string trace = ReadWhole(valueFile);
  EXPECT_EQ(Count(trace, "open port 3, boot settings"), 1u) << trace;
  EXPECT_NE(trace.find("KVBOOT_Init"), std::string::npos) << trace;
  EXPECT_NE(trace.find("ReadFlashPage"), std::string::npos) << "the page read names itself: " << trace;
  EXPECT_NE(trace.find("KVBOOT_IDcheck"), std::string::npos) << trace;
  EXPECT_NE(trace.find("KVBOOT_Reset"), std::string::npos) << trace;
}

INSTANTIATE_TEST_SUITE_P(Values, TraceValue,
                         ::testing::Values(TraceCase{"AFileWhileTheSettingNamesAnother", true, "other"},
                                           TraceCase{"AFileWithoutTheSetting", true, std::nullopt},
                                           TraceCase{"NoFileWhileTheSettingNamesOne", false, "other"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first port a session traces starts the file afresh; later ports add
// to it.
TEST_F(SessionTest, TheFirstPortStartsTheTraceAfreshAndLaterOnesAddToIt) {
  const std::string file = UniqueTempPath("quillon_session_trace") + ".txt";
  std::ofstream(file) << "left from an earlier run\n";
  SimulatedBoard& board = AddBoard(3, kCode);
  SessionSettings settings;
  settings.traceFile = file;
  Session& session = NewSession(settings);
  Connect(session, 3, kCode, board.line);
  ASSERT_EQ(session.Reset(), 0);
  board.device->EnterBootLoader();
  Connect(session, 3, kCode, board.line);
  ASSERT_EQ(session.Reset(), 0);
  const std::string trace = ReadWhole(file);
  EXPECT_EQ(trace.find("left from an earlier run"), std::string::npos);
  EXPECT_EQ(Count(trace, "open port 3, boot settings"), 2u) << trace;
}

// Two sessions trace their own lines into their own files.
TEST_F(SessionTest, TwoSessionsTraceTheirOwnLines) {
  const std::string fileA = UniqueTempPath("quillon_trace_a") + ".txt";
  const std::string fileB = UniqueTempPath("quillon_trace_b") + ".txt";
  SimulatedBoard& boardA = AddBoard(3, kCode);
  SimulatedBoard& boardB = AddBoard(5, kCode);
  SessionSettings a;
  a.traceFile = fileA;
  SessionSettings b;
  b.traceFile = fileB;
  Session& sessionA = NewSession(a);
  Session& sessionB = NewSession(b);
  Connect(sessionA, 3, kCode, boardA.line);
  Connect(sessionB, 5, kCode, boardB.line);
  std::uint8_t page[256];
  ASSERT_EQ(sessionA.ReadFlashPage(0x0C00, page), 0);
  ASSERT_EQ(sessionB.EraseBlockHolding(0x0C0000), 0);
  const std::string traceA = ReadWhole(fileA);
  const std::string traceB = ReadWhole(fileB);
  EXPECT_EQ(Count(traceA, "open port"), 1u);
  EXPECT_EQ(Count(traceA, "open port 3,"), 1u) << traceA;
  EXPECT_EQ(Count(traceB, "open port 5,"), 1u) << traceB;
  EXPECT_EQ(Count(traceB, "open port"), 1u);
  EXPECT_NE(traceA.find("ReadFlashPage"), std::string::npos);
  EXPECT_EQ(traceA.find("EraseBlockHolding"), std::string::npos) << "B's erase in A's trace";
  EXPECT_NE(traceB.find("EraseBlockHolding"), std::string::npos);
  EXPECT_EQ(traceB.find("ReadFlashPage"), std::string::npos) << "A's read in B's trace";
}

// --- the device of a port number ----------------------------------------------

// Port 7 opens the device the session's mapping names; QUILLON_COM7 names
// another one, with a device of its own behind it.
class PortPaths : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    for (sim::VirtualLine* line : {&mapped_, &named_}) {
      devsim::DeviceSettings settings;
      settings.processorCode = kCode;
      settings.startInBootLoader = true;
      devices_.push_back(std::make_unique<devsim::InProcessDevice>(*line, settings));
    }
  }
  void TearDown() override {
    sessions_.clear();
    devices_.clear();
    SessionTest::TearDown();
  }
  sim::VirtualLine& mapped_ = platform_.Lines().AddLineAt("/dev/session-mapped");
  sim::VirtualLine& named_ = platform_.Lines().AddLineAt("/dev/setting-named");
  std::vector<std::unique_ptr<devsim::InProcessDevice>> devices_;
};

class PortPathValue : public PortPaths, public ::testing::WithParamInterface<bool> {};

TEST_P(PortPathValue, APortOpensTheDeviceTheMappingNames) {
  const bool settingSet = GetParam();
  const Environment setting("QUILLON_COM7",
                            settingSet ? std::optional<std::string>("/dev/setting-named") : std::nullopt);
  SessionSettings settings;
  const std::map<int, std::string> paths = {{7, "/dev/session-mapped"}};
  settings.portPath = [paths](int port) {
    const auto found = paths.find(port);
    return found != paths.end() ? found->second : std::string("/dev/none");
  };
  Session& session = NewSession(settings);
  ASSERT_EQ(session.OpenBootConnection(7, 0, kCode), 0);
  EXPECT_TRUE(mapped_.HostOpen());
  EXPECT_FALSE(named_.HostOpen());
  EXPECT_TRUE(named_.Log().empty()) << "the device QUILLON_COM7 names was reached";
  ASSERT_EQ(session.Reset(), 0);
  EXPECT_EQ(session.OpenBootConnection(8, 0, kCode), ERR_PORT) << "a port the mapping names no device for";
}

INSTANTIATE_TEST_SUITE_P(Setting, PortPathValue, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Set" : "Unset"); });

// The exports keep reading QUILLON_COM<n> at each open.
TEST_F(PortPaths, TheExportsOpenTheDeviceTheSettingNames) {
  const Environment setting("QUILLON_COM7", "/dev/setting-named");
  ASSERT_EQ(KVBOOT_Init(7, 0, kCode), 0);
  EXPECT_TRUE(named_.HostOpen());
  EXPECT_TRUE(mapped_.Log().empty());
  ASSERT_EQ(KVBOOT_Reset(), 0);
}

// A mapping set later counts from the next port the session opens.
TEST_F(PortPaths, AMappingSetLaterCountsFromTheNextOpen) {
  Session& session = NewSession();
  session.SetPortPath([](int) { return std::string("/dev/setting-named"); });
  ASSERT_EQ(session.OpenBootConnection(7, 0, kCode), 0);
  EXPECT_TRUE(named_.HostOpen());
  EXPECT_TRUE(mapped_.Log().empty());
}

}  // namespace
}  // namespace quillon::testing
