// A console library decorator's own library session, made before the
// decorator's base takes it (a base that comes first in the list of bases
// is built first): `class Counting final : private OwnSession, public
// ForwardingLibrary { Counting() : ForwardingLibrary(session) {} }`. Each
// such decorator holds a session of its own, as a vintrax just started does.
#pragma once

#include "device_library.h"

namespace vintrax::console::testing {

struct OwnSession {
  SessionLibrary session;
};

}  // namespace vintrax::console::testing
