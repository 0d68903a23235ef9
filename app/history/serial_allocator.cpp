/*
 * Hands out serial numbers from counters and lists, using the tables serial_sources and serials.
 * ChooseSerial checks the source, locks its row and picks a number; RecordSerial then stores the
 * number as void under its pass, and both must run in one transaction, or the lock protects
 * nothing. SettleSerial sets the final state when the pass ends. PeekSerial makes the same choice
 * without locking or writing.
 */
#include "serial_allocator.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "history_time.h"
#include "stored_text.h"

namespace vintrax::history {

namespace {

// An empty text passes, so CheckSource tests the length as well.
bool IsLowerHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The prefix keeps a counter and a list from ever sharing a key, as in "counter:default".
// HandedOut relies on "list:" to find list values, so the two must change together.
std::string SourceKey(const SerialSource& source) {
  if (const auto* counter = std::get_if<SerialCounter>(&source)) return "counter:" + StoredText(counter->name);
  return "list:" + std::get<SerialList>(source).sha256;
}

// Runs before any database work, so a bad source leaves no row behind.
HistoryStatus CheckSource(const SerialSource& source) {
  if (const auto* counter = std::get_if<SerialCounter>(&source)) {
    if (counter->name.empty()) return HistoryError{"a serial counter needs a name"};
    if (counter->start < 0) return HistoryError{"a serial counter starts at 0 or above"};
    if (counter->step < 1) return HistoryError{"a serial counter's step is 1 or more"};
    return Done{};
  }
  const auto& list = std::get<SerialList>(source);
  if (list.sha256.size() != 64 || !IsLowerHex(list.sha256)) {
    return HistoryError{"a serial list is known by its SHA-256: 64 lower-case hexadecimal digits"};
  }
  long long previous = 0;
  for (const SerialListEntry& entry : list.entries) {
    if (entry.line <= previous) return HistoryError{"the serial list's lines are not in ascending order"};
    // Bytes are what tells whether a value has been handed out before, so an entry without them
    // could not be checked.
    if (entry.value.bytes.empty()) return HistoryError{"line " + std::to_string(entry.line) + " of the serial list holds no bytes"};
    previous = entry.line;
  }
  return Done{};
}

// Makes the source's row if it is new, then locks it.
HistoryStatus LockSource(SqlDatabase& database, const std::string& key, const SerialSource& source) {
  const bool counter = std::holds_alternative<SerialCounter>(source);
  const std::string name =
      StoredText(counter ? std::get<SerialCounter>(source).name : std::get<SerialList>(source).name);
  // When two stations meet a new source at once, one insert makes the row and the other does
  // nothing. The name first stored stays, even if another station gives the same list a different
  // one.
  auto made = database.Run(
      "INSERT INTO serial_sources (source, kind, name, created_at) VALUES ($1, $2, $3, $4) "
      "ON CONFLICT (source) DO NOTHING",
      {key, std::string(counter ? "counter" : "list"), name, IsoUtc(std::chrono::system_clock::now())});
  if (!made.Ok()) return HistoryError{made.Error()};
  // Run for its lock; the row read is not used. The source's own row is locked because a new
  // source has no numbers to lock yet.
  auto locked = database.Run("SELECT source FROM serial_sources WHERE source = $1" +
                                 std::string(database.Dialect().lockRows),
                             {key});
  if (!locked.Ok()) return HistoryError{locked.Error()};
  return Done{};
}

// The lowest number given back in `key`, at least `least`.
HistoryResult<std::optional<long long>> LowestReturned(SqlDatabase& database, const std::string& key, long long least) {
  // With a counter's start raised to 100, a returned 7 is left alone and a returned 105 is taken.
  auto found = database.Run(
      "SELECT number FROM serials WHERE source = $1 AND state = 'returned' AND number >= $2 "
      "ORDER BY number LIMIT 1",
      {key, least});
  if (!found.Ok()) return HistoryError{found.Error()};
  if (found.Value().rows.empty()) return std::optional<long long>();
  return IntegerOf(found.Value().rows[0][0]);
}

HistoryResult<std::optional<long long>> Highest(SqlDatabase& database, const std::string& key) {
  // MAX over no rows still gives one row, holding NULL, which becomes nothing. Every state counts,
  // so skipped lines and returned numbers raise the highest too.
  auto found = database.Run("SELECT MAX(number) FROM serials WHERE source = $1", {key});
  if (!found.Ok()) return HistoryError{found.Error()};
  if (found.Value().rows.empty()) return std::optional<long long>();
  return IntegerOf(found.Value().rows[0][0]);
}

// The counter's next number: a returned one, or the next after the highest.
HistoryResult<std::pair<long long, bool>> NextOfCounter(SqlDatabase& database, const std::string& key,
                                                       const SerialCounter& counter) {
  // With start 100, step 10 and a highest of 120, the next is 130; with start 200 it is 200. The
  // step counts from the highest, not from the start: start 1, step 5 and a highest of 7 give 12.
  auto returned = LowestReturned(database, key, counter.start);
  if (!returned.Ok()) return HistoryError{returned.Error()};
  if (returned.Value()) return std::pair(*returned.Value(), true);
  auto highest = Highest(database, key);
  if (!highest.Ok()) return HistoryError{highest.Error()};
  if (!highest.Value()) return std::pair(counter.start, false);
  // Compares before adding, because overflow of a signed number is undefined. The step is at least
  // 1, so the subtraction cannot overflow.
  if (*highest.Value() > std::numeric_limits<long long>::max() - counter.step) {
    return HistoryError{"the serial counter \"" + counter.name + "\" has run out of numbers"};
  }
  return std::pair(std::max(counter.start, *highest.Value() + counter.step), false);
}

// True when a list has handed out these bytes already (any list, any state
// but skipped: a value given back stays its list's).
HistoryResult<bool> HandedOut(SqlDatabase& database, const Bytes& bytes) {
  // Looks across lists, including the one being read, but not at counters: a counter may have
  // produced the same bytes without blocking a list value.
  auto found = database.Run(
      "SELECT number FROM serials WHERE value_bytes = $1 AND state <> 'skipped' AND source LIKE 'list:%' LIMIT 1",
      {bytes});
  if (!found.Ok()) return HistoryError{found.Error()};
  return !found.Value().rows.empty();
}

const SerialListEntry* EntryAt(const SerialList& list, long long line) {
  for (const SerialListEntry& entry : list.entries) {
    if (entry.line == line) return &entry;
  }
  return nullptr;
}

// The list's next line: a returned one, or the first after the highest
// handed out whose value no list has handed out yet (those before it are
// passed over); nothing when no line is left.
HistoryResult<std::optional<SerialChoice>> NextOfList(SqlDatabase& database, const std::string& key, const SerialList& list) {
  // A returned line skips the HandedOut test, which would find the line's own row and refuse it.
  SerialChoice choice;
  choice.taken.source = key;
  auto returned = LowestReturned(database, key, 0);
  if (!returned.Ok()) return HistoryError{returned.Error()};
  if (returned.Value()) {
    const SerialListEntry* entry = EntryAt(list, *returned.Value());
    // Fails rather than moving on when the database knows a returned line that the given entries
    // lack.
    if (!entry) return HistoryError{"the serial list has no line " + std::to_string(*returned.Value())};
    choice.taken.index = entry->line;
    choice.taken.value = entry->value;
    choice.taken.retaken = true;
    return std::optional(std::move(choice));
  }
  auto highest = Highest(database, key);
  if (!highest.Ok()) return HistoryError{highest.Error()};
  for (const SerialListEntry& entry : list.entries) {
    if (highest.Value() && entry.line <= *highest.Value()) continue;
    auto handed = HandedOut(database, entry.value.bytes);
    if (!handed.Ok()) return HistoryError{handed.Error()};
    if (handed.Value()) {
      // Only gathered here; RecordSerial writes them, so a peek leaves no trace.
      choice.skipped.push_back(entry);
      continue;
    }
    choice.taken.index = entry.line;
    choice.taken.value = entry.value;
    return std::optional(std::move(choice));
  }
  return std::optional<SerialChoice>();
}

// Nothing when a list has no line left.
HistoryResult<std::optional<SerialChoice>> Choose(SqlDatabase& database, const SerialSource& source, bool lock) {
  auto checked = CheckSource(source);
  if (!checked.Ok()) return HistoryError{checked.Error()};
  const std::string key = SourceKey(source);
  // The lock has to come before any number is read; otherwise two takers could see the same
  // highest number.
  if (lock) {
    auto locked = LockSource(database, key, source);
    if (!locked.Ok()) return HistoryError{locked.Error()};
  }
  if (const auto* list = std::get_if<SerialList>(&source)) return NextOfList(database, key, *list);
  const auto& counter = std::get<SerialCounter>(source);
  auto next = NextOfCounter(database, key, counter);
  if (!next.Ok()) return HistoryError{next.Error()};
  SerialChoice choice;
  choice.taken.source = key;
  choice.taken.index = next.Value().first;
  choice.taken.retaken = next.Value().second;
  if (counter.format) {
    auto value = counter.format(choice.taken.index);
    // No other number is tried, so one that does not fit stops each later pass too, until the
    // format or the counter changes.
    if (!value) {
      return HistoryError{"serial number " + std::to_string(choice.taken.index) + " does not fit the serial format"};
    }
    choice.taken.value = std::move(*value);
  } else {
    choice.taken.value.text = std::to_string(choice.taken.index);
  }
  return std::optional(std::move(choice));
}

}  // namespace

HistoryResult<SerialChoice> ChooseSerial(SqlDatabase& database, const SerialSource& source) {
  auto chosen = Choose(database, source, true);
  if (!chosen.Ok()) return HistoryError{chosen.Error()};
  if (!chosen.Value()) {
    // Only a list can come back empty, since a counter gives a number or an error, so this get
    // cannot throw.
    const auto& list = std::get<SerialList>(source);
    return HistoryError{"the serial list " + list.name + " has no value left (its " +
                        std::to_string(list.entries.size()) + " values are all handed out)"};
  }
  return std::move(*chosen.Value());
}

HistoryResult<std::optional<long long>> PeekSerial(SqlDatabase& database, const SerialSource& source) {
  // Works on a copy because the caller's source is const; without a format, Choose falls back to
  // the decimal text.
  SerialSource unformatted = source;
  // Peeking formats nothing: a number that does not fit is still the next.
  if (auto* counter = std::get_if<SerialCounter>(&unformatted)) counter->format = nullptr;
  auto chosen = Choose(database, unformatted, false);
  if (!chosen.Ok()) return HistoryError{chosen.Error()};
  if (!chosen.Value()) return std::optional<long long>();
  return std::optional<long long>(chosen.Value()->taken.index);
}

// Needs the choice made under the lock in this same transaction, and the id of a pass row already
// inserted.
HistoryStatus RecordSerial(SqlDatabase& database, const SerialChoice& choice, long long passId) {
  const SerialTaken& taken = choice.taken;
  // These rows raise the list's highest line, so later choices start after them. Their pass_id is
  // NULL, so SettleSerial can never match them.
  for (const SerialListEntry& entry : choice.skipped) {
    auto skipped = database.Run(
        "INSERT INTO serials (source, number, value_text, value_bytes, state, pass_id) "
        "VALUES ($1, $2, $3, $4, 'skipped', NULL)",
        {taken.source, entry.line, StoredText(entry.value.text), entry.value.bytes});
    if (!skipped.Ok()) return HistoryError{skipped.Error()};
  }
  // A returned number already has its row, so that row is updated, with its text and bytes written
  // anew in case the format now gives others. The state condition and the count of changed rows
  // catch one that is no longer returned.
  if (taken.retaken) {
    auto held = database.Run(
        "UPDATE serials SET state = 'void', pass_id = $3, value_text = $4, value_bytes = $5 "
        "WHERE source = $1 AND number = $2 AND state = 'returned'",
        {taken.source, taken.index, passId, StoredText(taken.value.text), taken.value.bytes});
    if (!held.Ok()) return HistoryError{held.Error()};
    if (held.Value().changed != 1) return HistoryError{"the number given back was taken meanwhile"};
    return Done{};
  }
  auto held = database.Run(
      "INSERT INTO serials (source, number, value_text, value_bytes, state, pass_id) "
      "VALUES ($1, $2, $3, $4, 'void', $5)",
      {taken.source, taken.index, StoredText(taken.value.text), taken.value.bytes, passId});
  if (!held.Ok()) return HistoryError{held.Error()};
  return Done{};
}

// The pass id guards against a late settlement: if pass 7 gave a number back and pass 9 took it
// again, pass 7 changes no row here and gets an error.
HistoryStatus SettleSerial(SqlDatabase& database, const std::string& source, long long index, long long passId,
                           SerialState state) {
  auto settled = database.Run("UPDATE serials SET state = $1 WHERE source = $2 AND number = $3 AND pass_id = $4",
                              {std::string(SerialStateName(state)), source, index, passId});
  if (!settled.Ok()) return HistoryError{settled.Error()};
  if (settled.Value().changed != 1) {
    return HistoryError{"serial number " + std::to_string(index) + " of " + source + " is not held by pass " +
                        std::to_string(passId)};
  }
  return Done{};
}

}  // namespace vintrax::history
