// Benchmark: loading a firmware file that fills the 512 KiB image window,
// against srec_cat converting the same file to binary, in the same run.
//   image_load_bench [runs]
// Makes the file with srec_cat in a temporary folder and times, best of the
// runs and taking turns, two whole processes from start to exit: load_image
// (a small program that opens a boot connection on the library's virtual
// platform, to a far end that answers the synchronisation, and calls
// KVBOOT_ReadFile) and srec_cat. Also times the load
// alone in this process, and measures the memory the load takes beyond the
// static buffers (peak resident size of a child that only loads).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Quillon.h"
#include "library_access.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void PrepareState() {
  quillon::testing::State().stateFlags = quillon::kStateBootOpen;
  quillon::testing::State().processorCode = 3;  // M16C/62P: flash 0x080000 to 0x0FFFFF fills the window
  quillon::testing::SelectProcessor();
}

// Child: touches every static buffer, then loads once and reports how much
// the peak resident size grew during the load.
int MeasureLoadMemory(const std::string& file) {
  PrepareState();
  quillon::LibraryState& state = quillon::testing::State();
  std::memset(state.imageBuffer.data(), 1, state.imageBuffer.size());
  std::memset(state.readBuffer.data(), 1, state.readBuffer.size());
  std::memset(state.pageFlags.data(), 0, state.pageFlags.size());
  // A first load warms the stdio and allocator paths the load uses.
  KVBOOT_ReadFile(file.c_str(), 0);
  const long before = PeakKiB();
  const int result = KVBOOT_ReadFile(file.c_str(), 0);
  const long after = PeakKiB();
  std::printf("%d %ld %ld\n", result, before, after);
  return 0;
}

// Runs a program (looked up on PATH) with its output thrown away; the wall
// time from its start to its exit, or a negative value when it failed.
double TimeProcess(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned != 0 || waitpid(child, &status, 0) != child) return -1;
  const double ms = Ms(Clock::now() - start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--measure-memory") == 0) return MeasureLoadMemory(argv[2]);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;

  char folder[] = "/tmp/quillon-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder;
  const std::string binary = dir + "/flash.bin", srec = dir + "/flash.mot", out = dir + "/out.bin";
  {
    std::ofstream bin(binary, std::ios::binary);
    std::uint32_t x = 1;
    for (std::size_t i = 0; i < quillon::kImageSize; ++i) {
      x = x * 1664525u + 1013904223u;
      bin.put(static_cast<char>(x >> 24));
    }
  }
  const std::string make = "srec_cat " + binary + " -binary -offset 0x080000 -execution-start-address=0x080000 -o " +
                           srec + " -motorola --address-length=3";
  if (std::system(make.c_str()) != 0) return 1;
  std::ifstream probe(srec, std::ios::binary | std::ios::ate);
  const auto fileSize = static_cast<long long>(probe.tellg());

  // Whole processes, first, while this process is small: the small loader
  // (checked once for what it loads) and srec_cat, taking turns so that both
  // meet the same conditions.
  const std::string check = std::string(LOAD_IMAGE_PROGRAM) + " " + srec;
  FILE* loader = popen(check.c_str(), "r");
  long loaded = -1;
  if (loader == nullptr || std::fscanf(loader, "%ld", &loaded) != 1 || pclose(loader) != 0 ||
      loaded != static_cast<long>(quillon::kImageSize)) {
    std::fprintf(stderr, "load_image did not load the file (%ld bytes)\n", loaded);
    return 1;
  }
  double loadProcess = 1e9;
  double convertProcess = 1e9;
  for (int i = 0; i < runs; ++i) {
    const double load = TimeProcess({LOAD_IMAGE_PROGRAM, srec});
    const double convert = TimeProcess({"srec_cat", srec, "-motorola", "-offset", "-0x080000", "-o", out, "-binary"});
    if (load < 0 || convert < 0) {
      std::fprintf(stderr, "a timed process failed\n");
      return 1;
    }
    loadProcess = std::min(loadProcess, load);
    convertProcess = std::min(convertProcess, convert);
  }

  // The load alone, in this process.
  PrepareState();
  double bestLoad = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const int result = KVBOOT_ReadFile(srec.c_str(), 0);
    bestLoad = std::min(bestLoad, Ms(Clock::now() - start));
    if (result != 0 || quillon::testing::State().programLength != quillon::kImageSize) {
      std::fprintf(stderr, "load failed: %d\n", result);
      return 1;
    }
  }

  // Memory of the load beyond the static buffers, in a child of its own.
  const std::string self = "/proc/self/exe";
  char exe[4096] = {};
  if (readlink(self.c_str(), exe, sizeof exe - 1) < 0) return 1;
  const std::string measure = std::string(exe) + " --measure-memory " + srec;
  FILE* child = popen(measure.c_str(), "r");
  int loadResult = -1;
  long before = 0, after = 0;
  if (child == nullptr || std::fscanf(child, "%d %ld %ld", &loadResult, &before, &after) != 3) return 1;
  pclose(child);

  std::printf("file: %lld bytes of S-records for %zu bytes of flash\n", fileSize, quillon::kImageSize);
  std::printf("whole processes, best of %d:\n", runs);
  std::printf("  load_image (a boot connection on the virtual clock, KVBOOT_ReadFile): %.2f ms\n", loadProcess);
  std::printf("  srec_cat to binary:                                                  %.2f ms\n", convertProcess);
  std::printf("  ratio load_image / srec_cat: %.3f (goal: at most 0.25)\n", loadProcess / convertProcess);
  std::printf("KVBOOT_ReadFile alone in this process (best of %d): %.2f ms\n", runs, bestLoad);
  std::printf("peak resident size: %ld KiB with the static buffers touched, %ld KiB after a load (+%ld KiB)\n",
              before, after, after - before);
  std::string cleanup = "rm -rf " + dir;
  std::system(cleanup.c_str());
  return loadResult == 0 ? 0 : 1;
}
