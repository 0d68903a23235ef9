/*
 * Builds the bar as text; the two-argument form leaves the last column free and passes on to the
 * other.
 */
#include "progress_bar.h"

#include <algorithm>
#include <cstdio>

namespace vintrax::console {

namespace {
constexpr int kBarFrame = 7;  // "[", "] " and the percentage, "100%"
}  // namespace

std::string ProgressBar(int position, int room, int widestBody) {
  position = std::clamp(position, 0, 100);
  room = std::max(room, 0);
  // With 80 columns room is 79 and the body 40, so position 50 fills 50 * 40 / 100 = 20 places.
  // With room 6 the body is 0, and the 7 characters of "[]  50%" give way to " 50%".
  const int body = std::clamp(room - kBarFrame, 0, std::max(widestBody, 0));
  const int filled = position * body / 100;
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", position);
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(body - filled), '.');
  bar += "] ";
  bar += percent;
  if (static_cast<int>(bar.size()) > room) bar = std::string(percent).substr(0, static_cast<std::size_t>(room));
  return bar;
}

std::string ProgressBar(int position, int columns) { return ProgressBar(position, columns - 1, kWidestBarBody); }

}  // namespace vintrax::console
