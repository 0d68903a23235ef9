/*
 * Answers on Windows whether the standard streams are terminals and how wide their window is, and
 * switches on cursor sequences.
 */
#include <windows.h>
#include <io.h>
#include <stdio.h>

#include "console_app.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace vintrax::console {

namespace {

HANDLE ConsoleOf(bool standardError) { return GetStdHandle(standardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

}  // namespace

bool StandardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool EnableCursorControl(bool standardError) {
  const HANDLE console = ConsoleOf(standardError);
  DWORD mode = 0;
  // This fails when the stream is not a console, such as one redirected to a file.
  if (!GetConsoleMode(console, &mode)) return false;
  // The flag is added to the mode already set, so the console's other settings stay.
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalColumns(bool standardError) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(ConsoleOf(standardError), &info)) return 80;
  // Both edges are inclusive: 0 to 119 makes 120 columns.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

}  // namespace vintrax::console
