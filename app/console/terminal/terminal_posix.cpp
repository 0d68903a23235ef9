/*
 * Answers on POSIX whether the standard streams are terminals and how wide they are.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "console_app.h"

namespace vintrax::console {

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool EnableCursorControl(bool) { return true; }

int TerminalColumns(bool standardError) {
  winsize size{};
  // Where the size can't be read, as with a redirected stream, or is reported as 0, 80 columns are
  // assumed.
  if (ioctl(standardError ? STDERR_FILENO : STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace vintrax::console
