// The table that ends a station: per port the passes, how many passed,
// failed and were stopped, the median and the worst time of a pass, then
// the whole station's figures and the ports where boards failed.
#pragma once

#include <chrono>
#include <iosfwd>
#include <vector>

#include "station_loop.h"

namespace vintrax::console {

// The median of `seconds` (the mean of the middle two of an even count); 0
// for none.
double MedianSeconds(std::vector<double> seconds);

void WriteStationSummary(std::ostream& out, const StationResult& result);

}  // namespace vintrax::console
