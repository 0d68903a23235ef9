#include "pacing_setting.h"

#include <cstdlib>
#include <cstring>

namespace quillon {

Pacing PacingSetting() {
  const char* setting = std::getenv(kPacingVariable);
  return setting != nullptr && std::strcmp(setting, "fast") == 0 ? Pacing::Fast : Pacing::Prescribed;
}

}  // namespace quillon
