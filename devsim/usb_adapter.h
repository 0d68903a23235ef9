// The receiving half of a USB serial adapter (FTDI-like) between the device's
// line and the host: which of the device's bytes go to the host, and when.
//
// The adapter holds the bytes its receiver has taken in. They go to the host
// in one USB transfer, all of them, as soon as either
//   - a packet's worth of them waits (62 data bytes on an FTDI adapter: the
//     64 bytes of a full-speed USB packet less its two status bytes); that
//     packet goes at once, or
//   - its latency timer runs out, `latency` after the oldest byte it holds
//     arrived; then everything held goes.
// With no latency every byte goes at once.
//
// This is the pure rule; whoever carries the line calls Expire when a timer
// that Receive started is due, and hands the bursts on. A purge on the host
// does not reach what the adapter holds; the host closing its port drops it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

inline constexpr std::size_t kAdapterPacketBytes = 62;

class UsbAdapter {
 public:
  struct Timing {
    std::uint64_t latencyUs = 0;                    // 0: every byte goes at once
    std::size_t packetBytes = kAdapterPacketBytes;  // 0 is taken as 1
  };
  // What one byte's arrival brings about.
  struct Step {
    std::vector<std::uint8_t> toHost;    // goes to the host now, in one transfer
    std::optional<std::uint64_t> timerUs;  // this byte started the latency timer: call Expire then
  };

  // A byte has fully arrived from the device at `nowUs`, as the adapter's
  // receiver took it in.
  Step Receive(std::uint8_t byte, std::uint64_t nowUs, Timing timing);
  // The timer may have run out at `nowUs`: everything held when it has,
  // nothing when it has not (a timer started for bytes that have since gone
  // in a full packet).
  std::vector<std::uint8_t> Expire(std::uint64_t nowUs);
  // The host closed its port.
  void Drop() { held_.clear(); }
  std::size_t Held() const { return held_.size(); }

 private:
  std::vector<std::uint8_t> held_;
  std::uint64_t timerUs_ = 0;  // when the timer for held_ runs out
};

// The trace's note for a transfer to the host.
std::string AdapterTransferNote(std::size_t bytes, bool packetFull);

}  // namespace devsim
