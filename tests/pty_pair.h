// A pseudo-terminal pair for real-time tests of the termios serial device:
// the library opens the slave by its path, the test plays the device on the
// master.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace quillon::testing {

class PtyPair {
 public:
  PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& SlavePath() const { return slavePath_; }
  int Master() const { return master_.Get(); }

  void Send(const std::vector<std::uint8_t>& bytes) const;
  // Reads what the host wrote, waiting up to `timeoutMs` for `n` bytes.
  std::vector<std::uint8_t> Receive(std::size_t n, int timeoutMs) const;
  // Line speed the host has set, as the master side sees it (0 if unreadable).
  int HostBaud() const;

 private:
  UniqueFd master_;
  std::string slavePath_;
};

}  // namespace quillon::testing
