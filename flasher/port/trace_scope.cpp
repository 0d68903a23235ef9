#include "trace_scope.h"

namespace quillon {

namespace {
// Per thread: two sessions driven from two threads name their own calls and
// hide their own secrets.
thread_local const char* currentCall = "";
thread_local SecretBytes armedSecret;
}  // namespace

TraceCall::TraceCall(const char* name) noexcept : previous_(currentCall) { currentCall = name; }

TraceCall::~TraceCall() { currentCall = previous_; }

const char* CurrentTraceCall() noexcept { return currentCall; }

TraceSecret::TraceSecret(std::size_t first, std::size_t count) noexcept { armedSecret = {first, count}; }

// Disarms a secret that no write took.
TraceSecret::~TraceSecret() { armedSecret = {}; }

SecretBytes TakeTraceSecret() noexcept {
  const SecretBytes taken = armedSecret;
  armedSecret = {};
  return taken;
}

}  // namespace quillon
