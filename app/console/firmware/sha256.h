// SHA-256 over bytes fed in pieces, on the platform's own implementation:
// Debian's nettle on POSIX (sha256_posix.cpp), the system's CNG (bcrypt) on
// Windows (sha256_win32.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace vintrax::console {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(const void* data, std::size_t size);
  // The digest of everything added; nothing when the platform failed. Once.
  std::optional<Digest> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vintrax::console
