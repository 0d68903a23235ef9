/*
 * Plays the device end of a serial line on the master of a pseudo-terminal, with blocking writes,
 * reads bounded by a deadline, and a look at the line speed set by the host.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace quillon::testing {

PtyPair::PtyPair() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  const int master = master_.Get();
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pty");
  // ptsname returns a static buffer that a later call may overwrite, so the path is copied.
  slavePath_ = ptsname(master);
  // Keep the master usable while no slave is open yet.
  termios tio{};
  tcgetattr(master, &tio);
  cfmakeraw(&tio);
  tcsetattr(master, TCSANOW, &tio);
}

void PtyPair::Send(const std::vector<std::uint8_t>& bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes; the loop sends the rest.
    const ssize_t n = write(master_.Get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("pty write failed");
    done += static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> PtyPair::Receive(std::size_t n, int timeoutMs) const {
  std::vector<std::uint8_t> bytes;
  // One deadline covers the whole call, so bytes trickling in do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (bytes.size() < n) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd pfd{master_.Get(), POLLIN, 0};
    // A timeout, an error or a hangup without data returns what has arrived, so callers must check
    // the size.
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0 || (pfd.revents & POLLIN) == 0) break;
    std::uint8_t buffer[4096];
    // Never reads past n; further bytes stay queued for the next call.
    const ssize_t got = read(master_.Get(), buffer, std::min(sizeof buffer, n - bytes.size()));
    if (got <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

int PtyPair::HostBaud() const {
  termios tio{};
  if (tcgetattr(master_.Get(), &tio) != 0) return 0;
  // The speed comes back as a B constant, not portably a number; -1 marks one not listed.
  switch (cfgetospeed(&tio)) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B921600: return 921600;
    default: return -1;
  }
}

}  // namespace quillon::testing
