// Prints what a program left behind on a terminal device: whether it is in
// exclusive mode, and its settings in stty's -g form, one line each:
//
//   tty-state PATH
//   exclusive 0
//   settings 500:5:bf:8a3b:3:1c:7f:15:4:0:1:0:11:13:1a:0:12:f:17:16:0:0:...
//
// The device is opened without becoming the controlling terminal and
// without waiting for a carrier; root is not held back by exclusive mode.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tty-state PATH\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "tty-state: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  int exclusive = 0;
  if (ioctl(fd, TIOCGEXCL, &exclusive) != 0) {
    std::fprintf(stderr, "tty-state: TIOCGEXCL: %s\n", std::strerror(errno));
    return 1;
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) {
    std::fprintf(stderr, "tty-state: tcgetattr: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("exclusive %d\nsettings %x:%x:%x:%x", exclusive, static_cast<unsigned>(tio.c_iflag),
              static_cast<unsigned>(tio.c_oflag), static_cast<unsigned>(tio.c_cflag), static_cast<unsigned>(tio.c_lflag));
  for (cc_t c : tio.c_cc) std::printf(":%x", static_cast<unsigned>(c));
  std::printf(" speed %u/%u\n", static_cast<unsigned>(cfgetispeed(&tio)), static_cast<unsigned>(cfgetospeed(&tio)));
  close(fd);
  return 0;
}
