// Puts the library's state record back to its load-time values around a test,
// with a virtual platform in force so no test reaches a real port or clock.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "library_state.h"
#include "virtual_platform.h"

namespace quillon::testing {

inline void ResetLibraryState() {
  static const LibraryState fresh;
  State() = fresh;
}

// True when every field of the two records is equal.
inline bool SameState(const LibraryState& a, const LibraryState& b) {
  return a.stateFlags == b.stateFlags && a.port == b.port && a.portOpen == b.portOpen &&
         a.applicationBaud == b.applicationBaud &&
         a.processorCode == b.processorCode && a.fixedBaud == b.fixedBaud && a.targetBaud == b.targetBaud &&
         std::memcmp(&a.processor, &b.processor, sizeof a.processor) == 0 && a.imageBuffer == b.imageBuffer &&
         a.readBuffer == b.readBuffer && a.pageFlags == b.pageFlags && a.rangeStart == b.rangeStart &&
         a.rangeEnd == b.rangeEnd && a.rangeCount == b.rangeCount && a.programLength == b.programLength &&
         a.blockMask == b.blockMask && a.statusByte1 == b.statusByte1 && a.statusByte2 == b.statusByte2 &&
         a.owedEcho == b.owedEcho && a.overdueEcho == b.overdueEcho &&
         a.deviceSilent == b.deviceSilent && a.pacing == b.pacing && a.erasedPages == b.erasedPages &&
         a.idField == b.idField;
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLibraryState(); }
  void TearDown() override { ResetLibraryState(); }

  sim::VirtualPlatform platform_;
  sim::ScopedPlatform usePlatform_{platform_};
};

}  // namespace quillon::testing
