// The console's progress bar, the one that a pass on one port draws below
// its log and that every port's row of a several-port pass holds:
// "[##########..........]  50%", its body filled in proportion to the
// position (0..100), then the percentage.
#pragma once

#include <string>

namespace vintrax::console {

inline constexpr int kWidestBarBody = 40;     // a bar on a line of its own, when there is room
inline constexpr int kWidestRowBarBody = 20;  // a bar in a port's row, beside the port and its step

// The bar for `position` in at most `room` characters: the body takes the
// room there is, up to `widestBody`, and gives way first, down to nothing;
// where even the frame does not fit, the percentage alone, as far as it goes.
std::string ProgressBar(int position, int room, int widestBody);

// The bar on a terminal line of its own, `columns` wide: within columns - 1
// (a line that fills the last column would wrap), its body up to
// kWidestBarBody.
std::string ProgressBar(int position, int columns);

}  // namespace vintrax::console
