#include "history_target.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vintrax::history {

namespace {

bool StartsWithNoCase(const std::string& text, std::string_view lead) {
  if (text.size() < lead.size()) return false;
  for (std::size_t i = 0; i < lead.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lead[i]) return false;
  }
  return true;
}

bool IsPostgresUri(const std::string& text) {
  return StartsWithNoCase(text, "postgresql://") || StartsWithNoCase(text, "postgres://");
}

}  // namespace

std::optional<HistoryTarget> ParseHistoryTarget(const std::string& text) {
  if (text.empty()) return std::nullopt;
  if (IsPostgresUri(text)) return HistoryTarget{HistoryKind::Postgres, text};
  return HistoryTarget{HistoryKind::SqliteFile, text};
}

std::string ShownTarget(const std::string& text) {
  if (!IsPostgresUri(text)) return text;
  std::string shown = text;
  // postgresql://user:password@host/...: the authority ends at the first
  // '/', '?' or '#' after the scheme.
  const std::size_t authority = shown.find("://") + 3;
  const std::size_t authorityEnd = std::min(shown.find_first_of("/?#", authority), shown.size());
  const std::size_t at = shown.rfind('@', authorityEnd);
  if (at != std::string::npos && at >= authority) {
    const std::size_t colon = shown.find(':', authority);
    if (colon != std::string::npos && colon < at) shown.replace(colon + 1, at - colon - 1, "***");
  }
  // ...?password=secret&...
  for (std::size_t from = shown.find_first_of("?", authority); from != std::string::npos && from < shown.size();) {
    const std::size_t start = from + 1;
    std::size_t end = shown.find('&', start);
    if (end == std::string::npos) end = shown.size();
    std::string key = shown.substr(start, std::min(shown.find('=', start), end) - start);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (key == "password" && shown.find('=', start) < end) {
      const std::size_t value = shown.find('=', start) + 1;
      shown.replace(value, end - value, "***");
      end = value + 3;
    }
    from = end < shown.size() ? end : std::string::npos;
  }
  return shown;
}

std::optional<std::string> HistoryFromEnvironment() {
  const char* value = std::getenv(kHistoryVariable);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::string DefaultStationName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "station";
  return name;
}

}  // namespace vintrax::history
