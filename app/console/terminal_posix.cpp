/*
 * Tells through isatty() whether standard output is a terminal on POSIX.
 */
#include <unistd.h>

#include "console_app.h"

namespace vintrax::console {

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

}  // namespace vintrax::console
