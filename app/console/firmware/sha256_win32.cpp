// SHA-256 on Windows: the system's CNG (bcrypt.dll).
#include <windows.h>
#include <bcrypt.h>

#include "sha256.h"

namespace vintrax::console {

namespace {

// NTSTATUS marks warnings and errors in its top bits, which makes them negative; success and
// informational codes are not.
bool Ok(NTSTATUS status) { return status >= 0; }

}  // namespace

// The algorithm's provider and one hash object on it, each closed once.
struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool failed = false;

  State() {
    // The || stops at the first failure, so no hash is asked of a provider that did not open.
    failed = !Ok(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
             !Ok(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  }
  ~State() {
    // The hash goes before the provider it was made on.
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::Add(const void* data, std::size_t size) {
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (!state_->failed && size > 0) {
    // The call takes a 32-bit length, so large input goes in pieces of 1 GiB: 0x90000000 bytes
    // become 0x40000000, 0x40000000 and 0x10000000.
    const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    state_->failed = !Ok(BCryptHashData(state_->hash, bytes, piece, 0));
    bytes += piece;
    size -= piece;
  }
}

std::optional<Sha256::Digest> Sha256::Finish() {
  Digest digest{};
  if (state_->failed || !Ok(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    state_->failed = true;
    return std::nullopt;
  }
  state_->failed = true;  // a hash is finished once
  return digest;
}

}  // namespace vintrax::console
