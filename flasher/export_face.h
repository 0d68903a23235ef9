// The session behind the 22 exports: one for the process, in static
// storage, built when the library is loaded and never destroyed (a port it
// still holds at exit is the system's to close). Reached by the exports and
// by the tests' access to it (testing/library_access.h), by nothing else.
#pragma once

#include "quillon_session.h"

namespace quillon {

Session& ExportSession();

}  // namespace quillon
