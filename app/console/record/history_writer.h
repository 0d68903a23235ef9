// The pass history as vintrax's pass commands write it (program, verify,
// station): the process that owns the passes (the one-port pass, the parent
// of several ports or of a station) records each pass's start before the
// pass touches its device and its end from the verdict on its outcome;
// children never write. The history itself is app/history/ (POSIX builds);
// a build without it has no writer and says so.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pass_record.h"
#include "serial_options.h"

namespace vintrax::console {

class HistoryWriter {
 public:
  virtual ~HistoryWriter() = default;
  // Records that the pass of record `pass` begins (the fields known at its
  // start: its port, device, operation, file and digest, processor, pacing,
  // start and serial number): the row's number, or nothing with the words
  // in `error`; then nothing was recorded.
  // With `serial` (--serial-from-history, or --serial-list with the
  // history) the pass takes its number in the same transaction, into
  // `taken`: nothing is recorded or taken when that fails. Without it a
  // number the pass already holds (`pass.serial`) is recorded with the row.
  virtual std::optional<long long> Begin(const PassRecord& pass, std::string& error, const SerialPlan* serial = nullptr,
                                         std::optional<SerialNumber>* taken = nullptr) = 0;
  // What the next pass would take from `serial`, in words ("001004", "line
  // 7", "none"); empty with the words in `error` when it cannot be read.
  virtual std::string NextSerial(const SerialPlan& serial, std::string& error) = 0;
  // Records how pass `id` ended: the rest of its record, every field; false
  // with the words in `error` when that could not be written.
  virtual bool End(long long id, const PassRecord& pass, std::string& error) = 0;
};

// Whether this build holds the pass history (not the Windows builds: there
// is no Windows build of SQLite or libpq in Debian).
bool HistoryInThisBuild();

// Why a history was named that this build cannot write, for a usage error.
std::string NoHistoryInThisBuild();

// The history a command writes: `option` (--history) when given, else the
// setting VINTRAX_HISTORY; empty for none.
std::string ChosenHistory(const std::string& option);

// The history as it may be shown: a URI's password hidden.
std::string ShownHistory(const std::string& target);

// The station that the rows name: `option` (--station) when given, else
// the computer's host name.
std::string ChosenStation(const std::string& option);

// Opens `target` (a SQLite file, made when missing, or a postgresql:// URI)
// for writing the passes of `station`; nothing, with the words in `error`,
// when it cannot be opened or its schema cannot be brought up to date.
std::unique_ptr<HistoryWriter> OpenHistoryWriter(const std::string& target, const std::string& station,
                                                 std::string& error);

}  // namespace vintrax::console
