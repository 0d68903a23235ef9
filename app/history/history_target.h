// Where a pass history lives, as the user names it: a file path (SQLite) or
// a postgresql:// (postgres://) URI. The environment setting VINTRAX_HISTORY
// names it when the command line does not.
#pragma once

#include <optional>
#include <string>

namespace vintrax::history {

inline constexpr const char* kHistoryVariable = "VINTRAX_HISTORY";

enum class HistoryKind { SqliteFile, Postgres };

struct HistoryTarget {
  HistoryKind kind = HistoryKind::SqliteFile;
  std::string location;  // the file's path, or the URI as libpq takes it
};

// Nothing for an empty text.
std::optional<HistoryTarget> ParseHistoryTarget(const std::string& text);

// The target as it may be shown: a URI's password (user:PASSWORD@ or
// password=...) becomes ***.
std::string ShownTarget(const std::string& text);

// VINTRAX_HISTORY, when it is set and not empty.
std::optional<std::string> HistoryFromEnvironment();

// The station a pass is recorded for when none is named: this computer's
// host name ("station" when it cannot be learnt).
std::string DefaultStationName();

}  // namespace vintrax::history
