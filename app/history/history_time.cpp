/*
 * Turns a clock reading into a millisecond count and a local calendar day for the history's rows.
 */
#include "history_time.h"

#include <cstdio>
#include <ctime>

namespace vintrax::history {

long long MillisecondsOf(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

std::string LocalDay(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(time));
  std::tm local{};
  // Without a local time, the day falls back to the UTC date, the text's first ten characters.
  if (!localtime_r(&seconds, &local)) return IsoUtc(time).substr(0, 10);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return text;
}

}  // namespace vintrax::history
