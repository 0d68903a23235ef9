// vintrax program and verify check the whole firmware file with the
// library's readers before they touch a device: a file the loader refuses
// ends the command with exit 1 and the loader's account, naming the line,
// and the simulated device behind the port sees nothing, not even an open,
// in both pacings and with one port or several. `vintrax info` shows the
// same refusal. The pass loads the image the check read: a file changed
// or swapped while the pass runs never reaches the device, and the record's
// digest is always the digest of the bytes the device got.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "file_digest.h"
#include "firmware_image.h"
#include "processor_table.h"
#include "record_line.h"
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
    ++fileReads;
    if (beforeLoad) beforeLoad();
    return Call(inner().ReadFile(p, f));
  }
  int LoadImage(const quillon::FirmwareImage& image) override {
    if (beforeLoad) beforeLoad();
    return Call(inner().LoadImage(image));
  }
  int ProgLength(int* l) override { return Call(inner().ProgLength(l)); }
  int Erase() override { return Call(inner().Erase()); }
  int Program() override { return Call(inner().Program()); }
  int Verify() override {
    if (beforeVerify) beforeVerify();
    return Call(inner().Verify());
  }
  int Reset() override { return Call(inner().Reset()); }
  int ReadPage(std::uint32_t page, std::uint8_t* to) override { return Call(inner().ReadPage(page, to)); }
  int EraseBlockHolding(std::uint32_t address) override { return Call(inner().EraseBlockHolding(address)); }
  int EraseBlocks(std::uint16_t mask) override { return Call(inner().EraseBlocks(mask)); }
  int ProgramBlocks(std::uint16_t mask) override { return Call(inner().ProgramBlocks(mask)); }
  int ReadPara(unsigned char* b) override { return Call(inner().ReadPara(b)); }
  int WritePara(const unsigned char* b) override { return Call(inner().WritePara(b)); }

  int calls = 0;
  int fileReads = 0;  // KVBOOT_ReadFile: the file read by the library
  // Just before the pass's load (of the file or of an image), and before
  // its verify.
  std::function<void()> beforeLoad;
  std::function<void()> beforeVerify;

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

// Three firmware files of the same size: the one the pass is given, one
// with other bytes at the same place, one with bytes elsewhere.
const std::string kGiven = kS0 + S2(0x0F8000, Bytes(32, 0x11)) + kS8;
const std::string kOther = kS0 + S2(0x0F8000, Bytes(32, 0x22)) + kS8;
const std::string kElsewhere = kS0 + S2(0x0FF000, Bytes(32, 0x33)) + kS8;

// The whole flash as a pass of `text` leaves it on a blank device.
std::vector<std::uint8_t> FlashOf(const std::string& text) {
  quillon::TextSource source(text);
  const quillon::ImageRead read = quillon::ReadSRecordFile(source, *quillon::FindProcessor(3));
  EXPECT_EQ(read.report.status, 0);
  std::vector<std::uint8_t> flash;
  for (std::uint32_t at = 0x080000; at <= 0x0FFFFF; ++at) flash.push_back(read.image->ByteAt(at));
  return flash;
}

std::string Sha256Of(const std::string& text) { return *Sha256Text(text); }

// A watcher on the file swaps it while the pass runs: when the load starts
// it rewrites the file in place and renames another over it, and at the
// verify it does both again, leaving the file the pass was given in place,
// so that a look at the file after the pass finds it as it was. Or the
// path is a link, pointed at another file at the load and back at the
// verify. The pass programs the bytes whose digest its record holds (those
// it read before it touched the device), or fails: never a success with
// one file's digest over another's bytes.
TEST_F(FirmwareCheckTest, AFileSwappedWhileThePassRunsNeverReachesTheDeviceUnderTheRecordsDigest) {
  const std::string folder = UniqueTempPath("vintrax_swapped");
  std::filesystem::create_directories(folder);
  const auto put = [&](const std::string& name, const std::string& text) {
    std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc) << text;
    return folder + "/" + name;
  };
  const auto renameOver = [&](const std::string& text, const std::string& path) {
    std::filesystem::rename(put("incoming", text), path);
  };
  const auto relink = [&](const std::string& target, const std::string& link) {
    std::filesystem::create_symlink(target, folder + "/incoming-link");
    std::filesystem::rename(folder + "/incoming-link", link);
  };
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool link;
  };
  const std::vector<Case> cases = {
      {"rewritten and renamed over", {}, false},
      {"rewritten and renamed over, answer-paced", {"--fast"}, false},
      {"with a serial number", {"--serial-at", "0x0FF800", "--serial-format", "dec:4", "--serial-start", "42"}, false},
      {"a link pointed elsewhere", {}, true},
      {"a link pointed elsewhere, with a serial number",
       {"--serial-at", "0x0FF800", "--serial-format", "dec:4", "--serial-start", "42"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDevice({});
    const std::string given = put("given.mot", kGiven);
    const std::string other = put("other.mot", kOther);
    const std::string path = folder + "/firmware.mot";
    std::filesystem::remove(path);
    if (c.link) {
      std::filesystem::create_symlink(given, path);
      library_.beforeLoad = [&] { relink(other, path); };
      library_.beforeVerify = [&] { relink(given, path); };
    } else {
      std::filesystem::copy_file(given, path);
      library_.beforeLoad = [&] {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << kOther;
        renameOver(kElsewhere, path);
      };
      library_.beforeVerify = [&] {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << kElsewhere;
        renameOver(kGiven, path);
      };
    }
    library_.fileReads = 0;
    const std::string json = folder + "/record.json";
    std::vector<std::string> args = {"program", path, "--port", "3", "--expect-sha256", Sha256Of(kGiven),
                                     "--json", json};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const int code = Vintrax(args);
    library_.beforeLoad = nullptr;
    library_.beforeVerify = nullptr;
    EXPECT_EQ(Sha256Of(ReadFileText(path)), Sha256Of(kGiven)) << "the file is back as it was given";

    const std::string record = ReadFileText(json);
    const bool succeeded = Contains(record, "\"result\": \"success\"");
    EXPECT_EQ(succeeded, code == 0) << record;
    // The record's digest, and the file of it.
    const std::size_t at = record.find("\"file_sha256\": \"");
    ASSERT_NE(at, std::string::npos) << record;
    const std::string digest = record.substr(at + 16, 64);
    std::string recorded;
    for (const std::string* text : {&kGiven, &kOther, &kElsewhere}) {
      if (Sha256Of(*text) == digest) recorded = *text;
    }
    ASSERT_FALSE(recorded.empty()) << "the record names none of the files: " << record;
    if (succeeded) {
      // The device holds the recorded file's bytes, the number's aside.
      std::vector<std::uint8_t> flash = Device().Flash().Bytes();
      if (!c.options.empty() && c.options[0] == "--serial-at") {
        EXPECT_EQ(Device().Flash().Read(0x0FF800, 4), (std::vector<std::uint8_t>{'0', '0', '4', '2'}));
        std::fill_n(flash.begin() + (0x0FF800 - 0x080000), 4, 0xFF);
      }
      EXPECT_TRUE(flash == FlashOf(recorded)) << "success recorded with the digest of one file over another's bytes";
    }
    // The bytes the pass was given before it touched the device reached it
    // whole: the library never read the file.
    EXPECT_EQ(code, 0) << err_.str() << out_.str();
    EXPECT_EQ(digest, Sha256Of(kGiven));
    EXPECT_EQ(library_.fileReads, 0);
  }
}

}  // namespace
}  // namespace vintrax::console
