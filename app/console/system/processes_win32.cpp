// Child processes and interrupts on Windows.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "processes.h"

namespace vintrax::console {

namespace {

constexpr char kStopEventVariable[] = "QUILLON_STOP_EVENT";

std::atomic<int> g_requests{0};
std::atomic<int> g_catchers{0};
HANDLE g_stopEvent = nullptr;  // the library's stop event, while a catcher exists
HANDLE g_passEnded = nullptr;  // set when the last catcher goes: the pass has ended

// The name of the stop event of process `pid`: the parent of a several-port
// pass reaches its children's events by it.
std::string StopEventName(DWORD pid) { return "Local\\vintrax-stop-" + std::to_string(pid); }

// The console's close ends the process once this handler returns, and at the
// latest after five seconds: the handler waits that long for the pass to end.
constexpr DWORD kCloseWaitMs = 4500;

// The handler runs on a thread of its own: the first event asks the library
// to stop; the second ends the process at once, which closes its port (the
// handle is the port's exclusive use); Windows has no second kind of
// request for the library.
BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      if (g_requests.fetch_add(1) != 0) {
        static const char kSaid[] =
            "vintrax: interrupted again: ending at once, without the device's reset; the port is closed as "
            "vintrax ends\r\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), kSaid, sizeof kSaid - 1, &written, nullptr);
        ExitProcess(130);
      }
      if (g_stopEvent != nullptr) SetEvent(g_stopEvent);
      if (event == CTRL_CLOSE_EVENT && g_passEnded != nullptr) WaitForSingleObject(g_passEnded, kCloseWaitMs);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return handle_; }
  HANDLE* Out() {
    Reset();
    return &handle_;
  }
  void Reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

std::string LastError() { return "Windows error " + std::to_string(GetLastError()); }

// One argument on a command line as the C runtime splits it again: quotes
// around it when needed, backslashes doubled before a quote.
std::string Quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// A job that ends every child when this process ends, however that ends.
HANDLE ChildrenJob() {
  static const HANDLE job = [] {
    const HANDLE created = CreateJobObjectA(nullptr, nullptr);
    if (created != nullptr) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return created;
  }();
  return job;
}

std::size_t ReadFrom(HANDLE pipe, char* buffer, std::size_t size) {
  DWORD read = 0;
  if (!ReadFile(pipe, buffer, static_cast<DWORD>(size), &read, nullptr)) return 0;  // ended, or broken
  return read;
}

}  // namespace

void RememberProgramName(const char*) {}

std::string ChildExit::Describe() const {
  if (signalled) return "was terminated";
  return "exited with status " + std::to_string(code);
}

struct ChildProcess::Impl {
  Handle process;
  Handle input;  // the write end of its standard input
  Handle output;
  Handle errors;
  std::optional<ChildExit> exit;
  bool terminated = false;
  bool asked = false;  // Terminate has set its stop event
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() {
  if (impl_->process.Get() != nullptr && !impl_->exit) {
    TerminateProcess(impl_->process.Get(), 1);
    WaitForSingleObject(impl_->process.Get(), INFINITE);
  }
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& arguments, std::string& error) {
  char program[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  if (length == 0 || length >= sizeof program) {
    error = "the program cannot find its own file: " + LastError();
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  // The pipes' write ends are inheritable only while this child is created
  // (children are started one at a time), so no child holds another's pipe.
  Handle outputWrite;
  Handle errorsWrite;
  if (!CreatePipe(impl->output.Out(), outputWrite.Out(), nullptr, 0) ||
      !CreatePipe(impl->errors.Out(), errorsWrite.Out(), nullptr, 0)) {
    error = "no pipe: " + LastError();
    return nullptr;
  }
  SetHandleInformation(outputWrite.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(errorsWrite.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  Handle input;
  if (!CreatePipe(input.Out(), impl->input.Out(), nullptr, 0)) {
    error = "no pipe: " + LastError();
    return nullptr;
  }
  SetHandleInformation(input.Get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

  std::string commandLine = Quoted(program);
  for (const std::string& argument : arguments) {
    commandLine += ' ';
    commandLine += Quoted(argument);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.Get();
  startup.hStdOutput = outputWrite.Get();
  startup.hStdError = errorsWrite.Get();
  PROCESS_INFORMATION created{};
  if (!CreateProcessA(program, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &created)) {
    error = std::string("cannot start ") + program + ": " + LastError();
    return nullptr;
  }
  if (ChildrenJob() != nullptr) AssignProcessToJobObject(ChildrenJob(), created.hProcess);
  ResumeThread(created.hThread);
  CloseHandle(created.hThread);
  impl->process.Reset(created.hProcess);
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

std::size_t ChildProcess::ReadOutput(char* buffer, std::size_t size) { return ReadFrom(impl_->output.Get(), buffer, size); }

std::size_t ChildProcess::ReadErrors(char* buffer, std::size_t size) { return ReadFrom(impl_->errors.Get(), buffer, size); }

std::optional<ChildExit> ChildProcess::Poll() {
  if (impl_->exit) return impl_->exit;
  if (WaitForSingleObject(impl_->process.Get(), 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(impl_->process.Get(), &code);
  ChildExit exit;
  exit.signalled = impl_->terminated;
  exit.code = static_cast<int>(code);
  impl_->exit = exit;
  return exit;
}

bool ChildProcess::SendLine(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  return WriteFile(impl_->input.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

std::optional<std::string> ReadLineFromParent(const std::function<bool()>& stopped) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::string line;
  for (;;) {
    if (stopped()) return std::nullopt;
    DWORD available = 0;
    if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;  // ended
    if (available == 0) {
      Sleep(50);
      continue;
    }
    char c = 0;
    DWORD read = 0;
    if (!ReadFile(input, &c, 1, &read, nullptr) || read == 0) return std::nullopt;
    if (c == '\n') return line;
    if (c != '\r') line += c;
  }
}

void ChildProcess::Terminate() {
  if (impl_->exit) return;
  // Asked again, it is ended: Windows closes its port with it.
  if (impl_->asked) {
    Kill();
    return;
  }
  impl_->asked = true;
  // A child that has set up its stop event stops its pass as after Ctrl-C;
  // one that has not is ended at once.
  const HANDLE stop = OpenEventA(EVENT_MODIFY_STATE, FALSE, StopEventName(GetProcessId(impl_->process.Get())).c_str());
  if (stop == nullptr) {
    Kill();
    return;
  }
  SetEvent(stop);
  CloseHandle(stop);
}

void ChildProcess::Kill() {
  if (impl_->exit) return;
  impl_->terminated = true;
  TerminateProcess(impl_->process.Get(), 1);
}

// Through the C runtime, which updates the process's environment too (the
// library reads it from there).
InterruptCatcher::InterruptCatcher(bool) {
  if (g_catchers++ != 0) return;
  g_requests = 0;
  const std::string name = StopEventName(GetCurrentProcessId());
  g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  // One event for the process, kept: a close event's handler may still wait on it.
  if (g_passEnded == nullptr) g_passEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (g_passEnded != nullptr) ResetEvent(g_passEnded);
  // Through the C runtime, which updates the process's environment too.
  if (g_stopEvent != nullptr) _putenv((std::string(kStopEventVariable) + "=" + name).c_str());
  SetConsoleCtrlHandler(OnControl, TRUE);
}

InterruptCatcher::~InterruptCatcher() {
  if (--g_catchers != 0) return;
  if (g_passEnded != nullptr) SetEvent(g_passEnded);
  SetConsoleCtrlHandler(OnControl, FALSE);
  _putenv((std::string(kStopEventVariable) + "=").c_str());
  if (g_stopEvent != nullptr) CloseHandle(g_stopEvent);
  g_stopEvent = nullptr;
}

bool InterruptCatcher::Requested() { return g_requests.load() != 0; }

// The second request ends the process in the handler.
bool InterruptCatcher::Abandoned() { return false; }

int InterruptCatcher::AbandonExitCode() { return 130; }

}  // namespace vintrax::console
