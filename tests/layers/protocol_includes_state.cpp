// Must not compile: the protocols get the parts of the state record they work
// on from the exports, and never reach for the record itself.
#include "library_state.h"
