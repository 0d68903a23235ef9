// vintrax-devsim run as a child process, for the tests and benchmarks that
// drive it in real time. The one rule of its readiness: it serves once it has
// said so, "ready LINK" on a line of its standard output.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "unique_fd.h"

namespace devsim::testing {

class DevsimProcess {
 public:
  // The program at `program`, to serve a pseudo-terminal at `link`.
  DevsimProcess(std::string program, std::string link);
  // Kills a program still running.
  ~DevsimProcess();
  DevsimProcess(const DevsimProcess&) = delete;
  DevsimProcess& operator=(const DevsimProcess&) = delete;

  const std::string& Link() const { return link_; }
  bool Running() const { return pid_ > 0; }

  // Starts the program on the link with `args` after it and waits, at most
  // `limitMs`, for it to say that it serves: true once it has. Its standard
  // error is this process's. May be called again once an earlier run ended.
  bool Start(const std::vector<std::string>& args = {}, int limitMs = 5000);

  void Signal(int signalNumber) const;

  // Ends it at once, as pulling the plug would: nothing is written, the link
  // stays behind.
  void Kill();

  // SIGTERM, then its exit status once it has ended, with the resources it
  // used in `usage` when given; -1 when it does not end within 5 s (it is
  // then still running) or ends by a signal.
  int Stop(rusage* usage = nullptr);

 private:
  std::string program_;
  std::string link_;
  pid_t pid_ = -1;
  quillon::UniqueFd output_;  // read end of its standard output, kept open while it runs
};

}  // namespace devsim::testing
