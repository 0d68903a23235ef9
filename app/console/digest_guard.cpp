#include "digest_guard.h"

#include <optional>

#include "Quillon.h"
#include "file_digest.h"

namespace vintrax::console {

int DigestGuard::ReadFile(const char* path, int format) {
  const int status = inner_.ReadFile(path, format);
  if (status != 0) return status;
  // Read after the load: a file that changed before or during it differs now.
  std::string error;
  const std::optional<std::string> digest = FileSha256(path_, error);
  if (digest && *digest == expected_) return status;
  refused_ = true;
  said_(digest ? DigestMismatch(path_, *digest, expected_) + "; the pass stopped before the first erase"
               : "the loaded file's SHA-256 cannot be learnt (" + error + "); the pass stopped before the first erase");
  return ERR_FILE;
}

}  // namespace vintrax::console
