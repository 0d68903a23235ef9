// The pacing setting of the exports: QUILLON_PACING=fast chooses the
// answer-paced pacing (pacing.h) for the boot connection that KVBOOT_Init
// opens; anything else, or nothing, the prescribed one.
#pragma once

#include "pacing.h"

namespace quillon {

inline constexpr char kPacingVariable[] = "QUILLON_PACING";

// The pacing the setting asks for now.
Pacing PacingSetting();

}  // namespace quillon
