/*
 * Decides from the terminal check, TERM and NO_COLOR whether progress is redrawn in place;
 * StandardStreamRedraws gathers the three values and RedrawsInPlace judges them without reading
 * the environment itself.
 */
#include "display_mode.h"

#include <cstdlib>
#include <cstring>

#include "console_app.h"

namespace vintrax::console {

bool RedrawsInPlace(bool terminal, const char* term, const char* noColor) {
  if (!terminal) return false;
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return false;
  return noColor == nullptr || *noColor == '\0';
}

bool StandardStreamRedraws(bool standardError) {
  const bool terminal = standardError ? StandardErrorIsTerminal() : StandardOutputIsTerminal();
  return RedrawsInPlace(terminal, std::getenv("TERM"), std::getenv("NO_COLOR"));
}

}  // namespace vintrax::console
