// vintrax-devsim: a simulated M16C/M32C device behind a pseudo-terminal.
//
//   vintrax-devsim /tmp/dev/com3 --processor 3 --flash-out flash.bin --trace line.txt
//
// makes /tmp/dev/com3 a link to the pty's slave side, prints "ready
// /tmp/dev/com3" once it serves, and serves until SIGINT or SIGTERM; SIGUSR1
// writes the flash file without stopping.
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "device.h"
#include "options.h"
#include "pty_transport.h"
#include "trace.h"

namespace {

int g_wakeWrite = -1;

void OnSignal(int signalNumber) {
  const unsigned char code = static_cast<unsigned char>(signalNumber);
  const int saved = errno;
  if (write(g_wakeWrite, &code, 1) < 0) {
    // nothing to be done in a handler
  }
  errno = saved;
}

// A pipe that SIGINT, SIGTERM and SIGUSR1 write their numbers into, so that
// the serving loop learns of them between two events.
struct SignalPipe {
  devsim::UniqueFd read;
  devsim::UniqueFd write;
};

std::optional<SignalPipe> CatchSignals() {
  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("vintrax-devsim: pipe");
    return std::nullopt;
  }
  SignalPipe wake{devsim::UniqueFd(fds[0]), devsim::UniqueFd(fds[1])};
  g_wakeWrite = wake.write.Get();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : {SIGINT, SIGTERM, SIGUSR1}) sigaction(signalNumber, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return wake;
}

// The trace the options ask for: none, standard error, or a file.
struct Trace {
  std::ofstream file;
  std::unique_ptr<devsim::TraceWriter> writer;
};

bool OpenTrace(const std::string& path, Trace& trace) {
  if (path.empty()) return true;
  if (path == "-") {
    trace.writer = std::make_unique<devsim::TraceWriter>(std::cerr);
    return true;
  }
  trace.file.open(path, std::ios::trunc);
  if (!trace.file) {
    std::cerr << "vintrax-devsim: cannot write " << path << '\n';
    return false;
  }
  trace.writer = std::make_unique<devsim::TraceWriter>(trace.file);
  return true;
}

bool DumpFlash(const devsim::Device& device, const std::string& path) {
  std::string error;
  if (!device.Flash().Dump(path, error)) {
    std::cerr << "vintrax-devsim: " << error << '\n';
    return false;
  }
  return true;
}

void NotePowerOn(devsim::Device& device, const devsim::PtyTransport& pty) {
  const devsim::DeviceSettings& s = device.Settings();
  device.Note(fmt::format("serving {} -> {}", pty.LinkPath(), pty.SlavePath()));
  device.Note(fmt::format("{}, {} KiB flash; power on into the {}", device.Part().name, device.Flash().Size() / 1024,
                          s.startInBootLoader ? "boot loader" : fmt::format("application at {} baud", s.applicationBaud)));
}

// Serves until SIGINT or SIGTERM; SIGUSR1 writes the flash file meanwhile.
void Serve(devsim::PtyTransport& pty, devsim::Device& device, int wakeFd, const std::string& flashOut) {
  pty.Serve(wakeFd, [&] {
    unsigned char codes[16];
    const ssize_t n = read(wakeFd, codes, sizeof codes);
    bool stop = false;
    for (ssize_t i = 0; i < n; ++i) {
      if (codes[i] == SIGUSR1) {
        if (!flashOut.empty() && DumpFlash(device, flashOut)) device.Note("flash written to " + flashOut);
      } else {
        stop = true;
      }
    }
    return stop;
  });
}

}  // namespace

int main(int argc, char** argv) {
  const devsim::CommandLine commandLine = devsim::ParseCommandLine(argc, argv);
  if (!commandLine.options) return commandLine.exitCode;
  const devsim::ProgramOptions& options = *commandLine.options;

  const std::optional<SignalPipe> wake = CatchSignals();
  if (!wake) return 1;
  std::string error;
  std::unique_ptr<devsim::PtyTransport> pty = devsim::PtyTransport::Open(options.linkPath, error);
  if (!pty) {
    std::cerr << "vintrax-devsim: " << error << '\n';
    return 1;
  }
  Trace trace;
  if (!OpenTrace(options.tracePath, trace)) return 1;
  pty->SetTrace(trace.writer.get());

  devsim::Device device(*pty, options.device);
  if (!device.SetupError().empty()) {
    std::cerr << "vintrax-devsim: " << device.SetupError() << '\n';
    return 1;
  }
  device.SetTrace(trace.writer.get());
  NotePowerOn(device, *pty);
  pty->SetDevice(&device);
  std::cout << "ready " << pty->LinkPath() << std::endl;

  Serve(*pty, device, wake->read.Get(), options.flashOut);

  device.Note("stopping");
  const int status = !options.flashOut.empty() && !DumpFlash(device, options.flashOut) ? 1 : 0;
  pty->SetDevice(nullptr);
  device.SetTrace(nullptr);
  return status;
}
