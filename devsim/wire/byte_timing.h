// How a byte crosses a simulated serial line, the same for the simulated
// device behind its pty and for the virtual platform's lines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wire {

// Wire time of one byte (start bit, 8 data bits, stop bit) at `baud`,
// rounded up to the microsecond.
inline std::uint64_t ByteTimeUs(int baud) {
  if (baud <= 0) return 10'000'000;  // a line with no speed moves nothing useful
  return (10ull * 1'000'000 + static_cast<std::uint64_t>(baud) - 1) / static_cast<std::uint64_t>(baud);
}

// What a receiver set to another speed makes of a byte: garbage, but always
// the same garbage, so that tests can tell it.
inline std::uint8_t Garble(std::uint8_t byte) { return static_cast<std::uint8_t>(byte ^ 0x5A); }

// Bytes the host's UART holds in its transmit FIFO. A serial driver completes
// a write once no more than this many of its bytes wait to go out, and a purge
// drops only what the driver still holds, not the FIFO.
inline constexpr std::size_t kUartFifoBytes = 16;

}  // namespace wire
