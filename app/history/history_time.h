// Times as the history stores them.
#pragma once

#include <chrono>
#include <string>

namespace vintrax::history {

// Milliseconds since 1970-01-01 UTC.
long long MillisecondsOf(std::chrono::system_clock::time_point time);

// ISO 8601 in UTC with milliseconds: 2024-05-17T09:41:07.250Z.
std::string IsoUtc(std::chrono::system_clock::time_point time);

// The day in this computer's time zone: 2024-05-17.
std::string LocalDay(std::chrono::system_clock::time_point time);

}  // namespace vintrax::history
