// Times as the history stores them.
#pragma once

#include <chrono>
#include <string>

#include "iso_time.h"  // IsoUtc: the times the rows hold as text

namespace vintrax::history {

// Milliseconds since 1970-01-01 UTC.
long long MillisecondsOf(std::chrono::system_clock::time_point time);

// The day in this computer's time zone: 2024-05-17.
std::string LocalDay(std::chrono::system_clock::time_point time);

}  // namespace vintrax::history
