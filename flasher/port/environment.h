// Settings reach the library through the environment of its process. On
// Windows they are read from the process's own environment block, which the
// program and the DLL share whatever C runtime either of them uses.
#pragma once

#include <optional>
#include <string>

namespace quillon {

// The value of environment variable `name`; none when it is not set.
std::optional<std::string> EnvironmentSetting(const char* name);

}  // namespace quillon
