// vintrax program with serial numbers from the pass history, in the process
// against the simulated device, writing into a SQLite file and into the
// scratch PostgreSQL server: a pass that fails at the ID check gives its
// number back and the next board gets it; one that fails during the write
// leaves it void; a list's values are written once each, and a later run
// continues after the last line used; vintrax history finds a pass by its
// number and counts the numbers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console_app.h"
#include "file_digest.h"
#include "history_target.h"
#include "history_test_support.h"
#include "history_writer.h"
#include "pass_history.h"
#include "support/device_fixture.h"
#include "support/file_events.h"
#include "support/firmware_text.h"
#include "support/temp_path.h"
#include "support/text_file.h"

namespace vintrax::history {
namespace {

using quillon::testing::Bytes;
using quillon::testing::Contains;
using quillon::testing::kS0;
using quillon::testing::kS8;
using quillon::testing::S2;
using testing::Backend;
using testing::ScratchHistory;

// One record of 32 bytes at 0x0FF000 to 0x0FF01F. The tests place the number at 0x0FF800, outside
// that range, except for the last one, which overlaps it on purpose.
const std::string kFirmware = kS0 + S2(0x0FF000, Bytes(32, 0x21)) + kS8;

// Turns a number's text into the bytes expected in flash, one per character.
std::vector<std::uint8_t> Ascii(const std::string& text) { return {text.begin(), text.end()}; }

class SerialCommands : public quillon::testing::DeviceTest, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    unsetenv(kHistoryVariable);
    MakeDevice({});
    file_ = quillon::testing::UniqueTempPath("serial_pass") + ".mot";
    std::ofstream(file_, std::ios::binary) << kFirmware;
  }
  int Vintrax(std::vector<std::string> arguments) {
    std::vector<const char*> argv = {"vintrax"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    out_.str({});
    err_.str({});
    // A session of its own, as a vintrax just started has.
    console::SessionLibrary library;
    console::ConsoleContext context{out_, err_, library, SystemStepClock(), false};
    return console::RunVintrax(static_cast<int>(argv.size()), argv.data(), context);
  }
  // program FILE on port 3 with the history and `serial` options.
  int Program(std::vector<std::string> serial) {
    std::vector<std::string> arguments = {"program", file_, "--port", "3", "--history", scratch_.Target(), "--fast",
                                          "--serial-at", "0x0FF800"};
    arguments.insert(arguments.end(), serial.begin(), serial.end());
    return Vintrax(arguments);
  }
  std::vector<PassRow> Rows(HistoryFilter filter = {}) {
    auto history = scratch_.Open();
    if (!history) return {};
    auto rows = history->Passes(filter);
    EXPECT_TRUE(rows.Ok()) << rows.Error();
    return rows.Ok() ? rows.Value() : std::vector<PassRow>{};
  }
  // A fresh board, one that fails the write at the number's page, or one
  // whose ID code differs from the one the pass sends.
  void FreshBoard() { MakeDevice({}); }
  void BoardFailingTheWrite() {
    devsim::DeviceSettings settings;
    settings.programErrorPages = {0x0FF8};
    MakeDevice(settings);
  }
  void BoardWithOtherIdCode() {
    devsim::DeviceSettings settings;
    settings.idCode = {{1, 2, 3, 4, 5, 6, 7}};
    MakeDevice(settings);
  }

  ScratchHistory scratch_{GetParam()};
  std::string file_;
  std::ostringstream out_, err_;
};

// The firmware file is read once for a pass that takes its number from the
// history (at most twice is the bound; once is what it does): one open of
// the file, no copy of it made in the temporary folder or beside it, and
// the history holds the digest of the bytes the board got.
TEST_P(SerialCommands, APassWithANumberFromTheHistoryOpensTheFirmwareOnceAndWritesNoCopy) {
  const std::string folder = quillon::testing::UniqueTempPath("serial_opens");
  std::filesystem::create_directories(folder + "/tmp");
  const std::string firmware = folder + "/firmware.mot";
  std::ofstream(firmware, std::ios::binary) << kFirmware;
  setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
  quillon::testing::FileEvents events;
  events.CountOpens(firmware);
  events.WatchFolder(folder);
  events.WatchFolder(folder + "/tmp");
  const int code = Vintrax({"program", firmware, "--port", "3", "--history", scratch_.Target(), "--fast",
                            "--serial-at", "0x0FF800", "--serial-from-history", "--serial-start", "1000",
                            "--serial-format", "dec:6"});
  unsetenv("TMPDIR");
  EXPECT_EQ(code, 0) << err_.str();
  EXPECT_EQ(Device().Flash().Read(0x0FF800, 6), Ascii("001000"));
  EXPECT_EQ(Device().Flash().Read(0x0FF000, 32), Bytes(32, 0x21));
  const int opens = events.Opens(firmware);
  EXPECT_LE(opens, 2);
  EXPECT_EQ(opens, 1) << "the file is read once";
  EXPECT_EQ(events.Made(), std::vector<std::string>{}) << "a copy of the firmware was written";
  const std::vector<PassRow> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].fileSha256, *console::Sha256Text(kFirmware));
  EXPECT_EQ(rows[0].result, "success");
}

TEST_P(SerialCommands, AFailBeforeTheEraseGivesTheNumberBackAndAFailDuringTheWriteLeavesItVoid) {
  // "dec:6" writes the number as six decimal digits, so 1000 becomes the text "001000" and takes
  // six bytes of flash.
  const std::vector<std::string> fromHistory = {"--serial-from-history", "--serial-start", "1000", "--serial-format",
                                                "dec:6"};
  EXPECT_EQ(Program(fromHistory), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "Serial number 001000 at 0x0FF800")) << out_.str();
  EXPECT_EQ(Device().Flash().Read(0x0FF800, 6), Ascii("001000"));

  BoardWithOtherIdCode();
  // The number is taken before the ID check, as the output shows, so this failure has one to give
  // back. The same options are passed again each time; --serial-start does not set the count back
  // to 1000.
  EXPECT_EQ(Program(fromHistory), 1);
  EXPECT_TRUE(Contains(out_.str(), "Serial number 001001 at 0x0FF800")) << out_.str();
  FreshBoard();
  EXPECT_EQ(Program(fromHistory), 0) << err_.str();
  EXPECT_EQ(Device().Flash().Read(0x0FF800, 6), Ascii("001001")) << "the number given back went to the next board";
  EXPECT_EQ(Device().Flash().Read(0x0FF000, 32), Bytes(32, 0x21));

  BoardFailingTheWrite();
  // Here the write had begun, and the board may hold part of the number or all of it. So 1002 is
  // void and the next board gets 1003.
  EXPECT_EQ(Program(fromHistory), 1);
  EXPECT_TRUE(Contains(out_.str(), "Serial number 001002 at 0x0FF800")) << out_.str();
  FreshBoard();
  EXPECT_EQ(Program(fromHistory), 0) << err_.str();
  EXPECT_EQ(Device().Flash().Read(0x0FF800, 6), Ascii("001003")) << "a number the board may hold is never handed out again";

  const std::vector<PassRow> rows = Rows();
  ASSERT_EQ(rows.size(), 5u);
  // Five runs make five rows. 001001 appears twice because the returned row is kept and the next
  // board gets a row of its own.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"001000", "used"}, {"001001", "returned"}, {"001001", "used"}, {"001002", "void"}, {"001003", "used"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].serial, expected[i].first);
    EXPECT_EQ(rows[i].serialBytes, Ascii(expected[i].first));
    EXPECT_EQ(rows[i].serialState, expected[i].second);
  }
  EXPECT_EQ(rows[1].failedStep, "Check processor ID");
  EXPECT_EQ(rows[3].failedStep, "Write to flash memory");

  // vintrax history finds the passes of a number, and counts them all.
  EXPECT_EQ(Vintrax({"history", scratch_.Target(), "--serial", "001001", "--csv"}), 0) << err_.str();
  const std::string found = out_.str();
  // Three line ends: the CSV heading and the two passes that had 001001.
  EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 3) << found;
  EXPECT_EQ(Vintrax({"history", scratch_.Target(), "--serial-counts", "--json"}), 0) << err_.str();
  // Used are 001000, 001001 and 001003. The counts go by row, so 001001 is counted under both
  // "used" and "returned".
  EXPECT_TRUE(Contains(out_.str(), "\"used\": 3")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "\"returned\": 1")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "\"void\": 1")) << out_.str();
}

TEST_P(SerialCommands, AListWritesEachValueOnceAndALaterRunContinuesAfterTheLastLineUsed) {
  const std::string list = quillon::testing::UniqueTempPath("macs") + ".txt";
  // The comment on the first line matters below: the index of a value is its line in the file, so
  // the first value has index 2. The last value is written without colons to show that both
  // spellings are accepted.
  std::ofstream(list, std::ios::binary) << "# batch 7\n00:1A:2B:3C:4D:5E\n00:1A:2B:3C:4D:5F\n001A2B3C4D60\n";
  const std::vector<std::string> listed = {"--serial-list", list};
  EXPECT_EQ(Program(listed), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "Serial number 00:1A:2B:3C:4D:5E at 0x0FF800")) << out_.str();
  EXPECT_EQ(Device().Flash().Read(0x0FF800, 6), (std::vector<std::uint8_t>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
  // A board that fails before the erase gives its line back.
  BoardWithOtherIdCode();
  EXPECT_EQ(Program(listed), 1);
  FreshBoard();
  EXPECT_EQ(Program(listed), 0) << err_.str();
  EXPECT_EQ(Device().Flash().Read(0x0FF800, 6), (std::vector<std::uint8_t>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F}));
  FreshBoard();
  EXPECT_EQ(Program(listed), 0) << err_.str();
  EXPECT_EQ(Device().Flash().Read(0x0FF800, 6), (std::vector<std::uint8_t>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x60}));
  // Used up: the next board is not touched.
  FreshBoard();
  // Taken after the fresh board is made and just before the run, so the comparison covers only the
  // bytes that this run sends.
  const std::size_t sent = WrittenBytes().size();
  EXPECT_EQ(Program(listed), 1) << "the history is whole: the list is used up";
  EXPECT_TRUE(Contains(err_.str(), "has no value left")) << err_.str();
  EXPECT_TRUE(Contains(err_.str(), "no device was touched")) << err_.str();
  EXPECT_EQ(WrittenBytes().size(), sent) << "no byte reached the board";
  const std::vector<PassRow> rows = Rows();
  // Five runs but four rows: the one that found the list used up recorded no pass.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].serialIndex, 2);
  EXPECT_EQ(rows[1].serialState, "returned");
  EXPECT_EQ(rows[2].serialIndex, 3);
  EXPECT_EQ(rows[3].serial, "001A2B3C4D60");
}

TEST_P(SerialCommands, PortsThatCannotAllHaveANumberStartNoneAndGiveTheirNumbersBack) {
  const std::string list = quillon::testing::UniqueTempPath("macs") + ".txt";
  std::ofstream(list, std::ios::binary) << "02:00:00:00:00:01\n02:00:00:00:00:02\n";
  // Three ports share a list of two values, so one port has to go without. Numbers are taken for
  // the ports before any of them starts, which is why no device has received a byte when the list
  // runs out.
  EXPECT_EQ(Vintrax({"program", file_, "--port", "3", "--port", "4", "--port", "5", "--history", scratch_.Target(),
                     "--serial-at", "0x0FF800", "--serial-list", list}),
            1);
  EXPECT_TRUE(Contains(err_.str(), "has no value left")) << err_.str();
  EXPECT_TRUE(WrittenBytes().empty());
  std::vector<PassRow> rows = Rows();
  // The two numbers that were taken have their rows, both returned; the port without one has no
  // row.
  ASSERT_EQ(rows.size(), 2u);
  for (const PassRow& row : rows) EXPECT_EQ(row.serialState, "returned") << row.port;
  EXPECT_EQ(Program({"--serial-list", list}), 0) << err_.str();
  // The first value is free again, so a later run on one port begins at the top of the list.
  EXPECT_EQ(Device().Flash().Read(0x0FF800, 6), (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 1}));
}

TEST_P(SerialCommands, ANumberCountedByTheProgramIsRecordedWithItsRowWithoutAState) {
  // Without --serial-from-history or a list the program counts by itself from 42. "be16" writes
  // two bytes, the high one first: 00 2A.
  EXPECT_EQ(Program({"--serial-start", "42", "--serial-format", "be16"}), 0) << err_.str();
  EXPECT_EQ(Device().Flash().Read(0x0FF800, 2), (std::vector<std::uint8_t>{0x00, 42}));
  const std::vector<PassRow> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].serial, "42");
  EXPECT_EQ(rows[0].serialBytes, (std::vector<std::uint8_t>{0x00, 42}));
  EXPECT_EQ(rows[0].serialState, std::nullopt) << "the history did not hand it out";
  // Number and bytes are recorded, so the pass can still be found by its number, but with no state
  // or source the history does not treat it as one of its own.
  EXPECT_EQ(rows[0].serialSource, std::nullopt);
  EXPECT_EQ(Vintrax({"history", scratch_.Target(), "--serial", "42", "--csv"}), 0) << err_.str();
  const std::string found = out_.str();
  // The CSV heading and the one pass.
  EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 2) << found;
}

TEST_P(SerialCommands, APlaceTheFirmwareHoldsIsRefusedBeforeTheHistoryOrTheDevice) {
  // A number the firmware's bytes would cover: refused before the history or the device is touched.
  EXPECT_EQ(Vintrax({"program", file_, "--port", "3", "--history", scratch_.Target(), "--serial-at", "0x0FF01E",
                     "--serial-from-history"}),
            1);
  // 0x0FF01E is 0x1E bytes into the record, whose bytes count up from 0x21, so the byte there is
  // 0x21 + 0x1E = 0x3F.
  EXPECT_TRUE(Contains(err_.str(), "the firmware holds 0x3F at 0x0FF01E")) << err_.str();
  EXPECT_TRUE(WrittenBytes().empty());
  // Rows() opens the history itself, so this shows that no pass was recorded, not that the history
  // had never been made.
  EXPECT_TRUE(Rows().empty());
}

INSTANTIATE_TEST_SUITE_P(History, SerialCommands, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         testing::BackendName);

}  // namespace
}  // namespace vintrax::history
