// How the flash operations pace a page. The prescribed pacing waits fixed
// pauses for the device (30 ms after a page's data, 50 ms before its
// read-back, 20 ms between a read command and the read); the answer-paced
// one drops those three, because the status read and the page read that
// follow wait for the device's answer anyway. Both send the same commands,
// read every page back, judge every status and bound every wait; the 10 ms
// inside a command (before the page data, before the erase confirm) stay.
//
// It is a setting that KVBOOT_Init reads, as the ID check reads its code:
// QUILLON_PACING=fast chooses the answer-paced pacing for the boot
// connection it opens; anything else, or nothing, the prescribed one.
#pragma once

#include <cstdint>

namespace quillon {

enum class Pacing : std::uint8_t { Prescribed = 0, Fast = 1 };

inline constexpr char kPacingVariable[] = "QUILLON_PACING";

// The pacing the setting asks for now.
Pacing PacingSetting();

}  // namespace quillon
