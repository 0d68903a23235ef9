// vintrax read, erase and blank-check in the process against the simulated
// device on the virtual clock: the files read load back through the
// library's own readers as the device's flash, byte for byte; a read that
// fails leaves no file behind; erases by address and of everything, and a
// block that ignores its erase; blank check's two outcomes; and every way
// these fail reaches the exit code.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Quillon.h"
#include "console_app.h"
#include "device_library.h"
#include "file_digest.h"
#include "image.h"
#include "image_writer.h"
#include "processor_table.h"
#include "run_doubles.h"
#include "support/device_fixture.h"
#include "support/temp_path.h"
#include "support/text_file.h"

namespace vintrax::console {
namespace {

using quillon::testing::Contains;
using quillon::testing::ReadFileText;
using quillon::testing::UniqueTempPath;
using ByteVector = std::vector<std::uint8_t>;

// The flash runs from 0x080000 to 0x0FFFFF: 0x80000 bytes, which is 2048 pages of 256 bytes. The
// page counts expected below (2048 read commands, 2048 pages in a message) follow from these two
// numbers.
constexpr std::uint32_t kFlashBase = 0x080000;  // the M16C/62P's 512 KiB
constexpr std::size_t kFlashSize = 0x80000;

// A pattern that differs from page to page and from 0xFF.
ByteVector Pattern(std::size_t n, std::uint8_t seed) {
  // The remainder by 0xFF lies between 0 and 254, so no byte of data can pass for a blank one, and
  // a page filled from here can't be dropped as blank. With seed 1, byte 0 is 1, byte 8 is 249 and
  // byte 9 is 280 % 255 = 25. Byte 256, the first of the next page, is 7938 % 255 = 33, so a page
  // read in place of its neighbour shows up in a comparison.
  ByteVector bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + seed + i / 256) % 0xFF);
  return bytes;
}

// Each test gets a temporary folder and a simulated device. The device outlives a call of
// Vintrax(), so a test can run several commands in turn against the same flash, while the library
// session is new for each command.
class FlashCommands : public quillon::testing::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // A value inherited from the shell that starts the tests must not reach the commands run here.
    unsetenv("QUILLON_TRACE");
    folder_ = UniqueTempPath("vintrax_flash_commands");
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // The overload with an error code doesn't throw for a file system error, so a folder that
    // can't be removed doesn't end the teardown before the base class has done its part.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    DeviceTest::TearDown();
  }
  int Vintrax(std::vector<std::string> args) {
    // Both streams are emptied first, so out_ and err_ hold the text of the latest command alone.
    // A test has to check one run's text before it starts the next.
    out_.str({});
    err_.str({});
    // The program name goes in before the pointers are taken: an insertion afterwards moves the
    // strings and would leave argv pointing at stale text. args must also stay alive and unchanged
    // until RunVintrax returns.
    args.insert(args.begin(), "vintrax");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    // A session of its own, as a vintrax just started has.
    SessionLibrary library;
    ConsoleContext context{out_, err_, library, clock_, false, false};
    return RunVintrax(static_cast<int>(argv.size()), argv.data(), context);
  }
  // A device whose flash holds data in blocks 12 (its first pages), 5 and 0,
  // blank elsewhere.
  devsim::InProcessDevice& DeviceWithData(devsim::DeviceSettings settings = {}) {
    // The device must exist before its flash is filled, and OpenId() must come last: the M16C
    // keeps its ID bytes in the vector table at the top of the flash, inside the page at 0x0FFF00
    // that the third Store fills. Without it the pattern would be the ID code and the default code
    // would be rejected. The middle range ends at 0x0F107F, so it starts and stops inside a page.
    MakeDevice(settings);
    Device().Flash().Store(0x080000, Pattern(0x300, 1));
    Device().Flash().Store(0x0F0080, Pattern(0x1000, 2));
    Device().Flash().Store(0x0FFF00, Pattern(0x100, 3));
    OpenId();
    return Device();
  }
  // The ID positions as the check's default code (seven 0xFF) passes them.
  void OpenId() { Device().Flash().SetIdCode({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  // A directory iterator gives its entries in no set order, so the names are sorted to let tests
  // compare the whole list. Comparing the list also catches a leftover file whose name the test
  // doesn't know.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The M16C/62P's flash as the library's reader loads `path` (S-records: 0,
  // Intel HEX: 1) into an image window; the window is the flash.
  ByteVector LoadedFlash(const std::string& path, int format) {
    // Processor 3 is the number that the commands hand to KVBOOT_Init, as the verbose test shows.
    // A failed load is recorded without ending the test, and the window is returned as it stands.
    // Addresses that no record covers must read 0xFF here, or a file without its blank pages could
    // not equal the flash.
    auto image = std::make_unique<quillon::LibraryImage>();
    const quillon::LoadReport report = quillon::ReadImageFile(*image, *quillon::FindProcessor(3), path.c_str(), format);
    EXPECT_EQ(report.status, 0) << path;
    return ByteVector(image->imageBuffer.begin(), image->imageBuffer.end());
  }
  // Page program commands: 0x41 and the page's two bytes (a probe's "A" is
  // no such command).
  std::size_t ProgramCommands() const {
    // This relies on the log keeping each host write apart: the command and its page go out as one
    // write of three bytes, so a data byte 0x41 inside a longer write isn't counted.
    std::size_t count = 0;
    for (const quillon::testing::HostWrite& write : Writes()) {
      if (write.bytes.size() == 3 && write.bytes.front() == 0x41) ++count;
    }
    return count;
  }
  std::size_t Count(const std::vector<std::uint8_t>& writes, std::uint8_t command) const {
    return static_cast<std::size_t>(std::count(writes.begin(), writes.end(), command));
  }

  // Made anew in SetUp and removed in TearDown, with whatever a command left in it.
  std::string folder_;
  std::ostringstream out_;
  std::ostringstream err_;
  // Declared before clock_, which is built on it: members are constructed in this order and
  // destroyed in the reverse, so the journal is there for the clock's whole life.
  vintrax::testing::Journal journal_;
  vintrax::testing::FakeStepClock clock_{journal_};
};

// --- read --------------------------------------------------------------------------

struct ReadFormat {
  // Becomes the last part of the test's name, so it must be unique in the list and made of letters
  // and digits.
  const char* name;
  std::string file;                // its name: the extension may give the format
  std::vector<std::string> extra;  // options
  int loaderFormat;                // 0 S-records, 1 Intel HEX, -1 raw
};

class ReadInto : public FlashCommands, public ::testing::WithParamInterface<ReadFormat> {};

// Reads the whole flash into one file, then turns that file back into 512 KiB of bytes and
// compares them with the simulated device's own. Record files go through the library's reader, so
// the writer is held to what the loader accepts rather than to a fixed text.
TEST_P(ReadInto, AFileThatLoadsBackAsTheDevicesFlashByteForByte) {
  DeviceWithData();
  const std::string out = Path(GetParam().file);
  std::vector<std::string> args = {"read", "--port", "3", "--out", out, "--fast"};
  args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
  ASSERT_EQ(Vintrax(args), 0) << err_.str() << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "Read flash memory... 0x080000-0x0FFFFF, 2048 pages\n")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "Success: Flash memory read into " + out + ".")) << out_.str();
  const ByteVector& flash = Device().Flash().Bytes();
  // Fatal on purpose: the comparisons below mean something only if the device shows its whole
  // flash.
  ASSERT_EQ(flash.size(), kFlashSize);
  // A raw file carries no addresses. Its first byte stands for 0x080000 and it must hold the blank
  // pages too, so it is compared directly.
  if (GetParam().loaderFormat < 0) {
    const std::string text = ReadFileText(out);
    EXPECT_TRUE(ByteVector(text.begin(), text.end()) == flash);
  } else {
    EXPECT_TRUE(LoadedFlash(out, GetParam().loaderFormat) == flash);
  }
  // The list must be exactly the one name, so a temporary file that outlives a successful read
  // fails the test as well.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{GetParam().file}) << "no temporary file is left";
}

// The extension picks the format in the cases without a format option; flash.txt says nothing
// about one and needs --format. The --keep-blank case must load back as the same flash, because
// written 0xFF bytes and absent ones come to the same window.
INSTANTIATE_TEST_SUITE_P(
    Formats, ReadInto,
    ::testing::Values(ReadFormat{"SRecordsByExtension", "flash.mot", {}, 0},
                      ReadFormat{"SRecordsS28", "flash.s28", {}, 0},
                      ReadFormat{"IntelHexByExtension", "flash.hex", {}, 1},
                      ReadFormat{"RawByExtension", "flash.bin", {}, -1},
                      ReadFormat{"IntelHexByOption", "flash.txt", {"--format", "ihex"}, 1},
                      ReadFormat{"SRecordsKeepingBlankPages", "flash.srec", {"--keep-blank"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts lines, one to a record. Without blank pages the file has 2 + 21 * 8 = 170 lines; with
// them it has 2 + 2048 * 8 = 16386.
TEST_F(FlashCommands, RecordFilesLeaveBlankPagesOutUnlessKept) {
  DeviceWithData();
  ASSERT_EQ(Vintrax({"read", "--port", "3", "--out", Path("a.mot"), "--fast"}), 0) << err_.str();
  ASSERT_EQ(Vintrax({"read", "--port", "3", "--out", Path("b.mot"), "--fast", "--keep-blank"}), 0) << err_.str();
  const std::string without = ReadFileText(Path("a.mot"));
  const std::string with = ReadFileText(Path("b.mot"));
  // 3 + 17 + 1 pages hold data (the 0x1000 bytes from 0x0F0080 touch 17), 8
  // records of 32 bytes a page; S0 and S8 besides.
  EXPECT_EQ(std::count(without.begin(), without.end(), '\n'), 2 + 21 * 8);
  EXPECT_EQ(std::count(with.begin(), with.end(), '\n'), 2 + 2048 * 8);
  // The count 0x24 is 36: three address bytes, 32 data bytes and the checksum. The data starts at
  // 0x0F0080, so this record holds only 0xFF and is there because other bytes of its page are not
  // blank.
  EXPECT_TRUE(Contains(without, "S2240F0000")) << "a page with data is written whole";
  // The data ends in page 0x0F10, so page 0x0F20 is blank from end to end.
  EXPECT_FALSE(Contains(without, "S2240F2000")) << "a blank page is left out";
}

TEST_F(FlashCommands, ARangeReadsOnlyItsBytes) {
  DeviceWithData();
  const std::string out = Path("part.bin");
  // Both ends of a range belong to it, so this is 0x200 bytes, and the 0x prefix may be left out.
  // The range starts and ends inside a page: pages are read whole, and the file must hold just the
  // bytes asked for.
  ASSERT_EQ(Vintrax({"read", "--port", "3", "--out", out, "--range", "0F0010:0x0F020F"}), 0) << err_.str();
  const std::string text = ReadFileText(out);
  EXPECT_TRUE(ByteVector(text.begin(), text.end()) == Device().Flash().Read(0x0F0010, 0x200));
  EXPECT_EQ(Count(CommandBytes(), 0xFF), 3u) << "pages 0x0F00 to 0x0F02 only";
}

// The line dies half-way through the read: nothing new is left, and a file
// that was there keeps what it held.
TEST_F(FlashCommands, AReadThatFailsHalfWayLeavesNoNewFileAndAnOldOneUntouched) {
  devsim::DeviceSettings settings;
  settings.deadAfterBytes = 100'000;  // some 380 pages into the read
  // The round without an old file comes first because it expects an empty folder. The second round
  // writes flash.mot itself, and that file stays.
  for (const bool old : {false, true}) {
    DeviceWithData(settings);
    // The earlier round ended with a dead line, so the library's state is cleared to let each
    // round begin alike.
    quillon::testing::ResetLibraryState();
    const std::string out = Path("flash.mot");
    if (old) std::ofstream(out, std::ios::binary) << "the old file";
    EXPECT_EQ(Vintrax({"read", "--port", "3", "--out", out, "--fast"}), 1) << out_.str();
    EXPECT_TRUE(Contains(err_.str(), "vintrax: ReadFlashPage failed with")) << err_.str();
    EXPECT_TRUE(Contains(out_.str(), "[ERROR] Read flash memory failed.")) << out_.str();
    if (old) {
      // The old text can survive only if the target isn't opened for writing before the read has
      // succeeded; the folder check that follows shows that no partial file stays beside it.
      EXPECT_EQ(ReadFileText(out), "the old file");
      EXPECT_EQ(FolderEntries(), std::vector<std::string>{"flash.mot"});
    } else {
      EXPECT_TRUE(FolderEntries().empty());
    }
  }
}

// Signals at a moment of the work on the virtual clock (what the real
// platform learns from the stop pipe told to the virtual one at the same
// moment): each command ends as a pass does.
struct Ending {
  // One way to be interrupted: the command, the signals sent one straight after the other, and
  // what must follow. One signal lets the command stop in order and reset the device; a second one
  // makes it give up without the reset.
  const char* name;
  std::vector<std::string> args;  // OUT: a file in the test's folder
  std::vector<int> signals;
  int exitCode;
  bool reset;  // the device got its reset
};

class FlashCommandEndings : public FlashCommands, public ::testing::WithParamInterface<Ending> {};

// The signals arrive from inside the run, when the virtual clock reaches the scheduled moment.
// Afterwards the test looks at four things that could be left behind: an open port, a call on a
// closed handle, a partial output file and a device still in its boot loader.
TEST_P(FlashCommandEndings, ResetTheDeviceOrSaySoAndGiveThePortBack) {
  DeviceWithData();
  auto& clock = platform_.Clock();
  const std::vector<int> signals = GetParam().signals;
  // Must be scheduled before Vintrax() is called, since that call doesn't return until the command
  // is over. Five virtual seconds have to fall within the work, and the cases run without --fast.
  // A handler must be in place by then, as the default action of these signals ends the test
  // process.
  clock.Schedule(clock.NowUs() + 5'000'000, [this, signals] {
    for (std::size_t i = 0; i < signals.size(); ++i) {
      // raise() returns after the handler has run, so the command knows of the signal before the
      // virtual platform is told to stop or to abandon.
      raise(signals[i]);
      if (i == 0) platform_.RequestStop();
      if (i == 1) platform_.RequestAbandon();
    }
  });
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args) {
    if (arg == "OUT") arg = Path("flash.hex");
  }
  args.insert(args.end(), {"--json", Path("record.json")});
  // One signal gives 1; two give 128 plus the signal's number, which is 130 for SIGINT and 143 for
  // SIGTERM.
  EXPECT_EQ(Vintrax(args), GetParam().exitCode) << out_.str() << err_.str();
  EXPECT_TRUE(Contains(err_.str(), "vintrax: interrupted")) << err_.str();
  EXPECT_FALSE(line_.HostOpen()) << "the port is closed";
  EXPECT_EQ(platform_.Lines().CallsOnClosedHandles(), 0);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"record.json"}) << "no file but the record";
  EXPECT_TRUE(Contains(ReadFileText(Path("record.json")), "\"result\": \"interrupted\"")) << ReadFileText(Path("record.json"));
  if (GetParam().reset) {
    EXPECT_EQ(Device().Mode(), devsim::DeviceMode::Application) << "the device was reset";
  } else {
    EXPECT_EQ(Device().Mode(), devsim::DeviceMode::BootLoader);
    EXPECT_TRUE(Contains(err_.str(), "the device was not reset and may still run its boot loader")) << err_.str();
  }
}

// The commands with two signals are the ones that expect no reset. The read cases write to OUT,
// which the test replaces with a path in its own folder, so the same table serves each test's
// folder.
const Ending kEndings[] = {
    {"InterruptedRead", {"read", "--port", "3", "--out", "OUT"}, {SIGINT}, 1, true},
    {"TerminatedRead", {"read", "--port", "3", "--out", "OUT"}, {SIGTERM}, 1, true},
    {"ReadInterruptedTwice", {"read", "--port", "3", "--out", "OUT"}, {SIGINT, SIGINT}, 128 + SIGINT, false},
    {"HungUpErase", {"erase", "--port", "3", "--all"}, {SIGHUP}, 1, true},
    {"EraseTerminatedTwice", {"erase", "--port", "3", "--all"}, {SIGTERM, SIGTERM}, 128 + SIGTERM, false},
    {"InterruptedBlankCheck", {"blank-check", "--port", "3"}, {SIGINT}, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Signals, FlashCommandEndings, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

// For a read, the record's "file" is the output file, not an input. The range is a single page to
// keep the run short.
TEST_F(FlashCommands, TheRecordNamesTheOperation) {
  DeviceWithData();
  const std::string json = Path("record.json");
  ASSERT_EQ(Vintrax({"read", "--port", "3", "--out", Path("flash.bin"), "--json", json, "--range",
                     "0x0FFF00:0x0FFFFF"}),
            0)
      << err_.str();
  const std::string record = ReadFileText(json);
  EXPECT_TRUE(Contains(record, "\"operation\": \"read\", \"file\": \"" + Path("flash.bin") + "\"")) << record;
  EXPECT_TRUE(Contains(record, "\"boot_version\": \"VER.1.00\", \"result\": \"success\"")) << record;
}

// --- erase -------------------------------------------------------------------------

TEST_F(FlashCommands, EraseByAnAddressInTheMiddleOfABlockErasesThatBlockAlone) {
  MakeDevice({});
  // The fill overwrites the ID bytes too, so OpenId() has to follow it, or the default code would
  // not pass.
  Device().Flash().Fill(0x00);
  OpenId();
  // Address 0x0F4321 is neither the start nor the end of block 5, so the command has to find the
  // block that holds it.
  ASSERT_EQ(Vintrax({"erase", "--port", "3", "--block", "0F4321", "--fast"}), 0) << err_.str() << out_.str();
  EXPECT_TRUE(Device().Flash().Read(0x0F0000, 0x8000) == ByteVector(0x8000, 0xFF));
  // The last byte of the block below and the first byte of the block above: an erase that ran over
  // either edge would turn one of them into 0xFF.
  EXPECT_EQ(Device().Flash().At(0x0EFFFF), 0x00);
  EXPECT_EQ(Device().Flash().At(0x0F8000), 0x00);
  // The two counts work together: one erase command in all, and that one is for page 0x0F00. The
  // page goes out low byte first, hence 0x00 and then 0x0F.
  EXPECT_EQ(CountWritesStartingWith({0x20}), 1u);
  EXPECT_EQ(CountWritesStartingWith({0x20, 0x00, 0x0F}), 1u) << "the block's first page";
  EXPECT_TRUE(Contains(out_.str(), "Block 5 (0x0F0000-0x0F7FFF) erased.")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "Every erased block reads blank.")) << out_.str();
}

TEST_F(FlashCommands, EraseAllLeavesEveryByteBlank) {
  MakeDevice({});
  Device().Flash().Fill(0x12);
  OpenId();
  ASSERT_EQ(Vintrax({"erase", "--port", "3", "--all", "--fast"}), 0) << err_.str();
  EXPECT_TRUE(Device().Flash().TotallyBlank());
  // A blank flash alone would not show a block erased twice; the number of commands does.
  EXPECT_EQ(CountWritesStartingWith({0x20}), 13u) << "every block once";
}

// The device reports success for block 5 but keeps its bytes, so only reading the block back can
// tell. The command must name that block, still erase the other one, and still reset the device.
TEST_F(FlashCommands, ABlockThatIgnoresItsEraseFailsTheCommandNamingIt) {
  devsim::DeviceSettings settings;
  settings.eraseIgnoredBlocks = {5};
  MakeDevice(settings);
  Device().Flash().Fill(0x00);
  OpenId();
  // 0x0F8000 lies in block 4 and 0x0F0100 in block 5. The message gives 0x0F0000 rather than the
  // address typed, because the fill left data from the block's first byte on.
  EXPECT_EQ(Vintrax({"erase", "--port", "3", "--block", "0x0F8000", "--block", "0x0F0100", "--fast"}), 1);
  EXPECT_TRUE(Contains(err_.str(), "block 5 (0x0F0000-0x0F7FFF) holds data after the device said it erased it "
                                   "(first at 0x0F0000)"))
      << err_.str();
  EXPECT_TRUE(Device().Flash().Read(0x0F8000, 0x2000) == ByteVector(0x2000, 0xFF)) << "block 4 was erased";
  EXPECT_TRUE(Contains(out_.str(), "[ERROR] Check the erased blocks failed.")) << out_.str();
  EXPECT_EQ(Device().Mode(), devsim::DeviceMode::Application) << "the device was reset";
}

TEST_F(FlashCommands, EraseRefusesToRunWithoutItsBlocks) {
  MakeDevice({});
  Device().Flash().Fill(0x00);
  // Neither choice, both choices at once, an address one byte below the flash, and a word that is
  // no address. These are errors of the command line, so the exit code is 2, not the 1 of a failed
  // operation.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"erase", "--port", "3"},
           {"erase", "--port", "3", "--all", "--block", "0x0F0000"},
           {"erase", "--port", "3", "--block", "0x07FFFF"},
           {"erase", "--port", "3", "--block", "banana"}}) {
    EXPECT_EQ(Vintrax(args), 2) << args.size();
    EXPECT_FALSE(err_.str().empty());
  }
  // Checked once after the four runs: the log gathers what any of them sent, so a single byte from
  // one of them would show.
  EXPECT_TRUE(line_.Log().empty()) << "no device was touched";
}

// --- blank check -------------------------------------------------------------------

TEST_F(FlashCommands, BlankCheckPassesOnABlankFlash) {
  // No OpenId() is needed: on a blank flash the ID bytes are already seven 0xFF.
  MakeDevice({});
  EXPECT_EQ(Vintrax({"blank-check", "--port", "3", "--fast"}), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "Success: Flash memory blank: 0x080000-0x0FFFFF reads 0xFF.")) << out_.str();
  EXPECT_EQ(Count(CommandBytes(), 0xFF), 2048u);
}

TEST_F(FlashCommands, BlankCheckCountsThePagesWithDataAndNamesTheFirst) {
  MakeDevice({});
  // One byte each in pages 0x0A00 and 0x0FF7, which makes two pages. The check goes on past the
  // first difference, or it could not give the count.
  Device().Flash().Store(0x0A0042, {0x00});
  Device().Flash().Store(0x0FF7FF, {0x7E});
  EXPECT_EQ(Vintrax({"blank-check", "--port", "3", "--fast"}), 1);
  EXPECT_TRUE(Contains(err_.str(), "not blank: 2 of 2048 pages of 0x080000-0x0FFFFF hold data; the first byte that is "
                                   "not 0xFF is at 0x0A0042"))
      << err_.str();
  // The record names the step and the status of a flash that differs.
  const std::string json = Path("check.json");
  // The same check once more, now with a record; a blank check writes nothing, so it finds the
  // same two pages. The last run below moves each end of the range one byte inwards, from 0x0A0042
  // to 0x0A0043 and from 0x0FF7FF to 0x0FF7FE, and passes: bytes outside the range don't count
  // even when their page is read.
  EXPECT_EQ(Vintrax({"blank-check", "--port", "3", "--fast", "--json", json}), 1);
  const std::string record = ReadFileText(json);
  EXPECT_TRUE(Contains(record, "\"operation\": \"blank-check\"")) << record;
  EXPECT_TRUE(Contains(record, "\"result\": \"failed\", \"failed_step\": \"Blank check\", \"failed_call\": "
                               "\"KVBOOT_Verify\", \"status\": -108")) << record;
  EXPECT_TRUE(Contains(record, "\"remark\": \"not blank: 2 of 2048 pages")) << record;
  // A range that leaves them out is blank.
  EXPECT_EQ(Vintrax({"blank-check", "--port", "3", "--range", "0A0043:0FF7FE", "--fast"}), 0) << err_.str();
}

// --verbose shows each session call of read, erase and blank-check as it
// shows a pass's calls: the connection's, the work's and the reset.
TEST_F(FlashCommands, VerboseShowsEverySessionCallOfTheWork) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> calls;
  };
  // The ranges are kept small so that the page calls can be listed: 0F0000:0F01FF is pages 0x0F00
  // and 0x0F01. Erasing block 0 ends with a look at its last page, 0x0FFF, which held data before.
  // Page 0x0E00 is blank in DeviceWithData(), so the blank check succeeds.
  const Case cases[] = {
      {{"read", "--port", "3", "--out", "OUT", "--range", "0F0000:0F01FF"},
       {"vintrax: VUZA_InitFix(port 3, baud 0) -> 0 success", "vintrax: KVBOOT_Init(port 3, baud 0, processor 3) -> 0",
        "vintrax: KVBOOT_IDcheck() -> 0", "vintrax: ReadFlashPage(page 0x0F00) -> 0 success",
        "vintrax: ReadFlashPage(page 0x0F01) -> 0 success", "vintrax: KVBOOT_Reset() -> 0"}},
      {{"erase", "--port", "3", "--block", "0x0FF000"},
       {"vintrax: KVBOOT_IDcheck() -> 0", "vintrax: EraseBlockHolding(0x0FF000) -> 0 success",
        "vintrax: ReadFlashPage(page 0x0FFF) -> 0 success", "vintrax: KVBOOT_Reset() -> 0"}},
      {{"blank-check", "--port", "3", "--range", "0E0000:0E00FF"},
       {"vintrax: KVBOOT_IDcheck() -> 0", "vintrax: ReadFlashPage(page 0x0E00) -> 0 success",
        "vintrax: KVBOOT_Reset() -> 0"}},
  };
  for (const Case& c : cases) {
    DeviceWithData();
    // The option stands before the command's name.
    std::vector<std::string> args = {"--verbose"};
    for (const std::string& arg : c.args) args.push_back(arg == "OUT" ? Path("out.mot") : arg);
    EXPECT_EQ(Vintrax(args), 0) << err_.str();
    for (const std::string& call : c.calls) EXPECT_TRUE(Contains(err_.str(), call)) << call << "\n" << err_.str();
  }
}

// --- every failure reaches the exit code ---------------------------------------------

struct FailureWay {
  // One way for a command to fail. The function changes the settings from which the device is then
  // built, and the cause is the text that must turn up on the error stream.
  const char* name;
  std::vector<std::string> args;
  std::function<void(devsim::DeviceSettings&)> device;
  std::string cause;
};

class FlashCommandFailure : public FlashCommands, public ::testing::WithParamInterface<FailureWay> {};

TEST_P(FlashCommandFailure, EndsInOneAndSaysWhy) {
  devsim::DeviceSettings settings;
  // Must run before MakeDevice(), which takes the settings.
  GetParam().device(settings);
  MakeDevice(settings);
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args) {
    if (arg == "OUT") arg = Path("out.mot");
  }
  EXPECT_EQ(Vintrax(args), 1) << out_.str();
  EXPECT_TRUE(Contains(err_.str(), GetParam().cause)) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "ERROR: An error occured!")) << out_.str();
  // Matters for the reads, which must leave no output file behind; the erase and blank-check cases
  // name none.
  EXPECT_FALSE(std::filesystem::exists(Path("out.mot")));
}

// The ID cases give the device a code other than the default seven 0xFF. The case with --boot-mode
// leaves the settings alone. A dead line after 20000 bytes comes well after the connection but
// within the first hundred pages of 2048, so the failure falls on a page read.
const FailureWay kFailureWays[] = {
        FailureWay{"ReadIdRejected", {"read", "--port", "3", "--out", "OUT"},
                   [](auto& s) { s.idCode = {{1, 2, 3, 4, 5, 6, 7}}; }, "vintrax: KVBOOT_IDcheck failed with -115 (ERR_ID)"},
        FailureWay{"ReadNoBootLoader", {"read", "--port", "3", "--out", "OUT", "--boot-mode"},
                   [](auto&) {}, "vintrax: KVBOOT_Init failed with -105 (ERR_NO_ANSWER)"},
        FailureWay{"ReadShortPage", {"read", "--port", "3", "--out", "OUT", "--fast"},
                   [](auto& s) { s.shortReadPages = {0x0C00}; }, "vintrax: ReadFlashPage failed with -108 (ERR_COMM)"},
        FailureWay{"EraseLockedBlock", {"erase", "--port", "3", "--block", "0x0FF000"},
                   [](auto& s) { s.eraseErrorBlocks = {0}; }, "block 0 (0x0FF000-0x0FFFFF) could not be erased"},
        FailureWay{"EraseSilentDevice", {"erase", "--port", "3", "--all", "--fast"},
                   [](auto& s) { s.stuckBusyAfterOperations = 1; }, "vintrax: EraseBlockHolding failed with -105 (ERR_NO_ANSWER)"},
        FailureWay{"BlankCheckIdRejected", {"blank-check", "--port", "3"},
                   [](auto& s) { s.idCode = {{1, 2, 3, 4, 5, 6, 7}}; }, "KVBOOT_IDcheck failed"},
        FailureWay{"BlankCheckLineDies", {"blank-check", "--port", "3", "--fast"},
                   [](auto& s) { s.deadAfterBytes = 20000; }, "vintrax: ReadFlashPage failed"}};

INSTANTIATE_TEST_SUITE_P(Ways, FlashCommandFailure, ::testing::ValuesIn(kFailureWays),
                         [](const auto& info) { return std::string(info.param.name); });

// --- program --preverify ------------------------------------------------------------

// Firmware in blocks 5, 4 and 0 of the M16C/62P.
std::string PreverifyFirmware() {
  using quillon::testing::S2;
  // Four whole pages from 0x0F0000, two from 0x0F8000 and 16 bytes of one page at 0x0FF000: seven
  // pages in three blocks. The counts of reads, erases and writes in the tests below rest on this
  // layout. It stays clear of the last page, so the ID bytes remain 0xFF and later runs can
  // connect with the default code.
  std::string records = quillon::testing::kS0;
  for (std::uint32_t at = 0; at < 0x400; at += 32) records += S2(0x0F0000 + at, Pattern(32, 4));
  for (std::uint32_t at = 0; at < 0x200; at += 32) records += S2(0x0F8000 + at, Pattern(32, 5));
  records += S2(0x0FF000, Pattern(16, 6));
  return records + quillon::testing::kS8;
}

// Programs the firmware once before each test, so a test starts from a device that already matches
// the file and then changes just the bytes it is about.
class Preverify : public FlashCommands {
 protected:
  void SetUp() override {
    // Comes first, because Path() needs the folder that the base class creates.
    FlashCommands::SetUp();
    firmware_ = Path("firmware.mot");
    std::ofstream(firmware_, std::ios::binary) << PreverifyFirmware();
    MakeDevice({});
    // The board holds the file, as a pass left it.
    ASSERT_EQ(Vintrax({"program", firmware_, "--port", "3", "--fast"}), 0) << err_.str();
    // Taken from the device after a real pass, so it is the reference for "what a pass leaves",
    // with 0xFF wherever the file has nothing.
    flash_ = Device().Flash().Bytes();
    // The setup's own pass erased and wrote pages. Clearing the library's state and the line's log
    // lets the tests count the commands of their own run from zero.
    quillon::testing::ResetLibraryState();
    line_.ClearLog();
  }
  std::string firmware_;
  ByteVector flash_;
};

// The decision to do nothing must be based on a comparison of the flash: 128 + 32 + 16 pages are
// read, and no further round of reads follows for a verify. The run still counts as a successful
// program operation and still ends with a reset.
TEST_F(Preverify, ADeviceThatHoldsTheFileIsNeitherErasedNorWritten) {
  const std::string json = Path("record.json");
  ASSERT_EQ(Vintrax({"program", firmware_, "--port", "3", "--preverify", "--json", json}), 0) << err_.str();
  EXPECT_EQ(CountWritesStartingWith({0x20}), 0u) << "no erase";
  EXPECT_EQ(ProgramCommands(), 0u) << "no program";
  // Blocks 5, 4 and 0 hold the file: every page of each is compared, the
  // pages the file leaves out included (128 + 32 + 16).
  EXPECT_EQ(CountWritesStartingWith({0xFF}), 176u) << "every page of the file's blocks, each read once";
  EXPECT_TRUE(Device().Flash().Bytes() == flash_);
  EXPECT_TRUE(Contains(out_.str(), "The device already holds the file: nothing to erase or write.")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "Success: The device already holds the file.")) << out_.str();
  const std::string record = ReadFileText(json);
  EXPECT_TRUE(Contains(record, "\"operation\": \"program\"")) << record;
  EXPECT_TRUE(Contains(record, "\"pages_written\": 0")) << record;
  EXPECT_TRUE(Contains(record, "\"preverified\": \"identical\"")) << record;
  EXPECT_TRUE(Contains(record, "\"result\": \"success\"")) << record;
  EXPECT_EQ(Device().Mode(), devsim::DeviceMode::Application) << "the device was reset";
}

TEST_F(Preverify, OneChangedBlockIsErasedAndWrittenAloneAndEveryPageVerified) {
  // This byte is in page 0x0F81, the second page of block 4. The comparison therefore reads two
  // pages of that block and stops, as the block has to be erased anyway.
  Device().Flash().Store(0x0F8105, {0x00});  // block 4 differs from the file
  const std::string json = Path("record.json");
  ASSERT_EQ(Vintrax({"program", firmware_, "--port", "3", "--preverify", "--json", json}), 0) << err_.str();
  EXPECT_EQ(CountWritesStartingWith({0x20}), 1u);
  EXPECT_EQ(CountWritesStartingWith({0x20, 0x80, 0x0F}), 1u) << "block 4 alone";
  // Two pages, though one byte differed: the erase also clears page 0x0F80, which matched before,
  // so both of the file's pages in the block must be written again.
  EXPECT_EQ(ProgramCommands(), 2u);
  EXPECT_EQ(CountWritesStartingWith({0x41, 0x80, 0x0F}), 1u);
  EXPECT_EQ(CountWritesStartingWith({0x41, 0x81, 0x0F}), 1u);
  EXPECT_TRUE(Device().Flash().Bytes() == flash_) << "the flash holds the file again";
  // Every page of blocks 5 and 0 read to compare, block 4's up to the one
  // that differs, block 4's two pages read back after their write, and the
  // file's seven pages read again by the verify.
  EXPECT_EQ(CountWritesStartingWith({0xFF}), 128u + 2u + 16u + 2u + 7u);
  EXPECT_TRUE(Contains(out_.str(), "Erase flash memory... block 4 differ")) << out_.str();
  const std::string record = ReadFileText(json);
  EXPECT_TRUE(Contains(record, "\"pages_written\": 2")) << record;
  EXPECT_TRUE(Contains(record, "\"preverified\": \"differed\"")) << record;
}

// A stray byte in a page the file does not use, inside a block it does: a
// pass would erase that block, so the device does not hold what a pass
// leaves, and the block is erased and written as a pass would.
TEST_F(Preverify, AStrayByteInAnUnusedPageOfAUsedBlockIsErasedWithItsBlock) {
  // Page 0x0F40 is far above the four pages that the file uses in block 5, so comparing the file's
  // own pages would miss it.
  Device().Flash().Store(0x0F4000, {0x11});
  const std::string json = Path("record.json");
  ASSERT_EQ(Vintrax({"program", firmware_, "--port", "3", "--preverify", "--json", json}), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "Erase flash memory... block 5 differ")) << out_.str();
  EXPECT_EQ(CountWritesStartingWith({0x20}), 1u) << "one block erased";
  EXPECT_EQ(CountWritesStartingWith({0x20, 0x00, 0x0F}), 1u) << "block 5 alone";
  EXPECT_EQ(Device().Flash().At(0x0F4000), 0xFF);
  EXPECT_TRUE(Device().Flash().Bytes() == flash_) << "the flash holds what a pass leaves";
  const std::string record = ReadFileText(json);
  EXPECT_TRUE(Contains(record, "\"preverified\": \"differed\"")) << record;
  // The file's four pages in block 5 are written again; the page with the stray byte needs no
  // write, as the erase leaves it blank.
  EXPECT_TRUE(Contains(record, "\"pages_written\": 4")) << record;
}

// A block that the file does not touch is left as it was, whatever it holds.
TEST_F(Preverify, ABlockTheFileDoesNotTouchKeepsWhatItHeld) {
  // The comparison covers blocks 5, 4 and 0, so this byte doesn't count as a difference and the
  // run ends as for an identical device.
  Device().Flash().Store(0x0E0000, {0x11});  // block 6
  ASSERT_EQ(Vintrax({"program", firmware_, "--port", "3", "--preverify"}), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "The device already holds the file")) << out_.str();
  EXPECT_EQ(Device().Flash().At(0x0E0000), 0x11);
}

// A child tells its parent what the comparison found and the pages it wrote.
TEST_F(Preverify, AChildTellsWhatTheComparisonFound) {
  // The line has three fields set apart by tabs: the word, the finding and the number of pages
  // written. The line breaks in the expected text make sure that it stands as a line of its own.
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--preverify", "--child-events"}), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "\npreverified\tidentical\t0\n")) << out_.str();
  Device().Flash().Store(0x0F8105, {0x00});  // block 4 differs from the file
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--preverify", "--child-events"}), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "\npreverified\tdiffered\t2\n")) << out_.str();
}

// A child reads the file once itself, and its reading must have the digest
// its parent checked: another file is refused before the device is touched,
// and told to the parent as a pass whose load refused the file.
TEST_F(Preverify, AChildsReadingIsHeldToTheDigestItWasGiven) {
  // Gives the pass something to write, so an untouched line after the refusal isn't due to a
  // device that already matches.
  Device().Flash().Store(0x0F8105, {0x00});
  // A SHA-256 is 64 digits long in hexadecimal, so the text has the form of a digest.
  const std::string other(64, '0');
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--preverify", "--child-events", "--expect-sha256", other}),
            1);
  EXPECT_TRUE(Contains(out_.str(), "outcome\tfailed\tLoadFile\tKVBOOT_ReadFile\t-110")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), firmware_ + " is not the expected file: its SHA-256 is ")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "; the pass did not start, no device was touched")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "\nend\t1\n")) << out_.str();
  // SetUp cleared the log, so an empty one means that the refused run sent nothing, not even a
  // probe.
  EXPECT_TRUE(line_.Log().empty()) << "not a byte on the line";
  EXPECT_EQ(Device().Mode(), devsim::DeviceMode::Application);
  // Its parent's file: the pass runs.
  std::string error;
  // The digest is worked out from the file itself. The refused run left block 4 as it was, so this
  // run still finds the difference and writes two pages.
  const std::optional<std::string> digest = FileSha256(firmware_, error);
  ASSERT_TRUE(digest) << error;
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--preverify", "--child-events", "--expect-sha256", *digest}),
            0)
      << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "\npreverified\tdiffered\t2\n")) << out_.str();
}

// Unlike FailureWay, the function gets the device itself and not settings for a new one: SetUp has
// already built and programmed it, and the fault must appear only after that pass.
struct PreverifyFailure {
  const char* name;
  std::function<void(devsim::InProcessDevice&)> device;
  std::string cause;
};

class PreverifyFails : public Preverify, public ::testing::WithParamInterface<PreverifyFailure> {};

TEST_P(PreverifyFails, EndsInOneAndSaysWhy) {
  // Without a difference the run would end after the comparison, and the faults of erasing and
  // programming would never be met.
  Device().Flash().Store(0x0F8105, {0x00});
  GetParam().device(Device());
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--preverify"}), 1) << out_.str();
  EXPECT_TRUE(Contains(err_.str(), GetParam().cause)) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "ERROR: An error occured!")) << out_.str();
}

// The cases follow the order of the pass: ID check, comparison, erase, program. In the last one
// block 4 claims its erase but keeps the 0x00 at 0x0F8105, where the file wants 0xA0. Programming
// can't turn cleared bits back into ones, so the fault shows in ProgramBlocks, not in EraseBlocks.
INSTANTIATE_TEST_SUITE_P(
    Ways, PreverifyFails,
    ::testing::Values(
        PreverifyFailure{"IdRejected", [](auto& d) { d.Flash().SetIdCode({1, 2, 3, 4, 5, 6, 7}); },
                         "KVBOOT_IDcheck failed"},
        PreverifyFailure{"ComparingReadShort", [](auto& d) { d.Settings().shortReadPages = {0x0F00}; },
                         "ReadFlashPage failed with -108"},
        PreverifyFailure{"EraseLocked", [](auto& d) { d.Settings().eraseErrorBlocks = {4}; },
                         "EraseBlocks failed with -124"},
        PreverifyFailure{"ProgramError", [](auto& d) { d.Settings().programErrorPages = {0x0F81}; },
                         "ProgramBlocks failed with -120"},
        PreverifyFailure{"IgnoredErase", [](auto& d) { d.Settings().eraseIgnoredBlocks = {4}; },
                         "ProgramBlocks failed with -120"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the writer on its own ----------------------------------------------------------

TEST(OutputFormat, ByOptionElseByExtension) {
  // Upper and lower case count alike, and an option wins over the extension. Dots in a folder's
  // name don't count: "dir.v2/a.s28" goes by .s28, and "dir.hex/a" has no extension at all.
  // Without an answer the result is empty rather than a default format.
  EXPECT_EQ(OutputFormatFor("", "a.MOT"), OutputFormat::SRecord);
  EXPECT_EQ(OutputFormatFor("", "dir.v2/a.s28"), OutputFormat::SRecord);
  EXPECT_EQ(OutputFormatFor("", "a.ihex"), OutputFormat::IntelHex);
  EXPECT_EQ(OutputFormatFor("", "a.bin"), OutputFormat::Binary);
  EXPECT_EQ(OutputFormatFor("bin", "a.hex"), OutputFormat::Binary);
  EXPECT_EQ(OutputFormatFor("", "dir.hex/a"), std::nullopt);
  EXPECT_EQ(OutputFormatFor("", "a.txt"), std::nullopt);
}

TEST(OutputFormat, IntelHexStartsANewUpperAddressAtEach64KiBAndEnds) {
  // From 0x0AFFE0, 0x40 bytes run across 0x0B0000: 0x20 bytes lie before the boundary and 0x20
  // after it.
  const ByteVector bytes(0x40, 0x5A);
  const std::string text = ImageFileText(OutputFormat::IntelHex, 0x0AFFE0, bytes, false);
  // An Intel HEX data record holds a 16-bit offset, so a record of type 04 gives the upper half,
  // 0x000A, first. Its checksum makes the bytes add up to zero: 02 + 04 + 0A = 0x10, hence F0.
  // After the boundary the upper half is 0x000B, the checksum is EF and the offset starts again at
  // 0000.
  EXPECT_TRUE(Contains(text, ":02000004000AF0\r\n:20FFE000")) << text;
  EXPECT_TRUE(Contains(text, ":02000004000BEF\r\n:20000000")) << text;
  // The end record is 11 characters plus CR and LF, so 13. The size is tested first because size()
  // - 13 would wrap round on a shorter text and substr would throw.
  EXPECT_TRUE(text.size() > 13 && text.substr(text.size() - 13) == ":00000001FF\r\n") << text;
}

}  // namespace
}  // namespace vintrax::console
