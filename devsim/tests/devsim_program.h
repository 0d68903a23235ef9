// vintrax-devsim run as a child process in a scratch folder of its own, for
// tests in real time. The program path comes from DEVSIM_PROGRAM.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace devsim::testing {

inline std::int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DevsimProcess {
 public:
  explicit DevsimProcess(const std::string& name) {
    dir_ = std::filesystem::temp_directory_path() / ("devsim-pty-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    link_ = (dir_ / "dev" / "com3").string();
  }
  ~DevsimProcess() {
    Kill();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  DevsimProcess(const DevsimProcess&) = delete;
  DevsimProcess& operator=(const DevsimProcess&) = delete;

  const std::string& Link() const { return link_; }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  bool Running() const { return pid_ > 0; }

  // Starts it on the link and waits (at most 5 s) for its "ready" line. May
  // be called again once an earlier run has ended.
  bool Start(std::vector<std::string> args) {
    if (pid_ > 0) return false;
    args.insert(args.begin(), {DEVSIM_PROGRAM, link_});
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipeFds[1], STDOUT_FILENO);
      close(pipeFds[0]);
      close(pipeFds[1]);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(pipeFds[1]);
    CloseOutput();
    out_ = pipeFds[0];
    std::string line;
    const std::int64_t deadline = SteadyNowMs() + 5000;
    while (line.find('\n') == std::string::npos && SteadyNowMs() < deadline) {
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    return line == "ready " + link_ + "\n";
  }

  void Signal(int signalNumber) const {
    if (pid_ > 0) kill(pid_, signalNumber);
  }

  // Ends it at once, as pulling the plug would: nothing is written, the link
  // stays behind.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    CloseOutput();
  }

  // SIGTERM, then the exit status (-1 if it does not end within 5 s).
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    const std::int64_t deadline = SteadyNowMs() + 5000;
    while (SteadyNowMs() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        CloseOutput();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  void CloseOutput() {
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

  std::filesystem::path dir_;
  std::string link_;
  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace devsim::testing
