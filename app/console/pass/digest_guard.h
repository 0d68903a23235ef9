// The run's library calls with the firmware file held to its digest: once
// KVBOOT_ReadFile has loaded the file, the file is read once more for its
// SHA-256, and a file that is no longer the one the command was given
// (--expect-sha256, or the digest the parent of a station or several-port
// pass checked before it began) fails the load with ERR_FILE, before the
// first erase: the run then ends as after a refused load, with the device
// reset. Every other call goes through unchanged.
#pragma once

#include <functional>
#include <string>

#include "forwarding_library.h"

namespace vintrax::console {

// 0 when the file at `path` still has the SHA-256 `expected`; otherwise
// ERR_FILE, after `said` got the words. Read after a load: a file that
// changed before or during it differs now.
int HeldToDigest(const std::string& path, const std::string& expected,
                 const std::function<void(const std::string&)>& said);

class DigestGuard final : public ForwardingSessionCalls {
 public:
  // `said` gets the words when the file is refused.
  DigestGuard(SessionCalls& inner, std::string path, std::string expected, std::function<void(const std::string&)> said)
      : ForwardingSessionCalls(inner), path_(std::move(path)), expected_(std::move(expected)), said_(std::move(said)) {}

  int ReadFile(const char* path, int format) override;
  int LoadImage(const quillon::FirmwareImage& image) override;

  // The load was refused because the file is not the expected one.
  bool Refused() const { return refused_; }

 private:
  std::string path_;
  std::string expected_;
  std::function<void(const std::string&)> said_;
  bool refused_ = false;
};

}  // namespace vintrax::console
