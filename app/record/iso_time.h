// A time as the records and the pass history write it.
#pragma once

#include <chrono>
#include <string>

namespace vintrax {

// ISO 8601 in UTC with milliseconds: 2024-05-17T09:41:07.250Z.
std::string IsoUtc(std::chrono::system_clock::time_point time);

}  // namespace vintrax
