// How the flash operations pace a page. The prescribed pacing waits fixed
// pauses for the device (30 ms after a page's data, 50 ms before its
// read-back, 20 ms between a read command and the read); the answer-paced
// one drops those three, because the status read and the page read that
// follow wait for the device's answer anyway. Both send the same commands,
// read every page back, judge every status and bound every wait; the 10 ms
// inside a command (before the page data, before the erase confirm) stay.
//
// A boot connection keeps the pacing it was opened with. A session is given
// its pacing as a value (quillon_session.h); the exports read it from the
// setting QUILLON_PACING at KVBOOT_Init (pacing_setting.h).
#pragma once

#include <cstdint>

namespace quillon {

enum class Pacing : std::uint8_t { Prescribed = 0, Fast = 1 };

}  // namespace quillon
