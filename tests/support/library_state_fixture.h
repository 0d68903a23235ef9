// Puts the library's state record back to its load-time values around a test,
// with a virtual platform in force so no test reaches a real port or clock.
#pragma once

#include <gtest/gtest.h>

#include "library_access.h"
#include "virtual_platform.h"

namespace quillon::testing {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLibraryState(); }
  void TearDown() override { ResetLibraryState(); }

  sim::VirtualPlatform platform_;
  sim::ScopedPlatform usePlatform_{platform_};
};

}  // namespace quillon::testing
