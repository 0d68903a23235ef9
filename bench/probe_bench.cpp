// Benchmark: CPU time against wall time of the device probe, with the real
// platform.
//   probe_bench VINTRAX_DEVSIM
// 1. one probe of a port whose device answers (vintrax-devsim on a pty);
// 2. a scan of ports 1 to 256 with no device behind any of them (every port
//    named by its default path, as on a machine without the device);
// 3. a scan of 8 ports that open but stay silent (pseudo-terminals nobody
//    answers on), so that every probe waits out its windows.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Quillon.h"
#include "devsim_process.h"
#include "unique_fd.h"

namespace {

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

template <typename Body>
void Measure(const char* what, Body body) {
  const double cpu = CpuMs();
  const auto start = std::chrono::steady_clock::now();
  const int result = body();
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double used = CpuMs() - cpu;
  std::printf("%-44s result %4d  wall %9.1f ms  CPU %7.1f ms  = %5.2f%% (goal: under 10%%)\n", what, result, wall, used,
              wall > 0 ? used / wall * 100 : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s VINTRAX_DEVSIM\n", argv[0]);
    return 2;
  }
  char folder[] = "/tmp/quillon-probe-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  int found = 0;
  {
    devsim::testing::DevsimProcess devsim(argv[1], std::string(folder) + "/com3");
    if (!devsim.Start({"--app-baud", "38400"})) {
      std::fprintf(stderr, "%s did not start\n", argv[1]);
      return 1;
    }
    setenv("QUILLON_COM3", devsim.Link().c_str(), 1);
    Measure("one probe of an answering port", [&] { return VUZA_InitFix(&found, 3, 38400); });
    VUZA_Close();
    unsetenv("QUILLON_COM3");
    devsim.Stop();
  }

  Measure("scan of ports 1 to 256, no device", [&] { return VUZA_Init(&found, 0); });

  // Eight silent pseudo-terminals as ports 1 to 8, the rest absent.
  std::vector<quillon::UniqueFd> masters;
  for (int port = 1; port <= 256; ++port) {
    const std::string variable = "QUILLON_COM" + std::to_string(port);
    if (port <= 8) {
      quillon::UniqueFd& master = masters.emplace_back(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
      grantpt(master.Get());
      unlockpt(master.Get());
      setenv(variable.c_str(), ptsname(master.Get()), 1);
    } else {
      setenv(variable.c_str(), "/nonexistent", 1);
    }
  }
  Measure("scan of ports 1 to 256, 8 silent ports", [&] { return VUZA_Init(&found, 0); });
  masters.clear();
  rmdir(folder);
  return 0;
}
