/*
 * Keeps pass records in a SQL database behind the PassHistory interface. OpenPassHistory picks
 * SQLite or PostgreSQL from the name, and PassHistoryOn prepares the schema before it wraps the
 * connection in an object. BeginPass and EndPass each run one transaction: InsertStart and
 * WriteEnd handle the pass row, while the serial allocator's functions choose, record and settle
 * the number. These inner steps return bare causes, to which the public methods add the history's
 * shown name and what was being tried.
 */
#include "pass_history.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "history_schema.h"
#include "history_target.h"
#include "history_time.h"
#include "postgres_database.h"
#include "serial_allocator.h"
#include "sqlite_database.h"
#include "stored_text.h"

namespace vintrax::history {

namespace {

// An empty text becomes NULL, so "no remark" is stored one way only.
SqlValue TextOrNull(const std::string& text) {
  if (text.empty()) return std::monostate{};
  return StoredText(text);
}

// A digest as stored: 64 lower-case hexadecimal digits.
std::optional<std::string> StoredDigest(const std::string& digest) {
  // Any other length or character gives nothing, which BeginPass reports as a failure. Lowering
  // the digits makes "AB12..." and "ab12..." one stored digest.
  if (digest.size() != 64) return std::nullopt;
  std::string lower;
  for (char c : digest) {
    // The cast matters: a char may be negative, and isxdigit and tolower are undefined for
    // negative values other than EOF.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

// Owns its connection. InsertStart and WriteEnd open no transaction of their own, so they must be
// called inside one that the caller commits.
class SqlPassHistory final : public PassHistory {
 public:
  SqlPassHistory(std::unique_ptr<SqlDatabase> database, std::string shown)
      : database_(std::move(database)), shown_(std::move(shown)) {}

  HistoryResult<BegunPass> BeginPass(const PassRecord& pass, const std::string& station,
                                     const SerialSource* serial) override;
  HistoryStatus EndPass(long long id, const PassRecord& pass) override;
  HistoryResult<std::optional<long long>> NextSerial(const SerialSource& serial) override;
  HistoryResult<std::vector<SummaryRow>> Summary(const HistoryFilter& filter) override;
  HistoryResult<std::vector<SerialCountRow>> SerialCounts(const HistoryFilter& filter) override;
  HistoryResult<std::vector<PassRow>> Passes(const HistoryFilter& filter) override;
  HistoryResult<long long> PassCount() override;
  const std::string& Shown() const override { return shown_; }

 private:
  // Builds messages such as "pass history runs.db: could not count the passes: CAUSE". Inner
  // helpers must not call it, or the prefix would appear twice.
  HistoryError Failure(const std::string& what, const std::string& cause) const {
    return {"pass history " + shown_ + ": " + what + ": " + cause};
  }
  HistoryResult<long long> InsertStart(const PassRecord& pass, const std::string& station, const std::string& digest,
                                       const std::optional<SerialChoice>& choice);
  HistoryStatus WriteEnd(long long id, const PassRecord& pass);

  std::unique_ptr<SqlDatabase> database_;
  std::string shown_;
};

// Runs after the number is chosen, because the row holds its source and index, and before
// RecordSerial, which needs the id returned here. A number from the history wins over one in the
// record.
HistoryResult<long long> SqlPassHistory::InsertStart(const PassRecord& pass, const std::string& station,
                                                     const std::string& digest,
                                                     const std::optional<SerialChoice>& choice) {
  SqlValue serial, serialBytes, serialState, serialSource, serialIndex, serialAt;
  if (choice) {
    serial = StoredText(choice->taken.value.text);
    serialBytes = choice->taken.value.bytes;
    serialState = std::string(SerialStateName(SerialState::Void));
    serialSource = choice->taken.source;
    serialIndex = choice->taken.index;
  } else if (pass.serial) {
    // A number the record brought along gets no source and no index. WriteEnd sees that and leaves
    // the serials table alone.
    serial = StoredText(pass.serial->text);
    serialBytes = Bytes(pass.serial->bytes);
  }
  // The address is kept only beside a number; without one the column stays unset instead of
  // showing an address nothing was written to.
  if (choice || pass.serial) serialAt = static_cast<long long>(pass.serialAddress);
  // The result is a literal, so from there on column positions and parameter numbers differ by
  // one: serial is the 13th column but takes $12. A new column must keep the list, the
  // placeholders and the values in step.
  auto inserted = database_->Run(
      "INSERT INTO passes (station, port, device, operation, file, file_sha256, processor, pacing, day, "
      "started_at, start_ms, result, serial, serial_bytes, serial_state, serial_source, serial_index, serial_at, "
      "vintrax_version) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, 'started', $12, $13, $14, $15, $16, "
      "$17, $18) RETURNING id",
      {StoredText(station), StoredText(pass.port), StoredText(pass.device),
       std::string(OperationName(pass.operation)), StoredText(pass.file), digest, StoredText(pass.processor),
       std::string(PacingName(pass.pacing)), LocalDay(pass.start), IsoUtc(pass.start), MillisecondsOf(pass.start),
       serial, serialBytes, serialState, serialSource, serialIndex, serialAt, StoredText(pass.vintraxVersion)});
  if (!inserted.Ok()) return HistoryError{inserted.Error()};
  // Without the id, neither the number's row nor a later EndPass could refer to this pass, so a
  // missing one fails the whole start.
  if (inserted.Value().rows.size() != 1 || !IntegerOf(inserted.Value().rows[0][0])) {
    return HistoryError{"the new row's number did not come back"};
  }
  return *IntegerOf(inserted.Value().rows[0][0]);
}

// The digest is checked before the transaction opens, so a malformed one costs no lock. After that
// each failure returns before Commit, and the row and the number stand or fall together.
HistoryResult<BegunPass> SqlPassHistory::BeginPass(const PassRecord& pass, const std::string& station,
                                                   const SerialSource* serial) {
  const std::string what = "could not record the start of the pass on " + StoredText(pass.port);
  // A pass without a file (erase, blank-check) has no digest: the row holds
  // an empty one.
  std::optional<std::string> digest = std::string();
  // Nothing here means a malformed digest, while the empty string above means no file; only the
  // former is refused.
  if (pass.fileSha256) digest = StoredDigest(*pass.fileSha256);
  if (!digest) return Failure(what, "the file's SHA-256 is not 64 hexadecimal digits");
  SqlTransaction transaction(*database_);
  auto begun = transaction.Begin();
  if (!begun.Ok()) return Failure(what, begun.Error());
  std::optional<SerialChoice> choice;
  if (serial) {
    // Takes the lock on the source, which has to last until the commit below; otherwise another
    // station could choose the same number before this one is recorded.
    auto chosen = ChooseSerial(*database_, *serial);
    if (!chosen.Ok()) return Failure(what, chosen.Error());
    choice = std::move(chosen.Value());
  }
  auto id = InsertStart(pass, station, *digest, choice);
  if (!id.Ok()) return Failure(what, id.Error());
  if (choice) {
    auto held = RecordSerial(*database_, *choice, id.Value());
    if (!held.Ok()) return Failure(what, held.Error());
  }
  auto committed = transaction.Commit();
  if (!committed.Ok()) return Failure(what, committed.Error());
  BegunPass begunPass;
  begunPass.id = id.Value();
  // The choice is moved from only now, since RecordSerial still needed it. The caller learns its
  // number only once the commit has succeeded.
  if (choice) begunPass.serial = std::move(choice->taken);
  return begunPass;
}

// Fills in the row that InsertStart made and settles its number. The row, not the record, decides
// whether the history handed out a number.
HistoryStatus SqlPassHistory::WriteEnd(long long id, const PassRecord& pass) {
  // Only a row still marked 'started' matches, so an unknown id and a pass that has already ended
  // both find nothing. The dialect's suffix holds the row until the transaction ends, where the
  // database locks by row.
  auto found = database_->Run("SELECT serial_source, serial_index FROM passes WHERE id = $1 AND "
                              "result = 'started'" + std::string(database_->Dialect().lockRows),
                              {id});
  if (!found.Ok()) return HistoryError{found.Error()};
  if (found.Value().rows.size() != 1) return HistoryError{"no such pass under way (unknown, or ended already)"};
  const SqlRow& row = found.Value().rows[0];
  const auto source = TextOf(row[0]);
  const auto index = IntegerOf(row[1]);
  // A number the history handed out ends as the record says; one whose
  // record says nothing stays void, so that it is never handed out twice.
  const SerialState serialEnd = pass.serialState.value_or(SerialState::Void);
  SqlValue serialState;
  // A number the history did not hand out keeps no state, even if the record carries one.
  if (source) serialState = std::string(SerialStateName(serialEnd));
  SqlValue preverified;
  // Three outcomes are kept apart: 1 for identical, 0 for any other answer, unset when there was
  // no check.
  if (pass.preverified) preverified = static_cast<long long>(*pass.preverified == Preverified::Identical ? 1 : 0);
  SqlValue status;
  if (pass.status) status = static_cast<long long>(*pass.status);
  SqlValue bootVersion;
  if (pass.bootVersion) bootVersion = StoredText(*pass.bootVersion);
  SqlValue failedStep, failedCall, statusName, boxCaption, boxText;
  if (pass.failedStep) failedStep = std::string(StepName(*pass.failedStep));
  if (pass.failedCall) failedCall = std::string(ExportName(*pass.failedCall));
  if (const auto name = StatusNameOf(pass)) statusName = *name;
  // A box with an empty text is stored as such, unlike a pass that showed no box, whose two
  // columns stay unset.
  if (pass.boxShown) {
    boxCaption = StoredText(pass.boxCaption);
    boxText = StoredText(pass.boxText);
  }
  // Keeps "0 pages" apart from "not known": zero is stored as 0, an absent count as NULL.
  const auto count = [](const std::optional<std::uint32_t>& pages) -> SqlValue {
    if (!pages) return std::monostate{};
    return static_cast<long long>(*pages);
  };
  SqlValue serialAt;
  if (pass.serial) serialAt = static_cast<long long>(pass.serialAddress);
  // The start as the record has it at the end: a pass on several ports
  // starts when its child does, after its row was written.
  auto written = database_->Run(
      "UPDATE passes SET ended_at = $2, end_ms = $3, duration_ms = $4, result = $5, boot_version = $6, "
      "failed_step = $7, failed_call = $8, status = $9, status_name = $10, program_length = $11, "
      "pages_written = $12, pages_skipped = $13, preverified = $14, serial_state = $15, remark = $16, "
      "box_caption = $17, box_text = $18, started_at = $19, start_ms = $20, day = $21, "
      "serial_at = COALESCE($22, serial_at) WHERE id = $1",
      {id, IsoUtc(pass.end), MillisecondsOf(pass.end), DurationMs(pass), std::string(ResultName(pass.result)),
       bootVersion, failedStep, failedCall, status, statusName, Nullable(pass.programLength), count(pass.pagesWritten),
       count(pass.pagesSkipped), preverified, serialState, TextOrNull(pass.remark), boxCaption, boxText,
       IsoUtc(pass.start), MillisecondsOf(pass.start), LocalDay(pass.start), serialAt});
  if (!written.Ok()) return HistoryError{written.Error()};
  // If settling fails, EndPass does not commit, so the update above is dropped too and the pass
  // still counts as started.
  if (source && index) {
    auto settled = SettleSerial(*database_, *source, *index, id, serialEnd);
    if (!settled.Ok()) return settled;
  }
  return Done{};
}

// Expects the id that BeginPass returned. The row and the state of its number change in one
// transaction, so they cannot disagree.
HistoryStatus SqlPassHistory::EndPass(long long id, const PassRecord& pass) {
  const std::string what = "could not record the end of pass " + std::to_string(id);
  // The end is committed without waiting for the disk: the next start, which
  // waits, puts it there. A power cut in between loses no more than ends,
  // and a pass without its end keeps its number void: never handed out twice.
  SqlTransaction transaction(*database_, Durability::Later);
  auto begun = transaction.Begin();
  if (!begun.Ok()) return Failure(what, begun.Error());
  auto written = WriteEnd(id, pass);
  if (!written.Ok()) return Failure(what, written.Error());
  auto committed = transaction.Commit();
  if (!committed.Ok()) return Failure(what, committed.Error());
  return Done{};
}

// Takes no lock, so the answer is a forecast: another station may take that number before this one
// begins its pass. An exhausted list is a success holding nothing.
HistoryResult<std::optional<long long>> SqlPassHistory::NextSerial(const SerialSource& serial) {
  auto next = PeekSerial(*database_, serial);
  if (!next.Ok()) return Failure("could not read the next serial number", next.Error());
  return next;
}

HistoryResult<std::vector<SummaryRow>> SqlPassHistory::Summary(const HistoryFilter& filter) {
  auto rows = QuerySummary(*database_, filter);
  if (!rows.Ok()) return Failure("could not read the summary", rows.Error());
  return rows;
}

HistoryResult<std::vector<SerialCountRow>> SqlPassHistory::SerialCounts(const HistoryFilter& filter) {
  auto rows = QuerySerialCounts(*database_, filter);
  if (!rows.Ok()) return Failure("could not count the serial numbers", rows.Error());
  return rows;
}

HistoryResult<std::vector<PassRow>> SqlPassHistory::Passes(const HistoryFilter& filter) {
  auto rows = QueryPasses(*database_, filter);
  if (!rows.Ok()) return Failure("could not read the passes", rows.Error());
  return rows;
}

// Only a failed query is an error; a reply without a row or without an integer counts as 0.
HistoryResult<long long> SqlPassHistory::PassCount() {
  auto counted = database_->Run("SELECT COUNT(*) FROM passes");
  if (!counted.Ok()) return Failure("could not count the passes", counted.Error());
  if (counted.Value().rows.empty()) return 0LL;
  return IntegerOf(counted.Value().rows[0][0]).value_or(0);
}

}  // namespace

// Takes ownership of the connection in every case: when the schema cannot be prepared, it is
// destroyed on return. No PassHistory object exists before its schema is ready.
HistoryResult<std::unique_ptr<PassHistory>> PassHistoryOn(std::unique_ptr<SqlDatabase> database,
                                                          const std::string& shown, HistoryAccess access) {
  auto prepared = PrepareSchema(*database, access == HistoryAccess::Write ? SchemaUse::Write : SchemaUse::Read);
  if (!prepared.Ok()) return HistoryError{"pass history " + shown + ": " + prepared.Error()};
  return std::unique_ptr<PassHistory>(std::make_unique<SqlPassHistory>(std::move(database), shown));
}

HistoryResult<std::unique_ptr<PassHistory>> OpenPassHistory(const std::string& text, HistoryAccess access) {
  const auto target = ParseHistoryTarget(text);
  if (!target) return HistoryError{"no pass history named (an empty name)"};
  const std::string shown = ShownTarget(text);
  // Only a placeholder, since both branches below either replace it or return.
  HistoryResult<std::unique_ptr<SqlDatabase>> database = HistoryError{};
  if (target->kind == HistoryKind::Postgres) {
    database = OpenPostgresDatabase(target->location);
  } else {
    std::error_code error;
    // A reader must find an existing file; a writer goes on, and the opening below may create it.
    // With the error_code overloads, trouble reaching the path reads as false instead of throwing,
    // so a reader then gets this same message.
    if (access == HistoryAccess::Read && !std::filesystem::exists(target->location, error)) {
      return HistoryError{"pass history " + shown + ": no such file"};
    }
    if (std::filesystem::is_directory(target->location, error)) {
      return HistoryError{"pass history " + shown + ": is a folder, not a file"};
    }
    SqliteOpening opening;
    // Both flags follow the access: a reader neither creates the file nor opens it as a writer.
    opening.create = access == HistoryAccess::Write;
    opening.writer = access == HistoryAccess::Write;
    database = OpenSqliteDatabase(target->location, opening);
  }
  if (!database.Ok()) return HistoryError{"pass history " + shown + ": could not open it: " + database.Error()};
  return PassHistoryOn(std::move(database.Value()), shown, access);
}

}  // namespace vintrax::history
