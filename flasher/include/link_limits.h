// The limits of the link that callers see in the library's answers: how long
// the device application's channel waits for its answers, how long a ready
// wait of the boot loader lasts at most, and the length of the ID code. The
// protocol layers work with these values; the status texts name them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

// The device application's channel: the parameter block's answer windows
// and the pause after the boot-entry command.
inline constexpr std::uint32_t kReadParameterWindowMs = 500;
inline constexpr std::uint32_t kWriteParameterWindowMs = 2000;
inline constexpr std::uint32_t kBootEntryPauseMs = 100;
// The probe's window for the application's answer.
inline constexpr std::uint32_t kProbeWindowMs = 200;

// How long a ready wait of the boot loader lasts at most: far longer than
// the slowest block erase of these parts.
inline constexpr std::uint32_t kReadyWaitLimitMs = 30'000;

// Bytes of the ID code that the boot loader's ID check asks for.
inline constexpr std::size_t kIdCodeLength = 7;

}  // namespace quillon
