// vintrax program and verify check the whole firmware file with the
// library's readers before they touch a device: a file the loader refuses
// ends the command with exit 1 and the loader's account, naming the line,
// and the simulated device behind the port sees nothing, not even an open,
// in both pacings and with one port or several. `vintrax info` shows the
// same refusal. A file that changes between the check and the pass's own
// load is said to have changed; the file is not read a third time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "forwarding_library.h"
#include "support/own_session.h"
#include "console_app.h"
#include "run_doubles.h"
#include "support/accounted_lines.h"
#include "support/device_fixture.h"
#include "support/firmware_text.h"
#include "support/temp_path.h"
#include "support/text_file.h"

namespace vintrax::console {
namespace {

using quillon::testing::AccountedCase;
using quillon::testing::Bytes;
using quillon::testing::Contains;
using quillon::testing::kS0;
using quillon::testing::kS8;
using quillon::testing::ReadFileText;
using quillon::testing::S2;
using quillon::testing::UniqueTempPath;

// A decorator that counts the library calls, and may act just before one.
class WatchedLibrary final : private vintrax::console::testing::OwnSession, public ForwardingLibrary {
 public:
  WatchedLibrary() : ForwardingLibrary(session) {}
  int InitFix(int* f, int p, int b) override { return Call(inner().InitFix(f, p, b)); }
  int Jump() override { return Call(inner().Jump()); }
  int Close() override { return Call(inner().Close()); }
  int Init(int p, int b, int c) override { return Call(inner().Init(p, b, c)); }
  int Vers(char* t) override { return Call(inner().Vers(t)); }
  int IdCheck() override { return Call(inner().IdCheck()); }
  int ReadFile(const char* p, int f) override {
    if (beforeReadFile) beforeReadFile();
    const int status = Call(inner().ReadFile(p, f));
    if (afterReadFile) afterReadFile();
    return status;
  }
  int ProgLength(int* l) override { return Call(inner().ProgLength(l)); }
  int Erase() override { return Call(inner().Erase()); }
  int Program() override { return Call(inner().Program()); }
  int Verify() override { return Call(inner().Verify()); }
  int Reset() override { return Call(inner().Reset()); }
  int ReadPara(unsigned char* b) override { return Call(inner().ReadPara(b)); }
  int WritePara(const unsigned char* b) override { return Call(inner().WritePara(b)); }

  int calls = 0;
  std::function<void()> beforeReadFile;
  std::function<void()> afterReadFile;

 private:
  DeviceLibrary& inner() { return session; }
  int Call(int status) {
    ++calls;
    return status;
  }
};

class FirmwareCheckTest : public quillon::testing::DeviceTest {
 protected:
  int Vintrax(std::vector<std::string> args) {
    out_.str({});
    err_.str({});
    library_.calls = 0;
    args.insert(args.begin(), "vintrax");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    ConsoleContext context{out_, err_, library_, clock_, false, false};
    return RunVintrax(static_cast<int>(argv.size()), argv.data(), context);
  }
  std::string Write(const std::string& text) {
    const std::string path = UniqueTempPath("vintrax_check");
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Nothing reached the device: no open of its line, no byte on it.
  bool DeviceUntouched() { return line_.Log().empty() && platform_.Lines().OpenCalls() == 0; }

  std::ostringstream out_;
  std::ostringstream err_;
  vintrax::testing::Journal journal_;
  vintrax::testing::FakeStepClock clock_{journal_};
  WatchedLibrary library_;
};

// --- every file the readers refuse, in every way of running a pass -----------------------

struct PassMode {
  const char* name;
  std::vector<std::string> command;  // before the file
  std::vector<std::string> options;  // after the file and its port
};

const PassMode kModes[] = {
    {"program", {"program"}, {}},
    {"program --fast", {"program"}, {"--fast"}},
    {"verify", {"verify"}, {}},
    {"verify --fast", {"verify"}, {"--fast"}},
};

std::vector<AccountedCase> RefusedCases() {
  std::vector<AccountedCase> refused;
  for (const AccountedCase& c : quillon::testing::AccountedCases()) {
    if (c.status != 0) refused.push_back(c);
  }
  // Files the pass itself once refused at its load, after the probe.
  refused.push_back({"NoEndRecord", kS0 + S2(0x0F8000, Bytes(16)), QUILLON_FORMAT_SRECORD, ERR_FILE,
                     quillon::LoadCause::kNoEndRecord, 2, "has no end record (S7, S8 or S9)"});
  refused.push_back({"OutsideTheFlash", kS0 + S2(0x07FF00, Bytes(16)) + kS8, QUILLON_FORMAT_SRECORD, ERR_FILE,
                     quillon::LoadCause::kOutsideFlash, 2,
                     "data at 0x07FF00 lies outside the flash of the M16C/62P (0x080000 to 0x0FFFFF)"});
  refused.push_back({"BadChecksum", kS0 + S2(0x0F8000, Bytes(16)) + S2(0x0F8010, Bytes(16), 3) + kS8,
                     QUILLON_FORMAT_SRECORD, ERR_CHECKSUM, quillon::LoadCause::kChecksum, 3, "checksum"});
  return refused;
}

class RefusedFile : public FirmwareCheckTest, public ::testing::WithParamInterface<AccountedCase> {};

TEST_P(RefusedFile, FailsBeforeTheDeviceSeesAByteNamingTheLine) {
  const AccountedCase& c = GetParam();
  const std::string file = Write(c.text);
  const std::string format = c.format == QUILLON_FORMAT_SRECORD ? "srec" : "ihex";
  const std::string line = "line " + std::to_string(c.line);
  for (const PassMode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    MakeDevice({});
    std::vector<std::string> args = mode.command;
    args.insert(args.end(), {file, "--port", "3", "--format", format});
    args.insert(args.end(), mode.options.begin(), mode.options.end());
    EXPECT_EQ(Vintrax(args), 1);
    EXPECT_EQ(out_.str(), "") << "no pass, no log";
    EXPECT_TRUE(Contains(err_.str(), "vintrax: the loader refuses " + file + " as ")) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), "no device was touched")) << err_.str();
    // A file without an end record has no line to name: it is what is missing.
    if (c.cause != quillon::LoadCause::kNoEndRecord) {
      EXPECT_TRUE(Contains(err_.str(), line)) << err_.str();
    }
    EXPECT_TRUE(Contains(err_.str(), c.says)) << err_.str();
    EXPECT_EQ(library_.calls, 0) << "no export called";
    EXPECT_TRUE(DeviceUntouched());
  }
  // vintrax info gives the same account.
  const std::string shown = err_.str().substr(err_.str().find('\n') + 1);
  EXPECT_EQ(Vintrax({"info", file, "--format", format}), 1);
  EXPECT_TRUE(Contains(err_.str(), shown)) << err_.str() << "\nwhere the pass said\n" << shown;
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedFile, ::testing::ValuesIn(RefusedCases()),
                         [](const ::testing::TestParamInfo<AccountedCase>& info) { return std::string(info.param.name); });

// With the format left to vintrax, a file that mixes the formats is refused
// at the first line of the other one, whichever comes first.
TEST_F(FirmwareCheckTest, MixedFormatsAreRefusedInEitherOrderWithTheFormatFoundByContent) {
  const std::string srecFirst = Write(kS0 + S2(0x0F8000, Bytes(16)) +
                                      quillon::testing::HexRecord(0, 0x8010, Bytes(16)) + kS8);
  const std::string hexFirst = Write(quillon::testing::HexRecord(4, 0, {0x00, 0x0F}) +
                                     quillon::testing::HexRecord(0, 0x8000, Bytes(16)) + S2(0x0F8010, Bytes(16)) +
                                     quillon::testing::kHexEnd);
  MakeDevice({});
  EXPECT_EQ(Vintrax({"program", srecFirst, "--port", "3"}), 1);
  EXPECT_TRUE(Contains(err_.str(), srecFirst + ", line 3: an Intel HEX record among S-records")) << err_.str();
  EXPECT_EQ(Vintrax({"program", hexFirst, "--port", "3", "--fast"}), 1);
  EXPECT_TRUE(Contains(err_.str(), hexFirst + ", line 3: an S-record among Intel HEX records")) << err_.str();
  EXPECT_EQ(library_.calls, 0);
  EXPECT_TRUE(DeviceUntouched());
}

// --- the record of a refused pass, with one port and with several --------------------------

TEST_F(FirmwareCheckTest, SeveralPortsAreRefusedOnceBeforeAnyChildStartsAndEachGetsItsRecord) {
  quillon::sim::VirtualLine& second = platform_.Lines().AddLine(4);
  MakeDevice({});
  const std::string file = Write(kS0 + S2(0x0F8000, Bytes(16)) + kS8 + kS0);
  const std::string json = UniqueTempPath("vintrax_check") + ".json";
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "--fast" : "prescribed");
    std::vector<std::string> args = {"program", file, "--port", "3", "--port", "4", "--json", json};
    if (fast) args.push_back("--fast");
    EXPECT_EQ(Vintrax(args), 1);
    const std::string said = file + ": data after the end record on line 4";
    EXPECT_TRUE(Contains(err_.str(), said)) << err_.str();
    EXPECT_EQ(err_.str().find(said), err_.str().rfind(said)) << "said once, by the parent";
    EXPECT_EQ(out_.str(), "") << "no child's log, no summary";
    EXPECT_EQ(library_.calls, 0);
    EXPECT_TRUE(DeviceUntouched());
    EXPECT_TRUE(second.Log().empty());
    const std::string records = ReadFileText(json);
    for (const char* port : {"\"port\": \"COM3\"", "\"port\": \"COM4\""}) {
      const std::size_t at = records.find(port);
      ASSERT_NE(at, std::string::npos) << records;
      const std::string record = records.substr(at, records.find('\n', at) - at);
      EXPECT_TRUE(Contains(record, "\"result\": \"failed\"")) << record;
      EXPECT_TRUE(Contains(record, "\"failed_step\": \"Loading file\"")) << record;
      EXPECT_TRUE(Contains(record, "\"boot_version\": null")) << record;
      EXPECT_TRUE(Contains(record, "\"box_caption\": null")) << record;
      EXPECT_TRUE(Contains(record, "refused before any device was touched: " + said)) << record;
      EXPECT_TRUE(Contains(record, fast ? "\"pacing\": \"fast\"" : "\"pacing\": \"prescribed\"")) << record;
    }
  }
}

TEST_F(FirmwareCheckTest, OnePortsRefusalIsRecordedAsAFailureAtTheLoad) {
  MakeDevice({});
  const std::string file =
      Write(kS0 + S2(0x0F8000, Bytes(16)) + quillon::testing::SRecord('4', 0x0F8010, Bytes(16)) + kS8);
  const std::string json = UniqueTempPath("vintrax_check") + ".json";
  EXPECT_EQ(Vintrax({"verify", file, "--port", "3", "--json", json}), 1);
  const std::string record = ReadFileText(json);
  EXPECT_TRUE(Contains(record, "\"port\": \"COM3\"")) << record;
  EXPECT_TRUE(Contains(record, "\"operation\": \"verify\"")) << record;
  EXPECT_TRUE(Contains(record, "\"result\": \"failed\"")) << record;
  EXPECT_TRUE(Contains(record, "\"failed_step\": \"Loading file\"")) << record;
  EXPECT_TRUE(Contains(record, "\"program_length\": null")) << record;
  EXPECT_TRUE(Contains(record, "line 3: record type S4 is reserved")) << record;
  EXPECT_TRUE(DeviceUntouched());
}

// --- a file that changes while the pass runs -----------------------------------------------

TEST_F(FirmwareCheckTest, AFileThatChangesAfterTheCheckIsSaidToHaveChangedAndIsNotReadAgain) {
  MakeDevice({});
  const std::string file = Write(kS0 + S2(0x0F8000, Bytes(16)) + kS8);
  int reads = 0;
  library_.beforeReadFile = [&] {
    // The check passed the file; now it loses its end record, and after the
    // pass's load it goes away, so a further read would say it cannot be
    // opened.
    ++reads;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << kS0 + S2(0x0F8000, Bytes(16));
  };
  library_.afterReadFile = [&] { std::filesystem::remove(file); };
  EXPECT_EQ(Vintrax({"program", file, "--port", "3"}), 1);
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(Contains(out_.str(), "Loading file...\n[ERROR] Could not load file!\n")) << out_.str();
  EXPECT_TRUE(Contains(err_.str(), "KVBOOT_ReadFile failed with -110 (ERR_FILE)")) << err_.str();
  EXPECT_TRUE(Contains(err_.str(), file + " changed while the pass ran")) << err_.str();
  EXPECT_FALSE(Contains(err_.str(), "cannot open")) << "the file was read a third time:\n" << err_.str();
  EXPECT_FALSE(Contains(err_.str(), "has no end record")) << "the file was read a third time:\n" << err_.str();
  EXPECT_FALSE(Contains(out_.str(), "Erase flash memory")) << out_.str();
}

}  // namespace
}  // namespace vintrax::console
