// Child processes of a several-port pass and the user's interrupt, over the
// platform: fork and exec with pipes and signals on POSIX
// (processes_posix.cpp), CreateProcess with pipes and the console control
// handler on Windows (processes_win32.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vintrax::console {

// How a child ended.
struct ChildExit {
  bool signalled = false;  // ended by a signal (POSIX) or terminated from outside
  int code = 0;            // the exit code, or the signal number
  bool Succeeded() const { return !signalled && code == 0; }
  std::string Describe() const;  // "exited with status 1", "was ended by signal 9 (Killed)"
};

// A child process as its parent deals with it: it reads its two streams,
// learns its end and asks it to end. ChildProcess is the real one.
class ChildHandle {
 public:
  virtual ~ChildHandle() = default;
  // Blocking reads from its standard output and error, each from one thread
  // at a time: the number of bytes read, 0 once the pipe has ended.
  virtual std::size_t ReadOutput(char* buffer, std::size_t size) = 0;
  virtual std::size_t ReadErrors(char* buffer, std::size_t size) = 0;
  // Its end, once it has ended; does not wait.
  virtual std::optional<ChildExit> Poll() = 0;
  // Asks it to end; asked again, it abandons what it does (ChildProcess).
  virtual void Terminate() = 0;
  // Ends it at once.
  virtual void Kill() = 0;
  // Sends it `line` and a line end on its standard input; false when that
  // cannot be done (it has ended, or has no such input).
  virtual bool SendLine(const std::string& line) {
    (void)line;
    return false;
  }
};

// This program, started again with other arguments. Its standard input,
// output and error are pipes to this process; it inherits the environment
// and the working folder. On POSIX it ends when this process ends.
class ChildProcess final : public ChildHandle {
 public:
  // Starts it with `arguments` after the program's name; nothing and the
  // reason in `error` when it cannot be started.
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments, std::string& error);

  ~ChildProcess() override;  // kills it if it still runs and collects it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::size_t ReadOutput(char* buffer, std::size_t size) override;
  std::size_t ReadErrors(char* buffer, std::size_t size) override;
  std::optional<ChildExit> Poll() override;
  bool SendLine(const std::string& line) override;
  // Asks it to end: it stops its pass as after Ctrl-C, resets the device
  // and ends (SIGTERM; on Windows its stop event, or at once when it has
  // none yet). Asked again, it abandons its pass at once but still gives
  // its port back (POSIX; on Windows it is ended, which closes its port).
  void Terminate() override;
  void Kill() override;

 private:
  struct Impl;
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// In a child: the next line its parent sends on standard input, without its
// line end; nothing when the input ends, or when `stopped()` turns true
// first (it is asked at least every 50 ms).
std::optional<std::string> ReadLineFromParent(const std::function<bool()>& stopped);

// Tells ChildProcess how main() was called, for systems where the program
// cannot find its own file otherwise.
void RememberProgramName(const char* argv0);

// While one exists, requests to end (Ctrl-C and SIGINT, SIGTERM, SIGHUP,
// SIGQUIT; on Windows Ctrl-C, Ctrl-Break and the console's close) are
// counted:
//   - the first sets a flag and asks the library to stop its pass at the
//     next safe point, through the library's stop setting (QUILLON_STOP_FD,
//     a pipe; on Windows QUILLON_STOP_EVENT, an event); the pass then ends
//     as a failed one does, with the device reset and the port closed;
//   - the second asks the library to abandon what is under way (the pipe's
//     write end is closed): every wait ends at once, the reset is given up,
//     and the port is still closed and given back as it was found. On
//     Windows the second ends the process at once, which closes its port;
//   - a third ends the process at once.
// A child of a several-port pass (`childOfPass`) is sent kParentGoneSignal
// when its parent dies, perhaps several times; that counts once, as the
// first request, never as a second.
class InterruptCatcher {
 public:
  explicit InterruptCatcher(bool childOfPass = false);
  ~InterruptCatcher();
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  // A request has come.
  static bool Requested();
  // A second one has come: the pass is being abandoned.
  static bool Abandoned();
  // The exit code that tells of the second request: 128 + its signal.
  static int AbandonExitCode();
};

}  // namespace vintrax::console
