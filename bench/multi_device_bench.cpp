// Benchmark: `vintrax program` on several simulated devices at once against
// each device's own time alone.
//
//   multi_device_bench [--rounds R] [VINTRAX VINTRAX_DEVSIM FIRMWARE]
//
// Starts 8 vintrax-devsim instances on pseudo-terminals. Each device is first
// programmed alone (its own single-device time, the reference); then 1, 2, 4
// and 8 of them are programmed in one `vintrax program --port ... --port ...`.
// For N devices the ratio is the wall time of the N-port pass over the
// slowest single-device time among those N devices; the goal is 1.10 at most.
// With --rounds R every time is the median of R passes. Every pass must end
// with exit status 0, or the benchmark stops. The programs' output goes to
// /dev/null; the devices' flash is not checked here (the tests do that).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devsim_process.h"

extern char** environ;

namespace {

constexpr int kDevices = 8;
constexpr int kCounts[] = {1, 2, 4, 8};
constexpr double kGoal = 1.10;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double ChildrenCpu() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Starts `args` with its standard output and error to /dev/null.
pid_t Spawn(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

using Devices = std::vector<std::unique_ptr<devsim::testing::DevsimProcess>>;

void StopDevices(Devices& devices) {
  for (auto& device : devices) device->Signal(SIGTERM);
  for (auto& device : devices) device->Stop();
}

// One vintrax pass on `links`: its wall time in seconds, or -1 when it did
// not end with exit status 0.
double Pass(const std::string& vintrax, const std::string& firmware, const std::vector<std::string>& links,
            double& cpu) {
  std::vector<std::string> args = {vintrax, "program", firmware};
  for (const std::string& link : links) args.insert(args.end(), {"--port", link});
  const double cpuBefore = ChildrenCpu();
  const double start = Now();
  const pid_t pid = Spawn(args);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  const double wall = Now() - start;
  cpu = ChildrenCpu() - cpuBefore;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? wall : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  if (!paths.empty() && paths.size() != 3) {
    std::fprintf(stderr, "usage: %s [--rounds R] [VINTRAX VINTRAX_DEVSIM FIRMWARE]\n", argv[0]);
    return 2;
  }
  const std::string vintrax = paths.empty() ? VINTRAX_PROGRAM : paths[0];
  const std::string devsim = paths.empty() ? DEVSIM_PROGRAM : paths[1];
  const std::string firmware = paths.empty() ? FIRMWARE_FILE : paths[2];

  char folder[] = "/tmp/multi-device-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  Devices devices;
  for (int i = 0; i < kDevices; ++i) {
    auto& device = devices.emplace_back(
        std::make_unique<devsim::testing::DevsimProcess>(devsim, std::string(folder) + "/com" + std::to_string(i + 1)));
    if (!device->Start({}, 10000)) {
      std::fprintf(stderr, "multi_device_bench: device %d did not start\n", i + 1);
      StopDevices(devices);
      return 1;
    }
  }
  std::printf("vintrax program %s, %d simulated devices on ptys, %d round%s, %ld processors online\n",
              firmware.c_str(), kDevices, rounds, rounds == 1 ? "" : "s", sysconf(_SC_NPROCESSORS_ONLN));

  // Each device alone: the reference.
  std::vector<double> single(kDevices);
  std::printf("\nEach device alone (its own single-device time):\n");
  for (int i = 0; i < kDevices; ++i) {
    std::vector<double> times;
    double cpu = 0;
    for (int r = 0; r < rounds; ++r) {
      const double wall = Pass(vintrax, firmware, {devices[i]->Link()}, cpu);
      if (wall < 0) {
        std::fprintf(stderr, "multi_device_bench: the pass on device %d failed\n", i + 1);
        StopDevices(devices);
        return 1;
      }
      times.push_back(wall);
    }
    single[i] = Median(times);
    std::printf("  device %d  %7.2f s  (CPU %.2f s)\n", i + 1, single[i], cpu);
    std::fflush(stdout);
  }

  std::printf("\n%8s %12s %22s %8s %10s\n", "devices", "wall (s)", "slowest alone (s)", "ratio", "CPU (s)");
  bool met = true;
  for (const int count : kCounts) {
    std::vector<std::string> links;
    for (int i = 0; i < count; ++i) links.push_back(devices[i]->Link());
    std::vector<double> times;
    double cpu = 0;
    for (int r = 0; r < rounds; ++r) {
      const double wall = Pass(vintrax, firmware, links, cpu);
      if (wall < 0) {
        std::fprintf(stderr, "multi_device_bench: the pass on %d devices failed\n", count);
        StopDevices(devices);
        return 1;
      }
      times.push_back(wall);
    }
    const double wall = Median(times);
    const double slowest = *std::max_element(single.begin(), single.begin() + count);
    const double ratio = wall / slowest;
    met = met && ratio <= kGoal;
    std::printf("%8d %12.2f %22.2f %8.3f %10.2f  %s\n", count, wall, slowest, ratio, cpu,
                ratio <= kGoal ? "within 1.10" : "ABOVE 1.10");
    std::fflush(stdout);
  }
  std::printf("\ngoal: wall time of N devices at once within %.2f x the slowest device's own time: %s\n", kGoal,
              met ? "met" : "missed");
  StopDevices(devices);
  std::filesystem::remove_all(folder);
  return 0;
}
