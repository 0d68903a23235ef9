// The table that ends a pass on several ports: per port the result, the
// time taken, the step that failed and the closing box; then the ports that
// failed or were interrupted.
#pragma once

#include <iosfwd>
#include <vector>

#include "pass_record.h"

namespace vintrax::console {

void WriteSummary(std::ostream& out, const std::vector<PassRecord>& records);

}  // namespace vintrax::console
