// Benchmark: vintrax read and program --preverify, for real, as whole
// vintrax processes against vintrax-devsim on a pseudo-terminal.
//   flash_commands_bench
//
// 1. `vintrax read --fast` of the whole 512 KiB flash of an M16C/62P (2048
//    pages) at 115200 baud, against its wire floor: each page's read command
//    (3 bytes) and its 256 bytes back at the line's speed, plus the device's
//    answer time:
//        floor = pages x (259 w + d)
//    with w the wire time of one byte (10 bits at the line's speed) and d the
//    device's answer delay (DeviceSettings::bootAnswerDelayUs). The measured
//    time is the whole command: the probe, the boot entry, the
//    synchronisation, version and ID check, every page, the reset with its
//    800 ms pause, and writing the file. Goal: at most 1.10 x the floor.
// 2. `vintrax program --preverify --fast` on a board that already holds the
//    file against the same pass without --preverify (erase, write, verify),
//    both whole processes on the same board. Goal: at most 0.5 x.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sstream>

#include "console_app.h"
#include "devsim_process.h"
#include "inprocess_device.h"
#include "run_doubles.h"
#include "virtual_platform.h"

extern char** environ;

namespace {

constexpr int kPort = 3;
constexpr double kBaud = 115200;
constexpr std::uint32_t kFlashBase = 0x080000;
constexpr std::uint32_t kFlashSize = 0x80000;

// Runs vintrax with `args`, its output to /dev/null; its exit code and the
// time it took in ms.
int RunVintrax(const std::vector<std::string>& args, double& ms) {
  std::vector<char*> argv;
  std::string program = VINTRAX_PROGRAM;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same read on the library's virtual clock against the same device
// model in the process: what the code and the protocol cost over the floor,
// without the operating system's scheduling. Its time in ms, or -1.
double VirtualReadMs(const std::vector<std::string>& extra) {
  quillon::sim::VirtualPlatform platform;
  auto& line = platform.Lines().AddLine(kPort);
  devsim::InProcessDevice device(line, devsim::DeviceSettings{});
  for (std::uint32_t at = 0; at < kFlashSize; at += 256) {
    std::vector<std::uint8_t> page(256, static_cast<std::uint8_t>(at >> 8));
    device.Flash().Store(kFlashBase + at, page);
  }
  device.Flash().SetIdCode({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  quillon::sim::ScopedPlatform use(platform);
  char folderTemplate[] = "/tmp/flash_commands_virtual_XXXXXX";
  const char* folder = mkdtemp(folderTemplate);
  if (folder == nullptr) return -1;
  const std::string out = std::string(folder) + "/read.bin";
  std::vector<std::string> args = {"vintrax", "read", "--port", std::to_string(kPort), "--out", out, "--fast"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream shown, errors;
  vintrax::testing::Journal journal;
  vintrax::testing::FakeStepClock clock(journal);
  vintrax::console::SessionLibrary library;
  vintrax::console::ConsoleContext context{shown, errors, library, clock, false};
  const std::uint64_t start = platform.Clock().NowUs();
  const int code = vintrax::console::RunVintrax(static_cast<int>(argv.size()), argv.data(), context);
  const double ms = static_cast<double>(platform.Clock().NowUs() - start) / 1000.0;
  std::remove(out.c_str());
  rmdir(folder);
  return code == 0 ? ms : -1;
}

}  // namespace

int main() {
  char folderTemplate[] = "/tmp/flash_commands_bench_XXXXXX";
  const char* folder = mkdtemp(folderTemplate);
  if (folder == nullptr) return 3;
  const std::string dir = folder;
  const std::string link = dir + "/com3";
  setenv(("QUILLON_COM" + std::to_string(kPort)).c_str(), link.c_str(), 1);
  unsetenv("QUILLON_TRACE");

  // A flash full of data: no page of it is blank.
  const std::string flash = dir + "/flash.bin";
  {
    std::ofstream out(flash, std::ios::binary);
    for (std::uint32_t i = 0; i < kFlashSize; ++i) out.put(static_cast<char>((i * 31 + i / 256) % 0xFF));
  }
  const devsim::DeviceSettings settings;
  const double w = 10.0 / kBaud * 1000.0;  // ms
  const double d = static_cast<double>(settings.bootAnswerDelayUs) / 1000.0;
  const double pages = kFlashSize / 256.0;
  const double floorMs = pages * (259 * w + d);

  devsim::testing::DevsimProcess device(DEVSIM_PROGRAM, link);
  if (!device.Start({"--flash-in", flash, "--flash-format", "raw", "--id-code", "FFFFFFFFFFFFFF"}, 10000)) return 3;
  double readMs = 0;
  const std::string out = dir + "/read.bin";
  const int read = RunVintrax({"read", "--port", std::to_string(kPort), "--out", out, "--fast"}, readMs);
  // The same command for one page: what the connection's own steps cost.
  double onePageMs = 0;
  const int onePage = RunVintrax({"read", "--port", std::to_string(kPort), "--out", out, "--fast", "--range",
                                  "0FFF00:0FFFFF"},
                                 onePageMs);
  device.Stop();
  std::printf("vintrax read --fast of one page: %.0f ms, exit %d (the connection's steps and the reset)\n", onePageMs,
              onePage);
  const double pageFloor = 259 * w + d;
  std::printf("  the other 2047 pages: %.0f ms = %.3f x their floor\n", readMs - onePageMs,
              (readMs - onePageMs) / (floorMs - pageFloor));
  std::printf("vintrax read --fast, 512 KiB (%d pages) at 115200 baud: %.0f ms, exit %d\n", static_cast<int>(pages),
              readMs, read);
  std::printf("  floor pages x (259 w + d) = %.0f x (259 x %.4f + %.3f) ms = %.0f ms\n", pages, w, d, floorMs);
  std::printf("  measured / floor: %.3f (goal: at most 1.10)\n", readMs / floorMs);
  const double virtualMs = VirtualReadMs({});
  const double virtualOnePageMs = VirtualReadMs({"--range", "0FFF00:0FFFFF"});
  std::printf("  on the virtual clock: %.0f ms = %.3f x the floor; one page %.0f ms, the other 2047 pages %.3f x "
              "their floor\n",
              virtualMs, virtualMs / floorMs, virtualOnePageMs, (virtualMs - virtualOnePageMs) / (floorMs - pageFloor));

  // A board that holds the file: the example firmware, written by a pass.
  const std::string firmware = FIRMWARE_FILE;
  if (!device.Start({}, 10000)) return 3;
  double ms = 0;
  if (RunVintrax({"program", firmware, "--port", std::to_string(kPort), "--fast"}, ms) != 0) return 3;
  double plainMs = 0, preverifyMs = 0;
  const int plain = RunVintrax({"program", firmware, "--port", std::to_string(kPort), "--fast"}, plainMs);
  const int preverify =
      RunVintrax({"program", firmware, "--port", std::to_string(kPort), "--fast", "--preverify"}, preverifyMs);
  device.Stop();
  std::printf("vintrax program --fast on a board that holds %s:\n", firmware.c_str());
  std::printf("  without --preverify: %.0f ms, exit %d\n", plainMs, plain);
  std::printf("  with --preverify:    %.0f ms, exit %d\n", preverifyMs, preverify);
  std::printf("  ratio: %.3f (goal: at most 0.5)\n", preverifyMs / plainMs);
  std::remove(out.c_str());
  std::remove(flash.c_str());
  rmdir(folder);
  return read == 0 && plain == 0 && preverify == 0 ? 0 : 1;
}
