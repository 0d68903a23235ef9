// What the trace of the line learns from the code that drives it: the
// export under way, and bytes of the next write that must never appear in a
// trace (the ID code). Both are scopes of the calling thread; they cost a
// pointer store or two whether a trace is written or not.
#pragma once

#include <cstddef>

namespace quillon {

// Names the operation under way while it lives (each session operation
// holds one: the export's name where it is an export's body).
class TraceCall {
 public:
  explicit TraceCall(const char* name) noexcept;
  ~TraceCall();
  TraceCall(const TraceCall&) = delete;
  TraceCall& operator=(const TraceCall&) = delete;

 private:
  const char* previous_;
};

// The operation under way on this thread; empty outside one.
const char* CurrentTraceCall() noexcept;

// Bytes `first` to `first + count - 1` of a write.
struct SecretBytes {
  std::size_t first = 0;
  std::size_t count = 0;
  bool Covers(std::size_t i) const { return i >= first && i - first < count; }
};

// While it lives, the next write made has `count` bytes from `first` on
// hidden from the trace; they appear as "**".
class TraceSecret {
 public:
  TraceSecret(std::size_t first, std::size_t count) noexcept;
  ~TraceSecret();
  TraceSecret(const TraceSecret&) = delete;
  TraceSecret& operator=(const TraceSecret&) = delete;
};

// The bytes of this write to hide (none when no secret is armed); a write
// takes the secret, so it covers that one write alone.
SecretBytes TakeTraceSecret() noexcept;

}  // namespace quillon
