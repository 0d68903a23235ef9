// A small program that loads one firmware file into the library's image, as
// a pass does, and says how many bytes it holds:
//   load_image FILE
// KVBOOT_ReadFile wants an open boot connection. This program makes a real
// one, on the library's virtual platform (so nothing waits in real time):
// KVBOOT_Init runs its synchronisation on a virtual line whose far end is a
// boot loader that knows no more than the synchronisation, for an M16C/62P,
// whose flash fills the 512 KiB image window. Prints the program length and
// exits 0 when the load succeeded.
#include <cstdint>
#include <cstdio>

#include "Quillon.h"
#include "virtual_platform.h"

namespace {

// Answers 0xB0 to a synchronisation byte (0xB0 or 0x00) and echoes a speed
// command (0xB1 to 0xB3), each at the speed it came at.
class SynchronisingPeer final : public quillon::sim::LinePeer {
 public:
  explicit SynchronisingPeer(quillon::sim::VirtualLine& line) : line_(line) { line_.Attach(this); }
  ~SynchronisingPeer() override { line_.Attach(nullptr); }
  SynchronisingPeer(const SynchronisingPeer&) = delete;
  SynchronisingPeer& operator=(const SynchronisingPeer&) = delete;

  void OnHostByte(std::uint8_t byte, int hostBaud) override {
    if (byte == 0x00) byte = 0xB0;
    if (byte >= 0xB0 && byte <= 0xB3) line_.SendToHost(&byte, 1, hostBaud);
  }

 private:
  quillon::sim::VirtualLine& line_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  constexpr int kPort = 1;
  constexpr int kProcessor = 3;
  quillon::sim::VirtualPlatform platform;
  SynchronisingPeer peer(platform.Lines().AddLine(kPort));
  quillon::sim::ScopedPlatform use(platform);
  if (KVBOOT_Init(kPort, 0, kProcessor) != 0) {
    std::fprintf(stderr, "load_image: no boot connection\n");
    return 2;
  }
  const int result = KVBOOT_ReadFile(argv[1], QUILLON_FORMAT_SRECORD);
  int length = 0;
  if (result != 0 || KVBOOT_ProgLength(&length) != 0) {
    std::fprintf(stderr, "load_image: KVBOOT_ReadFile returned %d\n", result);
    return 1;
  }
  std::printf("%d\n", length);
  return 0;
}
