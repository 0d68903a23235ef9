#include "library_state.h"

namespace quillon {

// Static storage is zeroed before the constructor runs; it sets the fields
// whose initial value is not zero.
LibraryState::LibraryState() noexcept : port(kNoPort), processorCode(3) {}

namespace {
LibraryState state;
}  // namespace

LibraryState& State() { return state; }

}  // namespace quillon
