// SHA-256 on POSIX systems: Debian's nettle.
#include <nettle/sha2.h>

#include "sha256.h"

namespace vintrax::console {

struct Sha256::State {
  sha256_ctx context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->context); }

Sha256::~Sha256() = default;

void Sha256::Add(const void* data, std::size_t size) {
  sha256_update(&state_->context, size, static_cast<const std::uint8_t*>(data));
}

// nettle's sha256_digest reports no failure, so a value always comes back here. It also starts the
// context afresh, so a second call would give the digest of no bytes.
std::optional<Sha256::Digest> Sha256::Finish() {
  Digest digest{};
  sha256_digest(&state_->context, digest.size(), digest.data());
  return digest;
}

}  // namespace vintrax::console
