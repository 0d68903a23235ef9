// Benchmark: a full erase, program and verify of a 64 KiB image at 115200
// baud, for real through vintrax-devsim on a pseudo-terminal, against its
// floor: the same pass against the same device model on the virtual clock,
// where nothing costs time but the protocol's pauses, the wire time of every
// byte and the device's busy times.
//   flash_pass_bench VINTRAX_DEVSIM
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Quillon.h"
#include "inprocess_device.h"
#include "library_state.h"
#include "virtual_platform.h"

namespace {

constexpr int kProcessor = 3;              // M16C/62P
constexpr std::uint32_t kFirst = 0x0F0000;  // 64 KiB up to the top of the flash: blocks 0 to 5
constexpr std::uint32_t kLength = 64 * 1024;

std::string Hex2(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

// A firmware file of 64 KiB in S2 records of 32 bytes.
void WriteFirmware(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "S00600004844521B\n";
  for (std::uint32_t offset = 0; offset < kLength; offset += 32) {
    const std::uint32_t address = kFirst + offset;
    unsigned sum = 36 + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) + (address & 0xFF);
    std::string line = "S224" + Hex2(address >> 16) + Hex2(address >> 8) + Hex2(address);
    for (std::uint32_t i = 0; i < 32; ++i) {
      const unsigned byte = ((offset + i) * 131 + 7) & 0xFF;
      sum += byte;
      line += Hex2(byte);
    }
    out << line << Hex2(~sum) << "\n";
  }
  out << "S804000000FB\n";
}

bool Prepare(int port, const std::string& firmware) {
  char version[16];
  return KVBOOT_Init(port, 0, kProcessor) == 0 && KVBOOT_Vers(version) == 0 && KVBOOT_IDcheck() == 0 &&
         KVBOOT_ReadFile(firmware.c_str(), 0) == 0;
}

bool FlashPass() { return KVBOOT_Erase() == 0 && KVBOOT_Program() == 0 && KVBOOT_Verify() == 0; }

double CpuSeconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s VINTRAX_DEVSIM\n", argv[0]);
    return 2;
  }
  char folder[] = "/tmp/quillon-flash-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder, firmware = dir + "/firmware.mot", link = dir + "/com4";
  WriteFirmware(firmware);

  // The floor, on the virtual clock.
  double floorMs = 0;
  {
    quillon::sim::VirtualPlatform platform;
    auto& line = platform.Lines().AddLine(4);
    devsim::DeviceSettings settings;
    settings.processorCode = kProcessor;
    settings.startInBootLoader = true;
    devsim::InProcessDevice device(line, settings);
    quillon::sim::ScopedPlatform use(platform);
    if (!Prepare(4, firmware)) return 1;
    const std::uint64_t start = platform.Clock().NowUs();
    if (!FlashPass()) return 1;
    floorMs = (platform.Clock().NowUs() - start) / 1000.0;
    KVBOOT_Reset();
  }
  static const quillon::LibraryState fresh;  // load-time values
  quillon::State() = fresh;

  // The same pass for real.
  const pid_t devsim = fork();
  if (devsim == 0) {
    execl(argv[1], argv[1], link.c_str(), "--start-in-boot", "--processor", "3", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 100 && access(link.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  setenv("QUILLON_COM4", link.c_str(), 1);
  if (!Prepare(4, firmware)) {
    std::fprintf(stderr, "the boot connection failed\n");
    kill(devsim, SIGTERM);
    return 1;
  }
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = FlashPass();
  const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  KVBOOT_Reset();
  kill(devsim, SIGTERM);
  rusage devsimUsage{};
  int status = 0;
  wait4(devsim, &status, 0, &devsimUsage);
  std::string cleanup = "rm -rf " + dir;
  std::system(cleanup.c_str());
  if (!ok) {
    std::fprintf(stderr, "the pass failed\n");
    return 1;
  }

  const double cpuMs = (CpuSeconds(after) - CpuSeconds(before)) * 1000;
  const double userMs = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) * 1000.0 +
                        (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1000.0;
  std::printf("erase + program + verify of %u bytes at 115200 baud\n", kLength);
  std::printf("floor (virtual clock, same device model): %.1f ms\n", floorMs);
  std::printf("real time through vintrax-devsim:         %.1f ms (%.2f%% above the floor; goal: within 5%%)\n",
              wallMs, (wallMs / floorMs - 1) * 100);
  std::printf("library CPU time: %.1f ms (%.1f ms user) = %.2f%% of the wall time (goal: under 5%%)\n", cpuMs,
              userMs, cpuMs / wallMs * 100);
  std::printf("vintrax-devsim CPU time over its whole run: %.1f ms\n", CpuSeconds(devsimUsage) * 1000);
  return 0;
}
