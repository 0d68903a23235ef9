// vintrax program and verify with --history, in the process against the
// simulated device on the virtual clock, writing into a SQLite file and
// into the scratch PostgreSQL server: a row per pass with the file's digest
// and the pass's outcome; a history that cannot be opened or whose start
// cannot be written leaves the device untouched and ends in 4; an end that
// cannot be written ends in 4 after the pass; a child never writes; and
// --expect-sha256 holds the file to its digest before any byte is sent.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console_app.h"
#include "file_digest.h"
#include "history_writer.h"
#include "history_target.h"
#include "history_test_support.h"
#include "pass_history.h"
#include "support/device_fixture.h"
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

const std::string kFirmware = kS0 + S2(0x0FF000, Bytes(32, 0x21)) + S2(0x0FF020, Bytes(16, 0x41)) + kS8;

class PassCommands : public quillon::testing::DeviceTest, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    unsetenv(kHistoryVariable);
    MakeDevice({});
    file_ = quillon::testing::UniqueTempPath("history_pass") + ".mot";
    std::ofstream(file_, std::ios::binary) << kFirmware;
    std::string error;
    digest_ = *console::FileSha256(file_, error);
  }
  void TearDown() override {
    unsetenv(kHistoryVariable);
    unsetenv("QUILLON_ID_CODE");
    DeviceTest::TearDown();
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
  std::vector<PassRow> Rows() {
    auto history = scratch_.Open();
    if (!history) return {};
    auto rows = history->Passes({});
    EXPECT_TRUE(rows.Ok()) << rows.Error();
    return rows.Ok() ? rows.Value() : std::vector<PassRow>{};
  }
  // Makes the database refuse every row's start (INSERT) or end (UPDATE).
  void Refuse(const std::string& statement) {
    auto database = scratch_.Connect();
    ASSERT_TRUE(database);
    // Make the tables first, as a station opening it would.
    ASSERT_TRUE(scratch_.Open());
    const std::string name = "refuse_" + statement;
    if (GetParam() == Backend::Sqlite) {
      auto made = database->Run("CREATE TRIGGER " + name + " BEFORE " + statement +
                                " ON passes BEGIN SELECT RAISE(ABORT, 'no room for the row'); END");
      ASSERT_TRUE(made.Ok()) << made.Error();
    } else {
      auto function = database->Run("CREATE FUNCTION " + name +
                                    "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'no room for "
                                    "the row'; END $$");
      ASSERT_TRUE(function.Ok()) << function.Error();
      auto made = database->Run("CREATE TRIGGER " + name + " BEFORE " + statement +
                                " ON passes FOR EACH ROW EXECUTE FUNCTION " + name + "()");
      ASSERT_TRUE(made.Ok()) << made.Error();
    }
  }

  ScratchHistory scratch_{GetParam()};
  std::string file_;
  std::string digest_;
  std::ostringstream out_, err_;
};

TEST_P(PassCommands, EveryPassIsOneRowWithTheFilesDigestAndItsOutcome) {
  EXPECT_EQ(Vintrax({"program", file_, "--port", "3", "--history", scratch_.Target(), "--station", "line-9", "--fast"}),
            0)
      << err_.str();
  // The same through the environment setting, a verify, and a pass the device refuses.
  setenv(kHistoryVariable, scratch_.Target().c_str(), 1);
  EXPECT_EQ(Vintrax({"verify", file_, "--port", "3", "--station", "line-9"}), 0) << err_.str();
  setenv("QUILLON_ID_CODE", "01020304050607", 1);
  Device().Flash().SetIdCode({9, 9, 9, 9, 9, 9, 9});
  EXPECT_EQ(Vintrax({"program", file_, "--port", "3", "--station", "line-9"}), 1);

  const std::vector<PassRow> rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  for (const PassRow& row : rows) {
    EXPECT_EQ(row.station, "line-9");
    EXPECT_EQ(row.port, "COM3");
    EXPECT_EQ(row.file, file_);
    EXPECT_EQ(row.fileSha256, digest_);
    EXPECT_EQ(row.processor, "M16P");
    EXPECT_TRUE(row.endMs && row.durationMs && *row.endMs - row.startMs == *row.durationMs);
  }
  EXPECT_EQ(rows[0].operation, "program");
  EXPECT_EQ(rows[0].pacing, "fast");
  EXPECT_EQ(rows[0].result, "success");
  EXPECT_EQ(rows[0].bootVersion, "VER.1.00");
  EXPECT_EQ(rows[0].programLength, 48);
  EXPECT_EQ(rows[0].status, 0);
  EXPECT_EQ(rows[0].failedStep, std::nullopt);
  EXPECT_EQ(rows[1].operation, "verify");
  EXPECT_EQ(rows[1].pacing, "prescribed");
  EXPECT_EQ(rows[1].result, "success");
  EXPECT_EQ(rows[2].result, "failed");
  EXPECT_EQ(rows[2].failedStep, "Check processor ID");
  EXPECT_EQ(rows[2].failedCall, "KVBOOT_IDcheck");
  EXPECT_EQ(rows[2].status, -115);
  EXPECT_EQ(rows[2].statusName, "ERR_ID");
  EXPECT_EQ(rows[2].serialState, std::nullopt) << "no serial number was taken";
}

TEST_P(PassCommands, AHistoryThatCannotBeOpenedOrTakeTheStartLeavesTheDeviceUntouched) {
  const std::string unopenable = GetParam() == Backend::Sqlite
                                     ? quillon::testing::UniqueTempPath("no_folder") + "/passes.db"
                                     : testing::PostgresUri() + "&dbname=no_such_database";
  EXPECT_EQ(Vintrax({"program", file_, "--port", "3", "--history", unopenable}), 4);
  EXPECT_TRUE(Contains(err_.str(), "; the pass did not start, no device was touched")) << err_.str();
  EXPECT_TRUE(WrittenBytes().empty());

  Refuse("INSERT");
  EXPECT_EQ(Vintrax({"program", file_, "--port", "3", "--history", scratch_.Target(), "--json", "-"}), 4);
  EXPECT_TRUE(Contains(err_.str(), "could not record the start of the pass on COM3")) << err_.str();
  EXPECT_TRUE(Contains(err_.str(), "no room for the row")) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "\"result\": \"failed\"")) << out_.str();
  EXPECT_TRUE(WrittenBytes().empty()) << "no byte reached the device";
  EXPECT_TRUE(Rows().empty());
}

TEST_P(PassCommands, AnEndThatCannotBeWrittenEndsInFourAfterThePass) {
  Refuse("UPDATE");
  EXPECT_EQ(Vintrax({"program", file_, "--port", "3", "--history", scratch_.Target()}), 4);
  EXPECT_TRUE(Contains(err_.str(), "could not record the end of pass")) << err_.str();
  EXPECT_TRUE(Contains(err_.str(), "the pass's end is not in the history")) << err_.str();
  EXPECT_EQ(Device().Flash().Read(0x0FF000, 32), Bytes(32, 0x21)) << "the pass itself ran";
  const std::vector<PassRow> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].result, "started");
}

TEST_P(PassCommands, AChildNeverWritesTheHistory) {
  setenv(kHistoryVariable, scratch_.Target().c_str(), 1);
  EXPECT_EQ(Vintrax({"program", file_, "--port", "3", "--child-events"}), 0) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "outcome\tsuccess")) << out_.str();
  auto history = scratch_.Open();
  ASSERT_TRUE(history);
  auto count = history->PassCount();
  ASSERT_TRUE(count.Ok()) << count.Error();
  EXPECT_EQ(count.Value(), 0);
}

TEST(ShownHistory, NeverShowsAPassword) {
  EXPECT_EQ(console::ShownHistory("postgresql://line:secret@db.example/vintrax"),
            "postgresql://line:***@db.example/vintrax");
  EXPECT_EQ(console::ShownHistory("/var/lib/vintrax/passes.db"), "/var/lib/vintrax/passes.db");
}

INSTANTIATE_TEST_SUITE_P(History, PassCommands, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         testing::BackendName);

// --expect-sha256 needs no history.
class ExpectedDigest : public quillon::testing::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    MakeDevice({});
    file_ = quillon::testing::UniqueTempPath("expect_digest") + ".mot";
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
  std::string file_;
  std::ostringstream out_, err_;
};

TEST_F(ExpectedDigest, AnotherFileIsRefusedBeforeAnyByteIsSentAndTheRightOneIsProgrammed) {
  std::string error;
  const std::string digest = *console::FileSha256(file_, error);
  const std::string other(64, '0');
  EXPECT_EQ(Vintrax({"program", file_, "--port", "3", "--expect-sha256", other, "--json", "-"}), 1);
  EXPECT_EQ(err_.str(), "vintrax: " + file_ + " is not the expected file: its SHA-256 is " + digest + ", not " + other +
                            "; the pass did not start, no device was touched\n");
  EXPECT_TRUE(Contains(out_.str(), "\"failed_step\": \"Loading file\", \"failed_call\": \"KVBOOT_ReadFile\", "
                                   "\"status\": -110"))
      << out_.str();
  EXPECT_TRUE(WrittenBytes().empty());
  EXPECT_EQ(Device().Flash().At(0x0FF000), 0xFF);
  // Several ports: refused once, before any child.
  EXPECT_EQ(Vintrax({"verify", file_, "--port", "3", "--port", "4", "--expect-sha256", other}), 1);
  EXPECT_TRUE(WrittenBytes().empty());
  // Upper case is the same digest.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(Vintrax({"program", file_, "--port", "3", "--expect-sha256", upper}), 0) << err_.str();
  EXPECT_EQ(Device().Flash().Read(0x0FF000, 32), Bytes(32, 0x21));
  // Anything but 64 hexadecimal digits is a usage error.
  EXPECT_EQ(Vintrax({"program", file_, "--port", "3", "--expect-sha256", digest.substr(1)}), 2);
  EXPECT_EQ(Vintrax({"station", file_, "--port", "3", "--expect-sha256", "xyz"}), 2);
}

TEST_F(ExpectedDigest, AStationWithTheWrongFileNeverStarts) {
  EXPECT_EQ(Vintrax({"station", file_, "--port", "3", "--port", "4", "--expect-sha256", std::string(64, 'f')}), 1);
  EXPECT_TRUE(Contains(err_.str(), "is not the expected file: its SHA-256 is ")) << err_.str();
  EXPECT_TRUE(Contains(err_.str(), "; the station did not start, no device was touched")) << err_.str();
  EXPECT_EQ(out_.str(), "");
  EXPECT_TRUE(WrittenBytes().empty());
}

}  // namespace
}  // namespace vintrax::history
