// The command bytes of pty-peer (tests/tools/pty_peer.cpp, where each is
// described), shared by the peer and the Windows serial tests that drive it.
// Every other byte is test data, which the peer echoes; test data keeps below
// 0xF0.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t kPeerReset = 0xF0;
inline constexpr std::uint8_t kPeerBaud = 0xF1;
inline constexpr std::uint8_t kPeerBurst = 0xF2;
inline constexpr std::uint8_t kPeerQuiet = 0xF3;
inline constexpr std::uint8_t kPeerEcho = 0xF4;
inline constexpr std::uint8_t kPeerDelayedBurst = 0xF5;
inline constexpr std::uint8_t kPeerPause = 0xF6;
inline constexpr std::uint8_t kPeerCount = 0xF7;
inline constexpr std::uint8_t kPeerLine = 0xF8;
