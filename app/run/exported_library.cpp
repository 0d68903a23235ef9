// The run's library calls bound to the library's exports.
#include "exported_library.h"

namespace vintrax {

RunLibrary& ExportedLibrary() {
  static ExportCalls<RunLibrary> exports;
  return exports;
}

int ProgrammingRun(const RunSettings& settings, RunOwner& owner) {
  return ProgrammingRun(settings, owner, ExportedLibrary(), SystemStepClock());
}

}  // namespace vintrax
