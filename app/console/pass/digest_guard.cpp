#include "digest_guard.h"

#include <optional>

#include "Quillon.h"
#include "file_digest.h"

namespace vintrax::console {

int HeldToDigest(const std::string& path, const std::string& expected,
                 const std::function<void(const std::string&)>& said) {
  std::string error;
  const std::optional<std::string> digest = FileSha256(path, error);
  if (digest && *digest == expected) return 0;
  said(digest ? DigestMismatch(path, *digest, expected) + "; the pass stopped before the first erase"
              : "the loaded file's SHA-256 cannot be learnt (" + error + "); the pass stopped before the first erase");
  return ERR_FILE;
}

int DigestGuard::ReadFile(const char* path, int format) {
  const int status = inner_.ReadFile(path, format);
  if (status != 0) return status;
  // Read after the load: a file that changed before or during it differs now.
  const int held = HeldToDigest(path_, expected_, said_);
  refused_ = held != 0;
  return held != 0 ? held : status;
}

int DigestGuard::LoadImage(const quillon::FirmwareImage& image) {
  const int status = inner_.LoadImage(image);
  if (status != 0) return status;
  const int held = HeldToDigest(path_, expected_, said_);
  refused_ = held != 0;
  return held != 0 ? held : status;
}

}  // namespace vintrax::console
