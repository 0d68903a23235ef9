#include "library_state.h"

namespace quillon {

namespace {
// Static storage: zero-initialised image buffers, initial values from the
// member initialisers, no allocation.
LibraryState state;
}  // namespace

LibraryState& State() { return state; }

}  // namespace quillon
