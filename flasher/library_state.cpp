#include "library_state.h"

namespace quillon {

// Static storage is zeroed before the constructors run; they set the fields
// whose initial value is not zero.
LibraryState::LibraryState() noexcept = default;

namespace {
LibraryState state;
}  // namespace

LibraryState& State() { return state; }

LoadReport LoadImageFile(LibraryState& state, const char* path, int format) {
  const LoadReport report = ReadImageFile(state, state.processor, path, format);
  SetFlag(state, kStateImageLoaded, report.status == 0);
  return report;
}

}  // namespace quillon
