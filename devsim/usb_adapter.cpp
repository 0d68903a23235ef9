/*
 * Gathers device bytes in held_ and releases them all together, from Receive when a packet fills
 * or from Expire when the caller's timer comes due.
 */
#include "usb_adapter.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace devsim {

UsbAdapter::Step UsbAdapter::Receive(std::uint8_t byte, std::uint64_t nowUs, Timing timing) {
  Step step;
  if (timing.latencyUs == 0) {
    // Nothing is held back; what was held under an earlier latency goes first.
    held_.push_back(byte);
    step.toHost = std::exchange(held_, {});
    return step;
  }
  const bool first = held_.empty();
  held_.push_back(byte);
  if (held_.size() >= std::max<std::size_t>(1, timing.packetBytes)) {
    step.toHost = std::exchange(held_, {});
  } else if (first) {
    // Only the oldest held byte sets the deadline; later ones never extend it.
    timerUs_ = nowUs + timing.latencyUs;
    step.timerUs = timerUs_;
  }
  return step;
}

std::vector<std::uint8_t> UsbAdapter::Expire(std::uint64_t nowUs) {
  // A timer left over from a departed packet finds held_ empty or a later deadline, and releases
  // nothing.
  if (held_.empty() || nowUs < timerUs_) return {};
  return std::exchange(held_, {});
}

std::string AdapterTransferNote(std::size_t bytes, bool packetFull) {
  return fmt::format("{} bytes to the host (adapter {})", bytes, packetFull ? "packet full" : "latency timer");
}

}  // namespace devsim
