// Taking serial numbers from their source, inside the write transaction of
// the pass that takes one (pass_history.h says the rules). The source's row
// in serial_sources is locked first, so takers on one source queue up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pass_history.h"
#include "sql_database.h"

namespace vintrax::history {

// The number chosen for a pass, and the list lines passed over on the way
// because their value was handed out already.
struct SerialChoice {
  SerialTaken taken;
  std::vector<SerialListEntry> skipped;
};

// Locks the source and chooses its next number. An error when the source is
// malformed, a list has no line left, or the number does not fit its format.
HistoryResult<SerialChoice> ChooseSerial(SqlDatabase& database, const SerialSource& source);

// Records the choice as held, as void, by pass `passId`.
HistoryStatus RecordSerial(SqlDatabase& database, const SerialChoice& choice, long long passId);

// Sets the number that pass `passId` holds to its end state.
HistoryStatus SettleSerial(SqlDatabase& database, const std::string& source, long long index, long long passId,
                           SerialState state);

// What ChooseSerial would choose now, without locking or taking it.
HistoryResult<std::optional<long long>> PeekSerial(SqlDatabase& database, const SerialSource& source);

}  // namespace vintrax::history
