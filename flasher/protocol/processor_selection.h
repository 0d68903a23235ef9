// The processor definition in force: selected from the link's processor code
// out of the table (processor_table.h).
#pragma once

#include "link_state.h"

namespace quillon {

// Loads the definition of `link.processorCode` into `link.processor`. A code
// outside 1 to 6 loads the M16C/62P definition and returns ERR_PROCESSOR;
// the code itself is kept.
int SelectProcessor(LinkState& link);

}  // namespace quillon
