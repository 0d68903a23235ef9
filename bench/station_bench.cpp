// Benchmark: `vintrax station` on eight ports, each simulated board taken off
// and a fresh one put on as soon as its port shows its result, against the
// same boards programmed one round of eight at a time with `vintrax program
// --port ... --port ...`.
//
//   station_bench [--boards N] [--ports P] [--fast] [VINTRAX VINTRAX_DEVSIM FIRMWARE]
//
// Each board is a vintrax-devsim on a pseudo-terminal with a blank flash; a
// board is taken off by ending its process (which writes its flash) and put
// on by starting a new one on the same link, so the port's device is gone in
// between, as when a USB adapter travels with its board. The station runs
// with --boards N and a SQLite history; the bench takes a board off at its
// port's "pass k:" line and puts the next on once the port shows it has
// gone, until N boards have been put on.
//
// Checked, for both ways: every board was programmed exactly once (one
// boot entry in its trace) and its flash holds the file; the station's
// history holds N rows, each a success, one per board in the order of its
// port. Reported: the wall time of each way from the first board put on to
// the last one's end, boards an hour, and the ratio of the two (goal: the
// station within 1.10 of the rounds). Exit status 1 when a check fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "devsim_process.h"
#include "pass_history.h"

extern char** environ;

namespace {

constexpr int kFirstPort = 71;
constexpr double kGoal = 1.10;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Starts `args` with its standard output to `outFd` (or /dev/null when -1)
// and its standard error to /dev/null.
pid_t Spawn(const std::vector<std::string>& args, int outFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Board {
  int port = 0;
  std::string name;  // "p71-3": the third board on port 71
  std::shared_ptr<devsim::testing::DevsimProcess> device;  // while it is on its port
};

class Bench {
 public:
  Bench(std::string vintrax, std::string devsim, std::string firmware, std::string folder)
      : vintrax_(std::move(vintrax)), devsim_(std::move(devsim)), firmware_(std::move(firmware)),
        folder_(std::move(folder)) {}

  std::string Link(int port) const { return folder_ + "/com" + std::to_string(port); }
  std::string FlashOf(const Board& board) const { return folder_ + "/" + board.name + ".bin"; }
  std::string TraceOf(const Board& board) const { return folder_ + "/" + board.name + ".txt"; }

  // A fresh board on `port`, serving once this returns.
  bool PutOn(Board& board) {
    board.device = std::make_shared<devsim::testing::DevsimProcess>(devsim_, Link(board.port));
    return board.device->Start({"--flash-out", FlashOf(board), "--trace", TraceOf(board)}, 10000);
  }
  // Takes it off: its flash file is written once this returns.
  void TakeOff(Board& board) {
    if (!board.device) return;
    board.device->Stop();
    board.device.reset();
  }
  // Programmed exactly once and holding the file.
  bool ProgrammedOnce(const Board& board, std::string& why) const {
    std::ifstream trace(TraceOf(board));
    int entries = 0;
    for (std::string line; std::getline(trace, line);) entries += line.find("start the boot loader") != std::string::npos;
    if (entries != 1) {
      why = board.name + " entered its boot loader " + std::to_string(entries) + " times";
      return false;
    }
    if (Read(FlashOf(board)) != Read(folder_ + "/expected.bin")) {
      why = "the flash of " + board.name + " differs from the file";
      return false;
    }
    return true;
  }

  const std::string& Vintrax() const { return vintrax_; }
  const std::string& Firmware() const { return firmware_; }
  const std::string& Folder() const { return folder_; }

 private:
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string vintrax_, devsim_, firmware_, folder_;
};

struct Outcome {
  bool ok = false;
  double seconds = 0;
  std::vector<Board> boards;  // in the order they were put on
};

// The station, boards swapped as they finish.
Outcome RunStation(Bench& bench, int ports, int boards, bool fast) {
  Outcome outcome;
  std::map<int, std::size_t> current;  // port -> index of its board in outcome.boards
  std::map<int, int> count;            // boards put on a port
  std::map<int, bool> awaitingGone;    // taken off; the next goes on once the port shows it
  const auto putOn = [&](int port) {
    Board board;
    board.port = port;
    board.name = "s" + std::to_string(port) + "-" + std::to_string(++count[port]);
    if (!bench.PutOn(board)) return false;
    current[port] = outcome.boards.size();
    outcome.boards.push_back(board);
    return true;
  };
  const double start = Now();
  for (int i = 0; i < ports && i < boards; ++i) {
    if (!putOn(kFirstPort + i)) return outcome;
  }
  std::vector<std::string> args = {bench.Vintrax(), "station", bench.Firmware(), "--boards", std::to_string(boards),
                                   "--history", bench.Folder() + "/passes.db", "--station", "bench"};
  for (int i = 0; i < ports; ++i) args.insert(args.end(), {"--port", std::to_string(kFirstPort + i)});
  if (fast) args.push_back("--fast");
  int fds[2];
  if (pipe(fds) != 0) return outcome;
  const pid_t station = Spawn(args, fds[1]);
  close(fds[1]);
  const std::regex ended("^COM([0-9]+)\\| pass [0-9]+: ");
  const std::regex gone("^COM([0-9]+)  (NO ADAPTER|waiting for a board)");
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      const std::string line = pending.substr(0, end);
      std::smatch match;
      if (std::regex_search(line, match, ended)) {
        const int port = std::stoi(match[1]);
        bench.TakeOff(outcome.boards[current[port]]);
        awaitingGone[port] = true;
      } else if (std::regex_search(line, match, gone)) {
        const int port = std::stoi(match[1]);
        if (awaitingGone[port] && static_cast<int>(outcome.boards.size()) < boards) {
          awaitingGone[port] = false;
          if (!putOn(port)) return outcome;
        }
      }
    }
  }
  close(fds[0]);
  const int status = Wait(station);
  outcome.seconds = Now() - start;
  for (Board& board : outcome.boards) bench.TakeOff(board);
  if (status != 0) {
    std::fprintf(stderr, "station_bench: vintrax station ended with %d\n", status);
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}

// The same boards, one round of `ports` at a time.
Outcome RunRounds(Bench& bench, int ports, int boards, bool fast) {
  Outcome outcome;
  const double start = Now();
  for (int round = 0; static_cast<int>(outcome.boards.size()) < boards; ++round) {
    const std::size_t first = outcome.boards.size();
    std::vector<std::string> args = {bench.Vintrax(), "program", bench.Firmware()};
    for (int i = 0; i < ports && static_cast<int>(outcome.boards.size()) < boards; ++i) {
      Board board;
      board.port = kFirstPort + i;
      board.name = "r" + std::to_string(board.port) + "-" + std::to_string(round + 1);
      if (!bench.PutOn(board)) return outcome;
      outcome.boards.push_back(board);
      args.insert(args.end(), {"--port", std::to_string(board.port)});
    }
    if (fast) args.push_back("--fast");
    const int status = Wait(Spawn(args, -1));
    for (std::size_t i = first; i < outcome.boards.size(); ++i) bench.TakeOff(outcome.boards[i]);
    if (status != 0) {
      std::fprintf(stderr, "station_bench: round %d of vintrax program ended with %d\n", round + 1, status);
      return outcome;
    }
  }
  outcome.seconds = Now() - start;
  outcome.ok = true;
  return outcome;
}

// The history holds one success per board, in each port's order of boards.
bool HistoryAgrees(const Bench& bench, const Outcome& station, std::string& why) {
  auto opened = vintrax::history::OpenPassHistory(bench.Folder() + "/passes.db", vintrax::history::HistoryAccess::Read);
  if (!opened.Ok()) {
    why = opened.Error();
    return false;
  }
  auto rows = opened.Value()->Passes({});
  if (!rows.Ok()) {
    why = rows.Error();
    return false;
  }
  if (rows.Value().size() != station.boards.size()) {
    why = "the history holds " + std::to_string(rows.Value().size()) + " passes for " +
          std::to_string(station.boards.size()) + " boards";
    return false;
  }
  std::map<std::string, int> rowsOfPort;
  std::map<int, int> boardsOfPort;
  for (const Board& board : station.boards) ++boardsOfPort[board.port];
  for (const auto& row : rows.Value()) {
    if (row.result != "success" || row.station != "bench" || row.programLength != 18212) {
      why = "pass " + std::to_string(row.id) + " on " + row.port + " is no success of the file: " + row.result;
      return false;
    }
    ++rowsOfPort[row.port];
  }
  for (const auto& [port, count] : boardsOfPort) {
    if (rowsOfPort["COM" + std::to_string(port)] != count) {
      why = "COM" + std::to_string(port) + " had " + std::to_string(count) + " boards and " +
            std::to_string(rowsOfPort["COM" + std::to_string(port)]) + " rows";
      return false;
    }
  }
  return true;
}

bool Checked(const Bench& bench, const Outcome& outcome, const char* way) {
  for (const Board& board : outcome.boards) {
    std::string why;
    if (!bench.ProgrammedOnce(board, why)) {
      std::fprintf(stderr, "station_bench (%s): %s\n", way, why.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int boards = 50;
  int ports = 8;
  bool fast = false;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--boards" && i + 1 < argc) {
      boards = std::atoi(argv[++i]);
    } else if (arg == "--ports" && i + 1 < argc) {
      ports = std::atoi(argv[++i]);
    } else if (arg == "--fast") {
      fast = true;
    } else {
      programs.push_back(arg);
    }
  }
  if (programs.empty()) programs = {VINTRAX_PROGRAM, DEVSIM_PROGRAM, FIRMWARE_FILE};
  if (programs.size() != 3 || boards < 1 || ports < 1 || ports > 20) {
    std::fprintf(stderr, "usage: station_bench [--boards N] [--ports P] [--fast] [VINTRAX VINTRAX_DEVSIM FIRMWARE]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  char folder[] = "/tmp/station-bench.XXXXXX";
  if (mkdtemp(folder) == nullptr) return 3;
  Bench bench(programs[0], programs[1], programs[2], folder);
  const std::string expected = "srec_cat '" + programs[2] + "' -fill 0xFF 0x080000 0x100000 -offset -0x080000 -o '" +
                               std::string(folder) + "/expected.bin' -binary";
  if (std::system(expected.c_str()) != 0) return 3;
  for (int i = 0; i < ports; ++i) {
    setenv(("QUILLON_COM" + std::to_string(kFirstPort + i)).c_str(), bench.Link(kFirstPort + i).c_str(), 1);
  }
  unsetenv("VINTRAX_HISTORY");
  unsetenv("QUILLON_TRACE");

  std::printf("%d boards on %d ports, %s pacing\n", boards, ports, fast ? "fast" : "prescribed");
  const Outcome station = RunStation(bench, ports, boards, fast);
  std::string why;
  bool ok = station.ok && Checked(bench, station, "station");
  if (ok && !HistoryAgrees(bench, station, why)) {
    std::fprintf(stderr, "station_bench: %s\n", why.c_str());
    ok = false;
  }
  const Outcome rounds = RunRounds(bench, ports, boards, fast);
  ok = ok && rounds.ok && Checked(bench, rounds, "rounds");
  std::filesystem::remove_all(folder);
  if (!ok) {
    std::fprintf(stderr, "station_bench: a check failed\n");
    return 1;
  }
  const double ratio = station.seconds / rounds.seconds;
  std::printf("station (boards swapped as they finish): %7.1f s, %5.0f boards an hour\n", station.seconds,
              boards * 3600.0 / station.seconds);
  std::printf("rounds of %d (vintrax program):          %7.1f s, %5.0f boards an hour\n", ports, rounds.seconds,
              boards * 3600.0 / rounds.seconds);
  std::printf("station / rounds: %.3f (goal %.2f at most): %s\n", ratio, kGoal, ratio <= kGoal ? "met" : "missed");
  std::printf("every board programmed exactly once and holding the file; %d history rows agree\n", boards);
  return 0;
}
