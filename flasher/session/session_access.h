// A session's record as the library's own code reaches it: the export face
// (its one session) and the tests' access (testing/library_access.h).
#pragma once

#include "library_state.h"
#include "quillon_session.h"

namespace quillon {

struct SessionInternals {
  static LibraryState& Record(Session& session) { return session.Record(); }
  static const LibraryState& Record(const Session& session) { return session.Record(); }
  // Whether the next page read of `session` may go without a status read.
  static bool AfterPageRead(const Session& session) { return session.afterPageRead_; }
  // Puts the record of `session` back to the values a new session starts
  // with, keeping its settings (a test's fresh start).
  static void Renew(Session& session) {
    static const LibraryState fresh;
    LibraryState& record = session.Record();
    record = fresh;
    record.portPath = session.settings_.portPath;
    record.traceFile = session.settings_.traceFile;
    session.afterPageRead_ = false;
  }
};

}  // namespace quillon
