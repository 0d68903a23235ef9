// The COM ports that can be opened at this moment.
#pragma once

#include <cstdint>
#include <vector>

namespace vintrax::ui {

// Tries to open COM1 to COM256 (read and write, no sharing, only if the
// device exists) and closes each one that opened at once. Returns their
// numbers, ascending; a port that another program holds open is missing.
std::vector<std::int32_t> EnumerateComPorts();

}  // namespace vintrax::ui
