// How vintrax's commands end, in the process against the simulated device on
// the virtual clock: an interrupt, a second one, SIGHUP and SIGQUIT at chosen
// moments of a pass or a parameter transfer; the port closed and the device
// reset (or not, and said) afterwards; the record of the pass replaced on
// every ending; the outputs (--json, --trace, the block of param read) never
// an input, the port or another output, and never a file whose open could
// block; what ports and info print of the names they are given.
//
// A signal is raised in this process at its moment on the virtual clock, and
// the virtual platform is told at the same moment what the real one learns
// from the stop pipe (a first request stops, a second abandons).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Quillon.h"
#include "console_app.h"
#include "device_library.h"
#include "forwarding_library.h"
#include "support/own_session.h"
#include "files.h"
#include "pty_pair.h"
#include "run_doubles.h"
#include "stopping_library.h"
#include "support/device_fixture.h"
#include "support/firmware_text.h"
#include "support/temp_path.h"
#include "support/text_file.h"
#include "trace_option.h"

namespace vintrax::console {
namespace {

using quillon::testing::Bytes;
using quillon::testing::Contains;
using quillon::testing::kS0;
using quillon::testing::kS8;
using quillon::testing::ReadFileText;
using quillon::testing::S2;
using quillon::testing::UniqueTempPath;

std::string WriteFile(const std::string& stem, const std::string& text) {
  const std::string path = UniqueTempPath(stem);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Sixteen pages in block 1 of the M16C/62P and one in block 0.
std::string Firmware() {
  std::string records = kS0;
  for (std::uint32_t page = 0; page < 16; ++page) records += S2(0x0F0000 + page * 0x100, Bytes(64, 7));
  return records + S2(0x0FF000, Bytes(16, 5)) + kS8;
}

// A moment of a command: `delayMs` after the start of a library call, these
// signals, one after the other.
struct Interrupt {
  std::string call;  // "InitFix", "Jump", "Init", "Erase", "Program", "WritePara", ...
  std::uint32_t delayMs = 0;
  std::vector<int> signals;
};

// The exports, with the interrupt raised at its moment on the virtual clock.
class InterruptingLibrary final : private vintrax::console::testing::OwnSession, public ForwardingLibrary {
 public:
  InterruptingLibrary(quillon::sim::VirtualPlatform& platform, std::vector<std::string>& calls)
      : ForwardingLibrary(session), platform_(platform), calls_(calls) {}
  void Arm(std::optional<Interrupt> interrupt) { interrupt_ = std::move(interrupt); }

  int InitFix(int* f, int p, int b) override { return At("InitFix", [&] { return inner().InitFix(f, p, b); }); }
  int Jump() override { return At("Jump", [&] { return inner().Jump(); }); }
  int Close() override { return At("Close", [&] { return inner().Close(); }); }
  int Init(int p, int b, int c) override { return At("Init", [&] { return inner().Init(p, b, c); }); }
  int Vers(char* t) override { return At("Vers", [&] { return inner().Vers(t); }); }
  int IdCheck() override { return At("IdCheck", [&] { return inner().IdCheck(); }); }
  int ReadFile(const char* p, int f) override { return At("ReadFile", [&] { return inner().ReadFile(p, f); }); }
  int ProgLength(int* l) override { return At("ProgLength", [&] { return inner().ProgLength(l); }); }
  int Erase() override { return At("Erase", [&] { return inner().Erase(); }); }
  int Program() override { return At("Program", [&] { return inner().Program(); }); }
  int Verify() override { return At("Verify", [&] { return inner().Verify(); }); }
  int Reset() override { return At("Reset", [&] { return inner().Reset(); }); }
  int ReadPara(unsigned char* b) override { return At("ReadPara", [&] { return inner().ReadPara(b); }); }
  int WritePara(const unsigned char* b) override { return At("WritePara", [&] { return inner().WritePara(b); }); }

  bool Raised() const { return raised_; }

 private:
  DeviceLibrary& inner() { return session; }
  int At(const char* name, const std::function<int()>& call) {
    calls_.emplace_back(name);
    if (interrupt_ && interrupt_->call == name) {
      const Interrupt interrupt = *interrupt_;
      interrupt_.reset();
      auto& clock = platform_.Clock();
      clock.Schedule(clock.NowUs() + std::uint64_t{interrupt.delayMs} * 1000, [this, interrupt] {
        for (std::size_t i = 0; i < interrupt.signals.size(); ++i) {
          raise(interrupt.signals[i]);
          // What the real platform learns from the stop pipe.
          if (i == 0) platform_.RequestStop();
          if (i == 1) platform_.RequestAbandon();
        }
        raised_ = true;
      });
    }
    return call();
  }

  quillon::sim::VirtualPlatform& platform_;
  std::vector<std::string>& calls_;
  std::optional<Interrupt> interrupt_;
  bool raised_ = false;
};

class Endings : public quillon::testing::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    unsetenv("QUILLON_TRACE");
  }
  void TearDown() override {
    unsetenv("QUILLON_COM3");
    unsetenv("QUILLON_TRACE");
    DeviceTest::TearDown();
  }
  int Vintrax(std::vector<std::string> args, std::optional<Interrupt> interrupt = std::nullopt) {
    out_.str({});
    err_.str({});
    calls_.clear();
    library_.Arm(std::move(interrupt));
    args.insert(args.begin(), "vintrax");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    ConsoleContext context{out_, err_, library_, clock_, false, false};
    return RunVintrax(static_cast<int>(argv.size()), argv.data(), context);
  }
  bool Called(const std::string& name) const { return std::count(calls_.begin(), calls_.end(), name) > 0; }
  // Bytes the host wrote on the line that begin with `text`.
  bool HostWrote(const std::string& text) const {
    for (const auto& write : Writes()) {
      if (std::string(write.bytes.begin(), write.bytes.end()).rfind(text, 0) == 0) return true;
    }
    return false;
  }
  std::size_t ResetsSent() const { return CountWritesStartingWith({0x7F}); }

  std::ostringstream out_;
  std::ostringstream err_;
  std::vector<std::string> calls_;
  InterruptingLibrary library_{platform_, calls_};
  vintrax::testing::Journal journal_;
  vintrax::testing::FakeStepClock clock_{journal_};
  std::string firmware_ = WriteFile("vintrax_endings", Firmware());
};

// --- a pass on one port ------------------------------------------------------------------

struct PassEnding {
  const char* name;
  std::function<void(devsim::DeviceSettings&)> device;
  Interrupt interrupt;
  int exitCode;
  std::vector<std::string> said;  // lines on standard error
  bool reset;                     // the device got its reset and runs its application
  bool bootEntry;                 // the boot-entry command went out
  std::string failedStep;         // in the record
  std::string remark;             // part of the record's remark, or empty for null
};

void PrintTo(const PassEnding& c, std::ostream* os) { *os << c.name; }

class PassEndings : public Endings, public ::testing::WithParamInterface<PassEnding> {};

TEST_P(PassEndings, LeaveThePortClosedTheRecordReplacedAndTheDeviceResetOrSaySo) {
  const PassEnding& c = GetParam();
  devsim::DeviceSettings settings;
  if (c.device) c.device(settings);
  MakeDevice(settings);
  const std::string json = WriteFile("vintrax_endings", "[\n  {\"result\": \"success\", \"earlier\": true}\n]\n");
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--json", json}, c.interrupt), c.exitCode) << err_.str();
  ASSERT_TRUE(library_.Raised()) << "the interrupt never came: the case proves nothing";
  for (const std::string& line : c.said) EXPECT_TRUE(Contains(err_.str(), line + "\n")) << line << "\n" << err_.str();
  EXPECT_FALSE(line_.HostOpen()) << "the port is closed";
  EXPECT_EQ(platform_.Lines().CallsOnClosedHandles(), 0);
  EXPECT_EQ(HostWrote("*conf:boot kivoboot\r"), c.bootEntry);
  EXPECT_EQ(ResetsSent(), c.reset ? 1u : 0u);
  EXPECT_EQ(Device().Mode() == devsim::DeviceMode::Application, c.reset || !c.bootEntry)
      << "the device runs its application unless the reset was given up";
  const std::string record = ReadFileText(json);
  EXPECT_FALSE(Contains(record, "earlier")) << record;
  EXPECT_TRUE(Contains(record, "\"result\": \"interrupted\"")) << record;
  EXPECT_TRUE(Contains(record, "\"failed_step\": \"" + c.failedStep + "\"")) << record;
  if (c.remark.empty()) {
    EXPECT_TRUE(Contains(record, "\"remark\": null")) << record;
  } else {
    EXPECT_TRUE(Contains(record, c.remark)) << record;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PassEndings,
    ::testing::Values(
        // The device was told to enter its boot loader: the synchronisation
        // finishes (it answers only its 15th byte) and the reset follows.
        PassEnding{"InterruptDuringTheSynchronisation", [](devsim::DeviceSettings& s) { s.syncCount = 15; },
                   {"Init", 45, {SIGINT}}, 1, {"vintrax: interrupted"}, true, true, "Check processor ID", ""},
        PassEnding{"HangUpDuringTheErase", [](devsim::DeviceSettings& s) { s.eraseBaseUs = 300'000; },
                   {"Erase", 100, {SIGHUP}}, 1, {"vintrax: interrupted"}, true, true, "Erase flash memory", ""},
        PassEnding{"QuitDuringTheWrite", {}, {"Program", 150, {SIGQUIT}}, 1, {"vintrax: interrupted"}, true, true,
                   "Write to flash memory", ""},
        PassEnding{"TerminateDuringTheVerify", {}, {"Verify", 60, {SIGTERM}}, 1, {"vintrax: interrupted"}, true, true,
                   "Verify flash memory", ""},
        // Before the boot entry: nothing new is started, the device keeps
        // running its application.
        PassEnding{"InterruptWhileTheDeviceIsProbed", {}, {"InitFix", 50, {SIGINT}}, 1, {"vintrax: interrupted"},
                   false, false, "Try to open boot connection", ""},
        // A second request: the reset is given up and said; the port is
        // closed all the same; the exit tells the second signal.
        PassEnding{"TwoInterruptsDuringTheWrite", {}, {"Program", 150, {SIGINT, SIGINT}}, 130,
                   {"vintrax: interrupted",
                    "vintrax: interrupted again: the pass was abandoned at once; the device was not reset and may "
                    "still run its boot loader; the port was closed and given back as it was found"},
                   false, true, "Write to flash memory", "interrupted twice: the pass was abandoned without the device's reset"},
        PassEnding{"TwoTerminationsDuringTheSynchronisation",
                   [](devsim::DeviceSettings& s) { s.syncCount = 15; }, {"Init", 45, {SIGTERM, SIGTERM}}, 143,
                   {"vintrax: interrupted again: the pass was abandoned at once; the device was not reset and may "
                    "still run its boot loader; the port was closed and given back as it was found"},
                   false, true, "Initialize boot connection",
                   "interrupted twice: the pass was abandoned without the device's reset"}),
    [](const auto& info) { return std::string(info.param.name); });

// A record is in place before the device is touched, and it is no earlier
// success: a pass that never gets to write its own (vintrax killed) leaves
// one that says so.
TEST_F(Endings, WhileThePassRunsTheRecordFileHoldsAProvisionalRecordNeverAnEarlierSuccess) {
  MakeDevice({});
  const std::string json = WriteFile("vintrax_endings", "[\n  {\"result\": \"success\", \"earlier\": true}\n]\n");
  std::string during;
  platform_.Clock().Schedule(1'000, [&] { during = ReadFileText(json); });
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--json", json}), 0) << err_.str();
  EXPECT_FALSE(Contains(during, "earlier")) << during;
  EXPECT_TRUE(Contains(during, "\"result\": \"interrupted\"")) << during;
  EXPECT_TRUE(Contains(during, "\"remark\": \"provisional record, written before the pass began")) << during;
  EXPECT_TRUE(Contains(ReadFileText(json), "\"result\": \"success\"")) << "the final record replaces it";
  EXPECT_FALSE(Contains(ReadFileText(json), "provisional"));
}

// --- what may not be an output -----------------------------------------------------------

// The port is a pseudo-terminal here, so that the checks see a real device
// (the pass itself runs on the virtual line).
class Outputs : public Endings {
 protected:
  void SetUp() override {
    Endings::SetUp();
    setenv("QUILLON_COM3", pty_.SlavePath().c_str(), 1);
    link_ = UniqueTempPath("vintrax_port_link");
    ASSERT_EQ(symlink(pty_.SlavePath().c_str(), link_.c_str()), 0);
    fifo_ = UniqueTempPath("vintrax_fifo");
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
  }
  void TearDown() override {
    unlink(link_.c_str());
    unlink(fifo_.c_str());
    Endings::TearDown();
  }
  quillon::testing::PtyPair pty_;
  std::string link_;
  std::string fifo_;
};

TEST_F(Outputs, OneFileIsKnownByItsDeviceNumberOrItsFileNumberWhateverItsName) {
  EXPECT_TRUE(SameFile(pty_.SlavePath(), link_)) << "a device and a link to it";
  EXPECT_FALSE(SameFile("/dev/null", "/dev/full")) << "two devices";
  EXPECT_FALSE(SameFile(pty_.SlavePath(), "/dev/null"));
  const std::string hard = UniqueTempPath("vintrax_hard");
  ASSERT_EQ(link(firmware_.c_str(), hard.c_str()), 0);
  EXPECT_TRUE(SameFile(firmware_, hard)) << "two names of one file";
  EXPECT_FALSE(SameFile(firmware_, fifo_));
  EXPECT_FALSE(SameFile(firmware_, UniqueTempPath("vintrax_missing"))) << "nothing is nothing's twin";
  EXPECT_TRUE(SameFile("-", "/dev/stdout")) << "'-' is standard output";
  unlink(hard.c_str());
}

// A trace that may not or cannot be written is warned about once; the pass
// is the same as without it, and its record is whole.
TEST_F(Outputs, ATraceThatIsThePortAnotherOutputOrBlocksIsWarnedAboutOnceAndThePassIsTheSame) {
  const std::string json = UniqueTempPath("vintrax_endings") + ".json";
  const struct {
    std::string trace;
    std::string json;
    std::string warning;
  } cases[] = {
      {"PORT", json, "PORT is " + pty_.SlavePath() + ", the port COM3"},
      {"LINK", json, "LINK is " + pty_.SlavePath() + ", the port COM3"},
      {json, json, json + " is " + json + ", where --json writes the record"},
      {"/dev/stdout", "-", "/dev/stdout is standard output, which --json - takes"},
      {"FIFO", json, "cannot write FIFO: nothing reads it"},
      {"/dev/full", json, "cannot write /dev/full: No space left on device"},
  };
  for (const auto& c : cases) {
    const auto name = [this](std::string text) {
      for (const auto& [from, to] : std::map<std::string, std::string>{{"PORT", pty_.SlavePath()}, {"LINK", link_},
                                                                         {"FIFO", fifo_}}) {
        for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
      }
      return text;
    };
    const std::string trace = name(c.trace);
    SCOPED_TRACE(trace);
    quillon::testing::ResetLibraryState();
    MakeDevice({});
    std::filesystem::remove(json);
    EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--json", c.json, "--trace", trace}), 0) << err_.str();
    // Once, first; with --json - the log follows it on standard error.
    const std::string warning = "vintrax: warning: --trace: " + name(c.warning) + "; the pass runs without a trace\n";
    EXPECT_EQ(err_.str().substr(0, warning.size()), warning) << err_.str();
    EXPECT_EQ(err_.str().find("warning", warning.size()), std::string::npos) << err_.str();
    if (c.json != "-") {
      EXPECT_EQ(err_.str(), warning);
    }
    const std::string record = c.json == "-" ? out_.str() : ReadFileText(json);
    EXPECT_EQ(record.rfind("[\n  {\"port\": \"COM3\"", 0), 0u) << "the record is whole: " << record;
    EXPECT_TRUE(Contains(record, "\"result\": \"success\"")) << record;
    EXPECT_EQ(std::getenv("QUILLON_TRACE"), nullptr) << "the setting is put back";
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo_)) << "nothing was made in the FIFO's place";
}

// A QUILLON_TRACE found set follows the same rules.
TEST_F(Outputs, AnInheritedTraceSettingThatIsThePortIsDroppedWithAWarning) {
  MakeDevice({});
  setenv("QUILLON_TRACE", link_.c_str(), 1);
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3"}), 0) << err_.str();
  EXPECT_EQ(err_.str(), "vintrax: warning: QUILLON_TRACE: " + link_ + " is " + pty_.SlavePath() +
                            ", the port COM3; the pass runs without a trace\n");
  EXPECT_STREQ(std::getenv("QUILLON_TRACE"), link_.c_str()) << "put back as it was";
}

TEST_F(Outputs, ARecordThatIsThePortIsRefusedBeforeTheDeviceIsTouched) {
  MakeDevice({});
  for (const std::string& json : {pty_.SlavePath(), link_}) {
    EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--json", json}), kExitUsage);
    EXPECT_TRUE(Contains(err_.str(), "vintrax: --json: " + json + " is " + pty_.SlavePath() + ", the port COM3"))
        << err_.str();
    EXPECT_TRUE(calls_.empty());
  }
  EXPECT_EQ(platform_.Lines().OpenCalls(), 0);
}

// --- the parameter block ------------------------------------------------------------------

TEST_F(Outputs, ParamReadWritesOnlyARegularFileAndRefusesAnythingElseAtOnce) {
  MakeDevice({});
  const std::string folder = UniqueTempPath("vintrax_folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {fifo_, fifo_ + " is no regular file"},
      {"/dev/null", "/dev/null is no regular file"},
      {pty_.SlavePath(), pty_.SlavePath() + " is " + pty_.SlavePath() + ", the port COM3"},
      {link_, link_ + " is " + pty_.SlavePath() + ", the port COM3"},
      {folder, folder + " is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Vintrax({"param", "read", c.path, "--port", "3"}), kExitUsage);
    EXPECT_TRUE(Contains(err_.str(), c.says)) << err_.str();
    EXPECT_TRUE(calls_.empty()) << "nothing sent";
  }
  EXPECT_EQ(platform_.Lines().OpenCalls(), 0);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo_));
  std::filesystem::remove_all(folder);
}

struct ReadEnding {
  const char* name;
  std::function<void(devsim::DeviceSettings&)> device;
  std::optional<Interrupt> interrupt;
  int exitCode;
  std::string said;
};

void PrintTo(const ReadEnding& c, std::ostream* os) { *os << c.name; }

class ParamReadEndings : public Endings, public ::testing::WithParamInterface<ReadEnding> {};

// The block is written beside the file and renamed into place: a read that
// fails or is interrupted leaves the old file whole, and nothing beside it.
TEST_P(ParamReadEndings, LeaveTheOldFileWholeAndThePortClosed) {
  const ReadEnding& c = GetParam();
  devsim::DeviceSettings settings;
  if (c.device) c.device(settings);
  MakeDevice(settings);
  const std::string folder = UniqueTempPath("vintrax_blocks");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string file = folder + "/block.bin";
  const std::string old(1024, 'o');
  std::ofstream(file, std::ios::binary) << old;
  EXPECT_EQ(Vintrax({"param", "read", file, "--port", "3"}, c.interrupt), c.exitCode) << err_.str();
  if (c.interrupt) {
    EXPECT_TRUE(library_.Raised());
  }
  EXPECT_TRUE(Contains(err_.str(), c.said)) << err_.str();
  EXPECT_EQ(ReadFileText(file), old);
  EXPECT_FALSE(line_.HostOpen()) << "the port is closed";
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file stays behind";
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParamReadEndings,
    ::testing::Values(
        ReadEnding{"ChecksumFails", [](devsim::DeviceSettings& s) { s.parameterBlock[5] ^= 0xFF; }, std::nullopt, 1,
                   "VUZA_ReadPara returned -102 (ERR_CHECKSUM)"},
        ReadEnding{"Interrupted", {}, Interrupt{"ReadPara", 100, {SIGINT}}, 1, "vintrax: interrupted: "},
        ReadEnding{"HungUp", {}, Interrupt{"ReadPara", 100, {SIGHUP}}, 1, "vintrax: interrupted: "},
        ReadEnding{"Terminated", {}, Interrupt{"InitFix", 50, {SIGTERM}}, 1, "vintrax: interrupted: "},
        ReadEnding{"InterruptedTwice", {}, Interrupt{"ReadPara", 100, {SIGINT, SIGINT}}, 130,
                   "vintrax: interrupted again: the transfer was abandoned at once; the port was closed and given back "
                   "as it was found"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteEnding {
  const char* name;
  std::function<void(devsim::DeviceSettings&)> device;
  std::optional<Interrupt> interrupt;
  int exitCode;
  std::string said;  // on standard output for 0, else on standard error
  bool stored;       // the device holds the block afterwards
};

void PrintTo(const WriteEnding& c, std::ostream* os) { *os << c.name; }

class ParamWriteEndings : public Endings, public ::testing::WithParamInterface<WriteEnding> {};

// The message says whether the block was sent and whether the device
// acknowledged it; the port is closed in every case.
TEST_P(ParamWriteEndings, SayWhetherTheBlockWasSentAndAcknowledged) {
  const WriteEnding& c = GetParam();
  devsim::DeviceSettings settings;
  if (c.device) c.device(settings);
  MakeDevice(settings);
  const std::string block = WriteFile("vintrax_block", std::string(1024, '\x22'));
  EXPECT_EQ(Vintrax({"param", "write", block, "--port", "3", "--seal"}, c.interrupt), c.exitCode) << err_.str();
  if (c.interrupt) {
    EXPECT_TRUE(library_.Raised());
  }
  EXPECT_TRUE(Contains(c.exitCode == 0 ? out_.str() : err_.str(), c.said)) << out_.str() << err_.str();
  EXPECT_EQ(Device().Parameters()[0] == 0x22, c.stored);
  EXPECT_FALSE(line_.HostOpen()) << "the port is closed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParamWriteEndings,
    ::testing::Values(
        WriteEnding{"Acknowledged", {}, std::nullopt, 0, "written (checksum 0x", true},
        WriteEnding{"NoAnswerInTime", [](devsim::DeviceSettings& s) { s.parameterStoreUs = 2'500'000; }, std::nullopt,
                    1, "(ERR_WRITE)", true},
        WriteEnding{"NoAnswerInTimeSaysItWasSent",
                    [](devsim::DeviceSettings& s) { s.parameterStoreUs = 2'500'000; }, std::nullopt, 1,
                    "the block was sent, but the device did not acknowledge it in time", true},
        // The acknowledgement, the 17th byte the device sends after its
        // 16-byte probe answer, arrives changed.
        WriteEnding{"WrongAnswer", [](devsim::DeviceSettings& s) { s.changeAnswerByte = 17; }, std::nullopt, 1,
                    "the block was sent, but the device's answer was no single acknowledgement", true},
        // The acknowledgement turned into a refusal (0x06 ^ 0x13 = 0x15).
        WriteEnding{"Refused",
                    [](devsim::DeviceSettings& s) {
                      s.changeAnswerByte = 17;
                      s.changeAnswerXor = 0x13;
                    },
                    std::nullopt, 1, "the block was sent, but the device refused it", true},
        WriteEnding{"InterruptedBeforeTheBlock", {}, Interrupt{"InitFix", 50, {SIGINT}}, 1,
                    "vintrax: interrupted: nothing was sent: the device keeps its block", false},
        // The block's exchange under way is let end: it was written.
        WriteEnding{"InterruptedDuringTheBlock", {}, Interrupt{"WritePara", 100, {SIGTERM}}, 0,
                    "the device acknowledged it", true},
        WriteEnding{"InterruptedTwiceDuringTheBlock",
                    [](devsim::DeviceSettings& s) { s.parameterStoreUs = 1'000'000; },
                    // After the block's 270 ms on the line, before the acknowledgement.
                    Interrupt{"WritePara", 500, {SIGINT, SIGHUP}}, 129,
                    "vintrax: interrupted: the block's transfer was cut short: whether the device stored it is "
                    "unknown",
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- after an interrupt nothing new is started ------------------------------------------

TEST(StoppingLibrary, StartsNoBootEntryAndNoConnectionThatNoBootEntryCalledFor) {
  using vintrax::testing::Call;
  vintrax::testing::Journal journal;
  vintrax::testing::FakeStepClock clock(journal);
  vintrax::testing::ScriptedLibrary scripted(clock);
  vintrax::testing::CountingLibrary counted(scripted, journal);
  bool interrupted = false;
  StoppingLibrary library(counted, [&interrupted] { return interrupted; });
  char version[16] = {};
  // Before the interrupt everything goes through.
  EXPECT_EQ(library.Init(3, 0, 3), 0);
  EXPECT_FALSE(library.BootEntrySent());
  interrupted = true;
  EXPECT_EQ(library.Jump(), ERR_FAILED);
  EXPECT_EQ(library.Init(3, 0, 3), ERR_FAILED);
  EXPECT_FALSE(library.BootEntrySent());
  EXPECT_EQ(counted.Count(Call::Jump), 0) << "no boot entry after the interrupt";
  EXPECT_EQ(counted.Count(Call::Init), 1) << "no connection that no boot entry called for";
  EXPECT_EQ(library.Vers(version), 0) << "everything else goes through";
  EXPECT_FALSE(library.ResetCalled());
  EXPECT_EQ(library.Reset(), 0);
  EXPECT_TRUE(library.ResetCalled());
  EXPECT_EQ(counted.Count(Call::Reset), 1);

  // Once the boot entry went out, the connection is still opened: only it
  // can reset the device.
  StoppingLibrary after(counted, [&interrupted] { return interrupted; });
  interrupted = false;
  EXPECT_EQ(after.Jump(), 0);
  interrupted = true;
  EXPECT_TRUE(after.BootEntrySent());
  EXPECT_EQ(after.Init(3, 0, 3), 0);
  EXPECT_EQ(counted.Count(Call::Jump), 1);
  EXPECT_EQ(counted.Count(Call::Init), 2);
}

// --- ports and info print what they are given escaped -------------------------------------

TEST(PortsAndInfo, PortsShowsEveryPathEscapedOnOneWholeLine) {
  quillon::testing::PtyPair pty;
  // A path of 600 characters, with a screen-clearing sequence in its name.
  std::string folder = UniqueTempPath("vintrax_long");
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  const std::string top = folder;
  while (folder.size() < 520) {
    folder += "/" + std::string(60, 'd');
    ASSERT_TRUE(std::filesystem::create_directories(folder));
  }
  const std::string name = "port\x1b[2J";
  std::string path = folder + "/" + name + std::string(600 - folder.size() - 1 - name.size(), 'p');
  ASSERT_EQ(path.size(), 600u);
  ASSERT_EQ(symlink(pty.SlavePath().c_str(), path.c_str()), 0);
  setenv("QUILLON_COM201", path.c_str(), 1);
  std::ostringstream out;
  std::ostringstream err;
  vintrax::testing::Journal journal;
  vintrax::testing::FakeStepClock clock(journal);
  const char* argv[] = {"vintrax", "ports"};
  // A session of its own, as a vintrax just started has.
  SessionLibrary library;
  ConsoleContext context{out, err, library, clock, false, false};
  EXPECT_EQ(RunVintrax(2, argv, context), 0) << err.str();
  unsetenv("QUILLON_COM201");
  std::filesystem::remove_all(top);
  const std::string escaped = folder + "/port\\x1B[2J" + std::string(600 - folder.size() - 1 - name.size(), 'p');
  std::istringstream lines(out.str());
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  COM201 ", 0) == 0) found = line;
  }
  EXPECT_EQ(found, "  COM201  " + escaped + " (QUILLON_COM201) --port 201") << out.str();
  EXPECT_FALSE(Contains(out.str(), "\x1b")) << "no escape sequence reaches the terminal";
}

TEST(PortsAndInfo, InfoShowsTheFileNameEscaped) {
  const std::string path = UniqueTempPath("fw\x1b[2J\x07");
  std::ofstream(path, std::ios::binary) << Firmware();
  std::ostringstream out;
  std::ostringstream err;
  vintrax::testing::Journal journal;
  vintrax::testing::FakeStepClock clock(journal);
  const char* argv[] = {"vintrax", "info", path.c_str()};
  // A session of its own, as a vintrax just started has.
  SessionLibrary library;
  ConsoleContext context{out, err, library, clock, false, false};
  EXPECT_EQ(RunVintrax(3, argv, context), 0) << err.str();
  EXPECT_TRUE(Contains(out.str(), "fw\\x1B[2J\\x07")) << out.str();
  for (const char c : out.str()) EXPECT_FALSE(c == '\x1b' || c == '\x07') << "a control byte reached the terminal";
  std::remove(path.c_str());
}

}  // namespace
}  // namespace vintrax::console
