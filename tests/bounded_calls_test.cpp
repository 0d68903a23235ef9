// Calls that must return whatever they are handed: a port number at the end
// of the range, a firmware "file" that never ends or never opens. Each runs
// in a child process on the real platform, so that a call that hangs fails
// the test instead of stalling the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "Quillon.h"
#include "library_access.h"
#include "processor_selection.h"
#include "support/library_state_fixture.h"
#include "support/temp_path.h"

namespace quillon::testing {
namespace {

// Runs `call` in a child process; its result, or none when it has not
// returned within `limitMs`.
std::optional<int> ResultWithin(int limitMs, const std::function<int()>& call) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    const int result = call();
    const ssize_t written = write(pipeEnds[1], &result, sizeof result);
    _exit(written == sizeof result ? 0 : 1);
  }
  close(pipeEnds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      close(pipeEnds[0]);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int result = 0;
  const bool got = read(pipeEnds[0], &result, sizeof result) == sizeof result;
  close(pipeEnds[0]);
  if (!got) return std::nullopt;
  return result;
}

// A boot connection as far as the loader is concerned, for loads without a
// device.
int LoadWithoutDevice(const std::string& path) {
  ResetLibraryState();
  State().stateFlags = kStateBootOpen;
  SelectProcessor();
  return KVBOOT_ReadFile(path.c_str(), 0);
}

TEST(BoundedCalls, ProbeOfTheHighestPortNumberReturns) {
  unsetenv("QUILLON_COM2147483647");
  const std::optional<int> result = ResultWithin(1000, [] {
    ResetLibraryState();
    UsePlatform(nullptr);
    int found = -1;
    const int status = VUZA_Init(&found, INT_MAX);
    return status == ERR_NOT_OPEN && found == 0 ? 0 : 1;
  });
  ASSERT_TRUE(result.has_value()) << "VUZA_Init(INT_MAX) did not return";
  EXPECT_EQ(*result, 0);
}

TEST(BoundedCalls, FirmwareSourcesThatNeverEndOrNeverOpenAreRefused) {
  const std::string fifo = UniqueTempPath("quillon_fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), fifo}) {
    const std::optional<int> result = ResultWithin(1000, [&] { return LoadWithoutDevice(path); });
    ASSERT_TRUE(result.has_value()) << path << ": KVBOOT_ReadFile did not return";
    EXPECT_EQ(*result, ERR_FILE) << path;
  }
  unlink(fifo.c_str());
}

}  // namespace
}  // namespace quillon::testing
