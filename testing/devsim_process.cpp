/*
 * Runs a program as a child process and reads its standard output through a pipe until the first
 * newline. A positive pid_ means a child not yet reaped: Start refuses to run then, and Signal,
 * Kill and Stop act only then. Kill and a successful Stop reap it and clear pid_, so Start can run
 * again.
 */
#include "devsim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace devsim::testing {

namespace {

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

DevsimProcess::DevsimProcess(std::string program, std::string link)
    : program_(std::move(program)), link_(std::move(link)) {}

DevsimProcess::~DevsimProcess() { Kill(); }

bool DevsimProcess::Start(const std::vector<std::string>& args, int limitMs) {
  if (pid_ > 0) return false;
  std::vector<std::string> words = {program_, link_};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers go into the strings of words, which must not change before execv.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  quillon::UniqueFd readEnd(ends[0]);
  quillon::UniqueFd writeEnd(ends[1]);
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    dup2(writeEnd.Get(), STDOUT_FILENO);  // the copy is not closed on exec
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held this end, read would never report end of file after the child's exit.
  writeEnd.Reset();
  output_ = std::move(readEnd);

  std::string said;
  const std::int64_t deadline = SteadyMs() + limitMs;
  while (said.find('\n') == std::string::npos) {
    const std::int64_t left = deadline - SteadyMs();
    if (left <= 0) break;
    pollfd ready{output_.Get(), POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check.
    if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(output_.Get(), buffer, sizeof buffer);
    if (n <= 0) break;  // it ended without a word
    said.append(buffer, static_cast<std::size_t>(n));
  }
  // On false the child may still run and pid_ stays set.
  return said == "ready " + link_ + "\n";
}

void DevsimProcess::Signal(int signalNumber) const {
  if (pid_ > 0) kill(pid_, signalNumber);
}

void DevsimProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  output_.Reset();
}

int DevsimProcess::Stop(rusage* usage) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  const std::int64_t deadline = SteadyMs() + 5000;
  while (SteadyMs() < deadline) {
    int status = 0;
    rusage used{};
    // WNOHANG keeps the wait from blocking past the deadline.
    if (wait4(pid_, &status, WNOHANG, &used) == pid_) {
      pid_ = -1;
      output_.Reset();
      if (usage != nullptr) *usage = used;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

}  // namespace devsim::testing
