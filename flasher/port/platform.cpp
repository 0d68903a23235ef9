#include "platform.h"

namespace quillon {

namespace {
Platform* current = nullptr;
}  // namespace

Platform& CurrentPlatform() { return current != nullptr ? *current : RealPlatform(); }

void UsePlatform(Platform* platform) { current = platform; }

}  // namespace quillon
