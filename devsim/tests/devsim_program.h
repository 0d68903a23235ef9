// vintrax-devsim run as a child process in a scratch folder of its own, for
// tests in real time. The program path comes from DEVSIM_PROGRAM; it is
// started and known ready as everywhere else (devsim_process.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devsim_process.h"
#include "scratch_folder.h"

namespace devsim::testing {

inline std::int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The program on the link dev/com3 of a scratch folder; the program ends
// before its folder goes.
class ScratchDevsim : public ScratchFolder, public DevsimProcess {
 public:
  explicit ScratchDevsim(const std::string& name)
      : ScratchFolder("devsim-pty-" + name), DevsimProcess(DEVSIM_PROGRAM, PathOf("dev/com3")) {}
};

}  // namespace devsim::testing
