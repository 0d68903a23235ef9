// Child processes and interrupts on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "processes.h"
#include "unique_fd.h"

namespace vintrax::console {

namespace {

constexpr char kStopFdVariable[] = "QUILLON_STOP_FD";
// What a child of a several-port pass is sent when its parent dies. Linux
// sends it again whenever the child is handed on to another thread of the
// dying parent, so it has a signal of its own that never counts twice.
constexpr int kParentGoneSignal = SIGUSR1;
// The requests to end that a catcher counts.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::string g_programName;
std::atomic<int> g_requests{0};         // requests to end so far
std::atomic<int> g_abandonSignal{0};    // the signal of the second one
std::atomic<int> g_stopWrite{-1};       // write end of the library's stop pipe
int g_stopRead = -1;
std::atomic<int> g_catchers{0};
struct sigaction g_previous[std::size(kEndSignals)] {};
struct sigaction g_previousParentGone {};
bool g_childOfPass = false;
static_assert(std::atomic<int>::is_always_lock_free, "the handler may use the counters");

// Only async-signal-safe calls. The first request writes a byte into the
// stop pipe, the second closes its write end (the library abandons the
// operation under way and still closes the port), a third ends the process
// as the signal would have.
void OnRequest(int signal) {
  const int savedErrno = errno;
  const int request = ++g_requests;
  if (request == 1) {
    const int stopWrite = g_stopWrite.load();
    if (stopWrite >= 0) {
      const char byte = 1;
      const ssize_t written = write(stopWrite, &byte, 1);
      (void)written;
    }
  } else if (request == 2) {
    g_abandonSignal = signal;
    const int stopWrite = g_stopWrite.exchange(-1);
    if (stopWrite >= 0) close(stopWrite);
  } else {
    _exit(128 + signal);
  }
  errno = savedErrno;
}

// The parent's death asks once, however often it is told.
void OnParentGone(int) {
  int none = 0;
  if (g_requests.load() == 0 && g_requests.compare_exchange_strong(none, 1)) {
    const int savedErrno = errno;
    const int stopWrite = g_stopWrite.load();
    if (stopWrite >= 0) {
      const char byte = 1;
      const ssize_t written = write(stopWrite, &byte, 1);
      (void)written;
    }
    errno = savedErrno;
  }
}

// The program's own file: the file /proc/self/exe names (so that the
// children show this program's name), /proc/self/exe itself when that file
// is gone, else the name main() was called with.
std::string OwnProgram() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) {
    path[length] = '\0';
    if (access(path, X_OK) == 0) return path;
  }
  if (access("/proc/self/exe", X_OK) == 0) return "/proc/self/exe";
  return g_programName;
}

using Fd = quillon::UniqueFd;

bool MakePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
  return true;
}

std::size_t ReadFrom(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

}  // namespace

void RememberProgramName(const char* argv0) { g_programName = argv0 != nullptr ? argv0 : ""; }

std::string ChildExit::Describe() const {
  if (!signalled) return "exited with status " + std::to_string(code);
  const char* name = strsignal(code);
  return "was ended by signal " + std::to_string(code) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

struct ChildProcess::Impl {
  pid_t pid = -1;
  Fd input;  // the write end of its standard input
  Fd output;
  Fd errors;
  std::optional<ChildExit> exit;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() {
  if (impl_->pid > 0 && !impl_->exit) {
    kill(impl_->pid, SIGKILL);
    int status = 0;
    while (waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& arguments, std::string& error) {
  const std::string program = OwnProgram();
  if (program.empty()) {
    error = "the program cannot find its own file";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  Fd inputRead;
  Fd outputWrite;
  Fd errorsWrite;
  if (!MakePipe(inputRead, impl->input) || !MakePipe(impl->output, outputWrite) ||
      !MakePipe(impl->errors, errorsWrite)) {
    error = std::string("no pipe: ") + strerror(errno);
    return nullptr;
  }
  // Everything the child needs is made before fork(): after it, in a process
  // with threads, only async-signal-safe calls are allowed.
  std::vector<std::string> argumentCopy;
  argumentCopy.push_back("vintrax");
  argumentCopy.insert(argumentCopy.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argumentCopy) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The child makes its own stop pipe; this process's descriptor means
  // nothing there.
  std::vector<std::string> environmentCopy;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (strncmp(*entry, "QUILLON_STOP_FD=", 16) != 0) environmentCopy.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : environmentCopy) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork failed: ") + strerror(errno);
    return nullptr;
  }
  if (pid == 0) {
#ifdef __linux__
    // The child learns of its parent's death, however that ends, and ends
    // its pass as after one interrupt.
    prctl(PR_SET_PDEATHSIG, kParentGoneSignal);
#endif
    if (getppid() != parent) _exit(127);
    // A group of its own: Ctrl-C on the terminal reaches the parent alone,
    // which asks each child to stop exactly once (a second signal would end
    // the child at once, before it has reset its device).
    setpgid(0, 0);
    if (dup2(inputRead.Get(), STDIN_FILENO) < 0 || dup2(outputWrite.Get(), STDOUT_FILENO) < 0 ||
        dup2(errorsWrite.Get(), STDERR_FILENO) < 0) {
      _exit(127);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  impl->pid = pid;
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

std::size_t ChildProcess::ReadOutput(char* buffer, std::size_t size) { return ReadFrom(impl_->output.Get(), buffer, size); }

std::size_t ChildProcess::ReadErrors(char* buffer, std::size_t size) { return ReadFrom(impl_->errors.Get(), buffer, size); }

std::optional<ChildExit> ChildProcess::Poll() {
  if (impl_->exit || impl_->pid <= 0) return impl_->exit;
  int status = 0;
  pid_t done = 0;
  do {
    done = waitpid(impl_->pid, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done != impl_->pid) return std::nullopt;
  ChildExit exit;
  if (WIFSIGNALED(status)) {
    exit.signalled = true;
    exit.code = WTERMSIG(status);
  } else {
    exit.code = WEXITSTATUS(status);
  }
  impl_->exit = exit;
  return exit;
}

bool ChildProcess::SendLine(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t sent = 0;
  while (sent < text.size()) {
    // A child that has ended leaves a broken pipe: EPIPE (SIGPIPE is ignored).
    const ssize_t n = write(impl_->input.Get(), text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> ReadLineFromParent(const std::function<bool()>& stopped) {
  std::string line;
  for (;;) {
    if (stopped()) return std::nullopt;
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    const int polled = poll(&ready, 1, 50);
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return std::nullopt;
    if (polled == 0) continue;
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

// The child counts each SIGTERM as one request: the second abandons its pass.
void ChildProcess::Terminate() {
  if (impl_->pid > 0 && !impl_->exit) kill(impl_->pid, SIGTERM);
}

void ChildProcess::Kill() {
  if (impl_->pid > 0 && !impl_->exit) kill(impl_->pid, SIGKILL);
}

InterruptCatcher::InterruptCatcher(bool childOfPass) {
  if (g_catchers++ != 0) return;
  g_requests = 0;
  g_abandonSignal = 0;
  g_childOfPass = childOfPass;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_stopRead = fds[0];
    g_stopWrite = fds[1];
    setenv(kStopFdVariable, std::to_string(fds[0]).c_str(), 1);
  }
  struct sigaction action {};
  action.sa_handler = OnRequest;
  sigemptyset(&action.sa_mask);
  // Other threads' blocking calls (the output streams' writes among them)
  // go on rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &action, &g_previous[i]);
  if (childOfPass) {
    action.sa_handler = OnParentGone;
    // Until here the signal's default action ends the child, which has not
    // touched its device yet.
    sigaction(kParentGoneSignal, &action, &g_previousParentGone);
  }
}

InterruptCatcher::~InterruptCatcher() {
  if (--g_catchers != 0) return;
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &g_previous[i], nullptr);
  if (g_childOfPass) sigaction(kParentGoneSignal, &g_previousParentGone, nullptr);
  unsetenv(kStopFdVariable);
  const int stopWrite = g_stopWrite.exchange(-1);
  if (stopWrite >= 0) close(stopWrite);
  if (g_stopRead >= 0) close(g_stopRead);
  g_stopRead = -1;
}

bool InterruptCatcher::Requested() { return g_requests.load() != 0; }

bool InterruptCatcher::Abandoned() { return g_requests.load() >= 2; }

int InterruptCatcher::AbandonExitCode() { return 128 + g_abandonSignal.load(); }

}  // namespace vintrax::console
