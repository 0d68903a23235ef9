/*
 * Stop and abandon queries go to the platform in force, held by a plain pointer whose object must
 * outlive its use.
 */
#include "platform.h"

#include "stop_request.h"

namespace quillon {

namespace {
Platform* current = nullptr;
}  // namespace

Platform& CurrentPlatform() { return current != nullptr ? *current : RealPlatform(); }

void UsePlatform(Platform* platform) { current = platform; }

bool StopRequested() { return CurrentPlatform().StopRequested(); }

bool AbandonRequested() { return CurrentPlatform().AbandonRequested(); }

}  // namespace quillon
