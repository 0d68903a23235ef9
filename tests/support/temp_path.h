// Temporary file names that tests running in parallel processes never share.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace quillon::testing {

inline std::string UniqueTempPath(const std::string& stem) {
  static int counter = 0;
  return ::testing::TempDir() + stem + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

}  // namespace quillon::testing
