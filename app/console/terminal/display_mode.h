// Whether the console's progress may be redrawn in place. Both the one-port
// bar (drawn over with '\r') and the several-port rows (moved with cursor
// sequences) ask here; without it progress is printed as lines.
#pragma once

namespace vintrax::console {

// Only on a terminal, and neither when TERM is "dumb" nor when NO_COLOR is
// set to anything but the empty text. `term` and `noColor` are the
// environment's values, null when unset.
bool RedrawsInPlace(bool terminal, const char* term, const char* noColor);

// The same for the process's standard output (or standard error), from the
// environment.
bool StandardStreamRedraws(bool standardError);

}  // namespace vintrax::console
