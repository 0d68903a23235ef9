// What letting a port's line fall quiet came to (quillon::Session's
// LetLineFallQuiet): a device may still be sending the rest of an answer
// that nobody reads any more, which a probe that follows at once would find
// in its window instead of the probe's answer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

struct QuietLine {
  bool opened = false;      // the port could be opened (else nothing was waited for)
  bool quiet = false;       // it fell silent within the limit
  std::size_t dropped = 0;  // bytes read and dropped
  std::uint32_t waitedMs = 0;
};

}  // namespace quillon
