// The device application's text command channel: probe, parameter block,
// boot-loader entry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

inline constexpr std::size_t kParameterBlockSize = 1024;
inline constexpr int kCandidateBauds[] = {38400, 115200, 921600};
inline constexpr int kHighestPortNumber = 256;

// Opens the port at `baud`, sends "A" and keeps the port open when the first
// word of the answer is "COMMAND:"; otherwise closes it.
bool ProbePort(int portNumber, int baud);

// True when the last two bytes of `block` hold the 16-bit sum of the others,
// low byte first.
bool ParameterChecksumOk(const std::uint8_t* block, std::size_t length);

// True when `answer` (n bytes, text up to the first zero byte) has the first
// word "COMMAND:" after any leading white space.
bool IsProbeAnswer(const std::uint8_t* answer, std::size_t n);

}  // namespace quillon
