// Benchmark: what a serial number adds to a pass before it touches the
// device (figures, not tests): the firmware read once (its bytes, their
// SHA-256, the library's reader on them), and for each board the copy of
// the image with the number patched in, in memory.
//   serial_patch_bench [FIRMWARE] [--passes N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware_image.h"
#include "loaded_firmware.h"
#include "serial_format.h"
#include "serial_patch.h"

namespace {

using Clock = std::chrono::steady_clock;

void Report(const char* what, const std::string& firmware, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%s of %s: n %zu  median %.3f ms  p95 %.3f ms  max %.3f ms\n", what, firmware.c_str(), ms.size(),
              ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vintrax::console;
  std::string firmware = EXAMPLE_FIRMWARE;
  int passes = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--passes" && i + 1 < argc) {
      passes = std::max(1, std::atoi(argv[++i]));
    } else {
      firmware = option;
    }
  }
  const SerialFormat format = *ParseSerialFormat("dec:6");
  std::vector<double> reading, patching;
  for (int pass = 0; pass < passes; ++pass) {
    auto began = Clock::now();
    const LoadedFirmware loaded = ReadFirmware(firmware, 3, "auto");
    reading.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    if (!loaded.Passed() || !loaded.sha256) {
      std::fprintf(stderr, "serial_patch_bench: the loader refuses %s\n", firmware.c_str());
      return 1;
    }
    std::string why;
    const vintrax::SerialNumber number = *FormatSerialNumber(format, 1000 + pass, why);
    began = Clock::now();
    const auto patched = ImageWithSerial(*loaded.image, 3, 0x0FF800, number.bytes, why);
    patching.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    if (!patched) {
      std::fprintf(stderr, "serial_patch_bench: %s\n", why.c_str());
      return 1;
    }
  }
  Report("the file read once (bytes, SHA-256, image)", firmware, reading);
  Report("the image patched with a number, in memory", firmware, patching);
  return 0;
}
