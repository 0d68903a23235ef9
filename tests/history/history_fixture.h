// Fifteen passes on two days, two stations, two ports, two files and both
// operations, some with serial numbers, whose summary figures are worked out
// by hand in history_fixture.cpp.
#pragma once

#include "pass_history.h"

namespace vintrax::history::testing {

// Writes the passes into `history` (through BeginPass and EndPass); false,
// with a test failure, when a write fails.
bool WriteFixture(PassHistory& history);

}  // namespace vintrax::history::testing
