/*
 * Tells through _isatty() whether standard output is a terminal on Windows.
 */
#include <io.h>
#include <stdio.h>

#include "console_app.h"

namespace vintrax::console {

bool StandardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace vintrax::console
