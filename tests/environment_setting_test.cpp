// How the library reads its settings from the environment. On Windows it
// reads the process's own environment block, so a setting that a program
// (or the DLL's host) sets through the Win32 API, past the C runtime, still
// reaches it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "environment.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quillon::testing {
namespace {

constexpr char kName[] = "QUILLON_ENVIRONMENT_TEST";

void Set(const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(kName, value);
#else
  if (value == nullptr) {
    unsetenv(kName);
  } else {
    setenv(kName, value, 1);
  }
#endif
}

TEST(EnvironmentSetting, ReadsWhatIsSetWhateverItsLength) {
  for (const std::string& value : {std::string("Z:\\tmp\\trace.txt"), std::string(300, 'x'), std::string(255, 'y'),
                                  std::string(256, 'z'), std::string("/tmp/a b/trace.txt")}) {
    Set(value.c_str());
    EXPECT_EQ(EnvironmentSetting(kName), value);
  }
  Set(nullptr);
}

TEST(EnvironmentSetting, NoneWhenUnset) {
  Set("something");
  Set(nullptr);
  EXPECT_EQ(EnvironmentSetting(kName), std::nullopt);
}

}  // namespace
}  // namespace quillon::testing
