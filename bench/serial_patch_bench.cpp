// Benchmark: what a serial number adds to a pass before it touches the
// device (figures, not tests): reading the firmware with the library's
// readers, patching the number in, writing the private S-record copy,
// loading the copy back to check it, and removing it at the pass's end.
//   serial_patch_bench [FIRMWARE] [--passes N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "serial_format.h"
#include "serial_patch.h"

int main(int argc, char** argv) {
  using namespace vintrax::console;
  using Clock = std::chrono::steady_clock;
  std::string firmware = EXAMPLE_FIRMWARE;
  int passes = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--passes" && i + 1 < argc) {
      passes = std::atoi(argv[++i]);
    } else {
      firmware = option;
    }
  }
  const SerialFormat format = *ParseSerialFormat("dec:6");
  std::vector<double> ms;
  for (int pass = 0; pass < passes; ++pass) {
    std::string why;
    const vintrax::SerialNumber number = *FormatSerialNumber(format, 1000 + pass, why);
    const auto began = Clock::now();
    {
      std::string error;
      const auto patched = PatchedImage::Make(firmware, 3, FileFormat::SRecord, 0x0FF800, number.bytes, error);
      if (!patched) {
        std::fprintf(stderr, "serial_patch_bench: %s\n", error.c_str());
        return 1;
      }
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("patched copy of %s for one pass (make, check, remove): n %d  median %.2f ms  p95 %.2f ms  max %.2f ms\n",
              firmware.c_str(), passes, ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)],
              ms.back());
  return 0;
}
