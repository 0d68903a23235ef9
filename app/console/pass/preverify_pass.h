// program --preverify on one port: the pass on the console's own boot
// session (boot_session.h). After the ID check and the file's load it reads
// the image's pages first; when every page equals the file it ends in
// success without erasing or writing anything ("the device already holds the
// file"); otherwise it erases and programs only the blocks that hold a
// difference, leaves the others as they are, and verifies every page of the
// image. It reports to its owner as a programming run does, with the run's
// steps, calls and codes, so that the console judges and records it as one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pass_record.h"
#include "programming_run.h"

namespace vintrax::console {

struct PreverifyReport {
  std::optional<Preverified> verdict;         // once the pages were compared
  std::optional<std::uint32_t> pagesWritten;  // once the write step ended
  std::uint32_t blocksErased = 0;
  bool leftInBootLoader = false;  // told to enter it (or said to sit there), and not reset
};

// `heldToDigest`, when given, runs after the file's load: 0, or the status
// that refuses the load (a file that is no longer the one the command was
// given).
void PreverifiedPass(const RunRequest& request, RunOwner& owner, PreverifyReport& report,
                     const std::function<int()>& heldToDigest = {});

}  // namespace vintrax::console
