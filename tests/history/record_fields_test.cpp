// One record of a pass, written as vintrax writes it to its JSON (--json)
// and to the pass history (a SQLite file, and the scratch PostgreSQL
// server): the history's row holds the same facts as the JSON, field for
// field, for a pass of each operation (program, verify, read, erase,
// blank-check, a program with --preverify and one with a serial number the
// history hands out), made up as the console fills them and as the
// commands make them against the simulated device. Every field of the JSON
// has its column, and every column is a field of the record or the
// history's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Quillon.h"
#include "address_text.h"
#include "console_app.h"
#include "history_schema.h"
#include "history_target.h"
#include "history_test_support.h"
#include "history_writer.h"
#include "pass_history.h"
#include "record_json.h"
#include "serial_number.h"
#include "serial_options.h"
#include "support/device_fixture.h"
#include "support/firmware_text.h"
#include "support/temp_path.h"

namespace vintrax::history {
namespace {

using nlohmann::json;
using testing::At;
using testing::Backend;
using testing::Digest;
using console::SerialPlan;
using testing::ScratchHistory;

// The record's fields and the columns that hold them.
const std::map<std::string, std::string> kColumnOfField = {
    {"port", "port"},
    {"device", "device"},
    {"operation", "operation"},
    {"file", "file"},
    {"file_sha256", "file_sha256"},
    {"program_length", "program_length"},
    {"processor", "processor"},
    {"pacing", "pacing"},
    {"pages_written", "pages_written"},
    {"pages_skipped", "pages_skipped"},
    {"preverified", "preverified"},
    {"boot_version", "boot_version"},
    {"result", "result"},
    {"failed_step", "failed_step"},
    {"failed_call", "failed_call"},
    {"status", "status"},
    {"status_name", "status_name"},
    {"box_caption", "box_caption"},
    {"box_text", "box_text"},
    {"remark", "remark"},
    {"start", "started_at"},
    {"end", "ended_at"},
    {"duration_s", "duration_ms"},
    {"serial", "serial"},
    {"serial_bytes", "serial_bytes"},
    {"serial_at", "serial_at"},
    {"serial_state", "serial_state"},
    {"vintrax_version", "vintrax_version"},
};
// What the history keeps beside the record: the row's number, the station,
// its day and times in milliseconds, where a number it handed out came from.
const std::set<std::string> kHistorysOwnColumns = {"id",    "station",      "day",          "start_ms",
                                                   "end_ms", "serial_source", "serial_index"};

json Text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }
json Number(const std::optional<long long>& value) { return value ? json(*value) : json(nullptr); }

// The row as the record's JSON names and writes its fields.
json RowAsRecord(const PassRow& row) {
  json record = {{"port", row.port},
                 {"device", row.device},
                 {"operation", row.operation},
                 {"file", row.file},
                 {"file_sha256", row.fileSha256.empty() ? json(nullptr) : json(row.fileSha256)},
                 {"program_length", Number(row.programLength)},
                 {"processor", row.processor},
                 {"pacing", row.pacing},
                 {"pages_written", Number(row.pagesWritten)},
                 {"pages_skipped", Number(row.pagesSkipped)},
                 {"boot_version", Text(row.bootVersion)},
                 {"result", row.result},
                 {"failed_step", Text(row.failedStep)},
                 {"failed_call", Text(row.failedCall)},
                 {"status", Number(row.status)},
                 {"status_name", Text(row.statusName)},
                 {"box_caption", Text(row.boxCaption)},
                 {"box_text", Text(row.boxText)},
                 {"remark", Text(row.remark)},
                 {"start", row.startedAt},
                 {"end", Text(row.endedAt)},
                 {"duration_s", nullptr},
                 {"vintrax_version", Text(row.vintraxVersion)}};
  if (row.durationMs) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(*row.durationMs) / 1000.0);
    record["duration_s"] = json::parse(seconds);
  }
  if (row.preverified) record["preverified"] = *row.preverified == 1 ? "identical" : "differed";
  if (row.serial) {
    record["serial"] = *row.serial;
    record["serial_bytes"] = HexDigits(row.serialBytes.value_or(Bytes{}));
    record["serial_at"] = row.serialAt ? json(AddressText(static_cast<std::uint32_t>(*row.serialAt))) : json(nullptr);
    record["serial_state"] = Text(row.serialState);
  }
  return record;
}

// Every field of the JSON record, and every one the row has, is the same in both.
void ExpectTheSameFacts(const json& record, const PassRow& row) {
  const json stored = RowAsRecord(row);
  std::set<std::string> fields;
  for (const auto& [field, value] : record.items()) fields.insert(field);
  for (const auto& [field, value] : stored.items()) fields.insert(field);
  for (const std::string& field : fields) {
    const json written = record.contains(field) ? record[field] : json(nullptr);
    const json kept = stored.contains(field) ? stored[field] : json(nullptr);
    EXPECT_EQ(written, kept) << field << " of the " << row.operation << " pass on " << row.port;
  }
}

std::vector<json> JsonRecords(const std::vector<PassRecord>& records) {
  std::ostringstream out;
  WriteJsonRecords(out, records);
  const json parsed = json::parse(out.str());
  return {parsed.begin(), parsed.end()};
}

std::vector<PassRow> RowsOf(const ScratchHistory& scratch) {
  auto history = scratch.Open();
  if (!history) return {};
  auto rows = history->Passes({});
  EXPECT_TRUE(rows.Ok()) << rows.Error();
  return rows.Ok() ? rows.Value() : std::vector<PassRow>{};
}

// --- records as the console fills them -----------------------------------------------------

// A pass as the console starts it, `minute` minutes after 9:00.
PassRecord Started(PassOperation operation, int minute) {
  PassRecord pass;
  pass.operation = operation;
  pass.port = "COM" + std::to_string(3 + minute);
  pass.device = "/dev/ttyUSB" + std::to_string(minute);
  pass.processor = "M16P";
  pass.start = At(17, 9, minute, 7, 250);
  return pass;
}

// How it ended: `seconds` later, with its closing box.
void Ended(PassRecord& pass, PassResult result, double seconds, const std::string& caption, const std::string& text) {
  pass.result = result;
  pass.end = pass.start + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  pass.boxShown = true;
  pass.boxCaption = caption;
  pass.boxText = text;
  pass.status = 0;
}

void FailedAt(PassRecord& pass, RunStep step, LibraryCall call, int status) {
  pass.failedStep = step;
  pass.failedCall = call;
  pass.status = status;
}

struct MadeUpPass {
  PassRecord record;
  const SerialPlan* serial;  // the history hands the pass its number from this plan
  std::map<std::string, json> facts;  // what its JSON holds, in part
};

std::vector<MadeUpPass> OnePassOfEachOperation(const SerialPlan& serial) {
  std::vector<MadeUpPass> passes;

  PassRecord program = Started(PassOperation::Program, 0);
  program.file = "fw.mot";
  program.fileSha256 = Digest('a');
  program.pacing = RunPacing::Fast;
  program.bootVersion = "VER.1.00";
  program.programLength = 18212;
  program.pagesWritten = 53;
  program.pagesSkipped = 20;
  Ended(program, PassResult::Success, 7.125, "Success", "Flash memory successfully written.");
  passes.push_back({program, nullptr, {{"pages_written", 53}, {"pages_skipped", 20}, {"pacing", "fast"}}});

  PassRecord verify = Started(PassOperation::Verify, 1);
  verify.file = "fw.mot";
  verify.fileSha256 = Digest('a');
  verify.bootVersion = "VER.1.00";
  verify.programLength = 18212;
  Ended(verify, PassResult::Failed, 3.5, "ERROR", kRunErrorText);
  FailedAt(verify, RunStep::VerifyFlash, LibraryCall::Verify, ERR_COMM);
  passes.push_back({verify, nullptr, {{"failed_step", "Verify flash memory"}, {"status_name", "ERR_COMM"}}});

  PassRecord read = Started(PassOperation::Read, 2);
  read.file = "flash.mot";
  read.bootVersion = std::string("V\\x1B1.0");  // as the console keeps a control character
  Ended(read, PassResult::Success, 61.25, "Success", "Flash memory read into flash.mot.");
  passes.push_back({read, nullptr, {{"operation", "read"}, {"file_sha256", nullptr}}});

  PassRecord erase = Started(PassOperation::Erase, 3);
  Ended(erase, PassResult::Failed, 9, "ERROR", kRunErrorText);
  FailedAt(erase, RunStep::CheckErased, LibraryCall::Erase, ERR_ERASE);
  erase.remark = "block 4 (0x0E0000-0x0EFFFF) holds data after the device said it erased it (first at 0x0E0010)";
  passes.push_back({erase, nullptr, {{"failed_step", "Check the erased blocks"}, {"failed_call", "KVBOOT_Erase"}}});

  PassRecord blank = Started(PassOperation::BlankCheck, 4);
  Ended(blank, PassResult::Interrupted, 2, "ERROR", kRunErrorText);
  FailedAt(blank, RunStep::BlankCheck, LibraryCall::Verify, ERR_FAILED);
  passes.push_back({blank, nullptr, {{"operation", "blank-check"}, {"failed_step", "Blank check"}}});

  PassRecord preverified = Started(PassOperation::Program, 5);
  preverified.file = "fw.mot";
  preverified.fileSha256 = Digest('a');
  preverified.bootVersion = "VER.1.00";
  preverified.programLength = 18212;
  preverified.preverified = Preverified::Identical;
  preverified.pagesWritten = 0;
  Ended(preverified, PassResult::Success, 4, "Success", "The device already holds the file.");
  passes.push_back({preverified, nullptr, {{"preverified", "identical"}, {"pages_written", 0}}});

  PassRecord numbered = Started(PassOperation::Program, 6);
  numbered.file = "fw.mot";
  numbered.fileSha256 = Digest('a');
  numbered.bootVersion = "VER.1.00";
  numbered.programLength = 18212;
  numbered.pagesWritten = 73;
  numbered.pagesSkipped = 0;
  Ended(numbered, PassResult::Success, 14.707, "Success", "Flash memory successfully written.");
  passes.push_back({numbered, &serial,
                    {{"serial", "001000"}, {"serial_bytes", "303031303030"}, {"serial_at", "0x0FF800"},
                     {"serial_state", "used"}}});
  return passes;
}

class RecordFields : public ::testing::TestWithParam<Backend> {
 protected:
  ScratchHistory scratch_{GetParam()};
};

TEST_P(RecordFields, TheHistoryHoldsEveryFactOfTheJsonRecordOfEachOperation) {
  SerialPlan serial;
  serial.source = console::SerialSourceKind::History;
  serial.format = *console::ParseSerialFormat("dec:6");
  serial.address = 0x0FF800;
  serial.start = 1000;
  std::vector<MadeUpPass> passes = OnePassOfEachOperation(serial);

  // As the commands write them: the start before the pass, the end after it.
  std::string error;
  const std::unique_ptr<console::HistoryWriter> writer =
      console::OpenHistoryWriter(scratch_.Target(), "line-9", error);
  ASSERT_TRUE(writer) << error;
  std::vector<PassRecord> records;
  for (MadeUpPass& pass : passes) {
    PassRecord& record = pass.record;
    if (pass.serial) record.serialAddress = pass.serial->address;
    std::optional<SerialNumber> taken;
    const std::optional<long long> id = writer->Begin(record, error, pass.serial, &taken);
    ASSERT_TRUE(id) << error;
    if (taken) {
      record.serial = taken;
      record.serialState = SerialState::Void;
    }
    SettleSerialState(record);
    ASSERT_TRUE(writer->End(*id, record, error)) << error;
    records.push_back(record);
  }

  const std::vector<json> written = JsonRecords(records);
  const std::vector<PassRow> rows = RowsOf(scratch_);
  ASSERT_EQ(rows.size(), passes.size());
  ASSERT_EQ(written.size(), passes.size());
  std::set<std::string> fields, valued;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    SCOPED_TRACE(written[i].dump());
    ExpectTheSameFacts(written[i], rows[i]);
    EXPECT_EQ(rows[i].station, "line-9");
    EXPECT_EQ(written[i]["vintrax_version"], kVintraxVersion);
    for (const auto& [field, value] : passes[i].facts) EXPECT_EQ(written[i][field], value) << field;
    for (const auto& [field, value] : written[i].items()) {
      fields.insert(field);
      if (!value.is_null()) valued.insert(field);
    }
  }
  // Each field held a value in some pass: none was left out of both.
  EXPECT_EQ(valued, fields);
  // Every field has its column; every column is a field or the history's own.
  std::set<std::string> columns;
  for (const std::string& field : fields) {
    ASSERT_TRUE(kColumnOfField.count(field)) << field << " has no column";
    columns.insert(kColumnOfField.at(field));
  }
  for (const std::string& column : PassColumns()) {
    EXPECT_TRUE(columns.count(column) || kHistorysOwnColumns.count(column)) << column << " is no field of the record";
  }
}

INSTANTIATE_TEST_SUITE_P(History, RecordFields, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         testing::BackendName);

// --- records as the commands make them -------------------------------------------------------

using quillon::testing::Bytes;
using quillon::testing::kS0;
using quillon::testing::kS8;
using quillon::testing::S2;

const std::string kFirmware = kS0 + S2(0x0FF000, Bytes(32, 0x21)) + S2(0x0FF020, Bytes(16, 0x41)) + kS8;

class CommandRecords : public quillon::testing::DeviceTest, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    unsetenv(kHistoryVariable);
    MakeDevice({});
    file_ = quillon::testing::UniqueTempPath("record_fields") + ".mot";
    std::ofstream(file_, std::ios::binary) << kFirmware;
  }
  // vintrax `arguments` with --json into a file of its own and the history;
  // the records it wrote.
  std::vector<json> Vintrax(std::vector<std::string> arguments, int expected) {
    const std::string record = quillon::testing::UniqueTempPath("record_fields") + ".json";
    arguments.insert(arguments.end(), {"--json", record, "--history", scratch_.Target(), "--station", "line-9"});
    std::vector<const char*> argv = {"vintrax"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    std::ostringstream out, err;
    // A session of its own, as a vintrax just started has.
    console::SessionLibrary library;
    console::ConsoleContext context{out, err, library, SystemStepClock(), false};
    EXPECT_EQ(console::RunVintrax(static_cast<int>(argv.size()), argv.data(), context), expected) << err.str();
    std::ifstream in(record);
    const json parsed = json::parse(in, nullptr, false);
    EXPECT_TRUE(parsed.is_array()) << record;
    if (!parsed.is_array()) return {};
    return {parsed.begin(), parsed.end()};
  }

  ScratchHistory scratch_{GetParam()};
  std::string file_;
};

TEST_P(CommandRecords, AProgramAVerifyAndAPreverifiedProgramLeaveTheSameFactsInBoth) {
  std::vector<json> written;
  for (const json& record : Vintrax({"program", file_, "--port", "3", "--fast", "--serial-at", "0x0FF800",
                                     "--serial-format", "dec:6", "--serial-from-history", "--serial-start", "1000"},
                                    0)) {
    written.push_back(record);
  }
  for (const json& record : Vintrax({"verify", file_, "--port", "3"}, 0)) written.push_back(record);
  // The board holds a serial number that the file leaves blank: a pass
  // would erase it, so the first comparison finds the device differing; the
  // second finds what the first left.
  for (const json& record : Vintrax({"program", file_, "--port", "3", "--preverify"}, 0)) written.push_back(record);
  for (const json& record : Vintrax({"program", file_, "--port", "3", "--preverify"}, 0)) written.push_back(record);
  // A device that refuses the ID check: the pass fails before its first erase.
  setenv("QUILLON_ID_CODE", "01020304050607", 1);
  Device().Flash().SetIdCode({9, 9, 9, 9, 9, 9, 9});
  for (const json& record : Vintrax({"program", file_, "--port", "3"}, 1)) written.push_back(record);

  const std::vector<PassRow> rows = RowsOf(scratch_);
  ASSERT_EQ(written.size(), 5u);
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(written[i].dump());
    ExpectTheSameFacts(written[i], rows[i]);
    EXPECT_EQ(written[i]["vintrax_version"], kVintraxVersion);
    EXPECT_EQ(written[i]["file_sha256"].size(), 1u);
    EXPECT_EQ(written[i]["file_sha256"].get<std::string>().size(), 64u);
  }
  EXPECT_EQ(written[0]["pages_written"], 2);  // the file's page and the serial number's
  EXPECT_EQ(written[0]["pages_skipped"], 0);
  EXPECT_EQ(written[0]["serial"], "001000");
  EXPECT_EQ(written[0]["serial_state"], "used");
  EXPECT_EQ(written[1]["operation"], "verify");
  EXPECT_EQ(written[1]["pages_written"], nullptr);
  EXPECT_EQ(written[2]["preverified"], "differed");
  EXPECT_EQ(written[2]["pages_written"], 1);  // the file's page in the serial number's block
  EXPECT_EQ(written[3]["preverified"], "identical");
  EXPECT_EQ(written[3]["pages_written"], 0);
  EXPECT_EQ(written[4]["failed_step"], "Check processor ID");
  EXPECT_EQ(written[4]["status_name"], "ERR_ID");
  EXPECT_EQ(rows[4].preverified, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(History, CommandRecords, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         testing::BackendName);

}  // namespace
}  // namespace vintrax::history
