// Benchmark: the pass history on this machine (figures, not tests).
//   history_bench [--passes N] [--rows N] [--numbers N] [--keep]
// (--keep leaves the scratch folder with the SQLite files and says where)
// 1. writing a pass to a SQLite history, its start and its end (each a
//    transaction synced to disk): N passes, goal under 5 ms a pass;
// 2. taking a serial number from a SQLite history (the start of a pass
//    that takes one): N numbers, goal under 5 ms;
// 3. `vintrax history` over a SQLite history of --rows passes (100 000),
//    the summary as a table, as CSV and as JSON, each a whole process,
//    goal under 1 s;
// 4. two stations with eight ports each on one PostgreSQL server (a scratch
//    server, as the tests start it), each port a connection of its own,
//    taking --numbers numbers (1000) at once in passes that end at once
//    (every fifth giving its number back, every seventh leaving it void):
//    no number taken twice, no gap but numbers given back and taken again.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "history_time.h"
#include "pass_history.h"
#include "sqlite_database.h"

namespace {

using namespace vintrax::history;
using Clock = std::chrono::steady_clock;

// Turns a duration of the steady clock into fractional milliseconds, so that times well under one
// are not cut to zero.
double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Takes the times by value, so sorting them leaves the caller's vector in the order measured.
// There must be at least one time, since the percentiles and the maximum index into the vector.
void Report(const char* what, std::vector<double> ms, double goal) {
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double value : ms) sum += value;
  // The share picks a rank by truncation, capped at the last element. With five runs, 0.5 gives
  // index 2, the true middle, and 0.95 gives 4.75, cut to index 4, which is also the maximum.
  const auto at = [&ms](double share) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(share * ms.size()))]; };
  std::printf("%-40s n %5zu  median %6.2f ms  p95 %6.2f ms  max %7.2f ms  mean %6.2f ms  (goal: under %.0f ms) %s\n",
              what, ms.size(), at(0.5), at(0.95), ms.back(), sum / ms.size(), goal,
              at(0.5) < goal ? "met" : "MISSED");
}

// Ports count from 1 and devices from 0, so port 3 is COM3 on /dev/ttyUSB2. The hash is just 64
// characters of the right length, as no file is read.
vintrax::PassRecord Start(int port, std::chrono::system_clock::time_point when) {
  vintrax::PassRecord pass;
  pass.port = "COM" + std::to_string(port);
  pass.device = "/dev/ttyUSB" + std::to_string(port - 1);
  pass.file = "firmware.mot";
  pass.fileSha256 = std::string(64, 'a');
  pass.processor = "M16P";
  pass.start = when;
  return pass;
}

// The end of `pass`, begun as `begun`, that leaves the number it took (if
// any) in `state`: a success when it is used, else a failure.
vintrax::PassRecord End(vintrax::PassRecord pass, const BegunPass& begun, std::chrono::system_clock::time_point when,
                        vintrax::SerialState state) {
  pass.end = when;
  pass.programLength = 65536;
  pass.result = state == vintrax::SerialState::Used ? vintrax::PassResult::Success : vintrax::PassResult::Failed;
  // A pass begun without a serial source has no number here, and its serial fields then stay as
  // Start left them.
  if (begun.serial) {
    pass.serial = vintrax::SerialNumber{begun.serial->value.text, begun.serial->value.bytes, begun.serial->index};
    pass.serialState = state;
  }
  return pass;
}

// Gives the caller sole ownership of an open, writable history, or prints the error and ends the
// whole benchmark, so callers need no check of their own.
std::unique_ptr<PassHistory> OpenOrDie(const std::string& target) {
  auto opened = OpenPassHistory(target, HistoryAccess::Write);
  if (!opened.Ok()) {
    std::fprintf(stderr, "%s\n", opened.Error().c_str());
    std::exit(1);
  }
  return std::move(opened.Value());
}

void WritingPasses(const std::string& folder, int passes) {
  const std::string file = folder + "/passes.db";
  auto history = OpenOrDie(file);
  std::vector<double> ms;
  for (int i = 0; i < passes; ++i) {
    // Two clocks: the system clock gives the time stored in the record, the steady clock measures,
    // so a clock adjustment during the run cannot distort a result.
    const auto now = std::chrono::system_clock::now();
    const auto begin = Clock::now();
    const vintrax::PassRecord pass = Start(1 + i % 8, now);
    auto begun = history->BeginPass(pass, "bench");
    // The short circuit matters: the id and the begun pass may be read only once BeginPass has
    // succeeded.
    if (!begun.Ok() ||
        !history->EndPass(begun.Value().id, End(pass, begun.Value(), now, vintrax::SerialState::Used)).Ok()) {
      std::fprintf(stderr, "a write failed\n");
      std::exit(1);
    }
    // The time spans both BeginPass and EndPass, so the goal covers the two transactions together.
    ms.push_back(Ms(Clock::now() - begin));
  }
  Report("SQLite: a pass written (start + end)", ms, 5);
}

void TakingNumbers(const std::string& folder, int numbers) {
  const std::string file = folder + "/numbers.db";
  auto history = OpenOrDie(file);
  const SerialSource counter = SerialCounter{};
  std::vector<double> ms;
  for (int i = 0; i < numbers; ++i) {
    const auto now = std::chrono::system_clock::now();
    const auto begin = Clock::now();
    const vintrax::PassRecord pass = Start(1 + i % 8, now);
    // The counter passed here is the difference from WritingPasses: it makes the start of the pass
    // take a number as well.
    auto begun = history->BeginPass(pass, "bench", &counter);
    // Taken before EndPass, so only the start is timed. The pass is still ended each time, which
    // settles its number as used before the next one is taken.
    ms.push_back(Ms(Clock::now() - begin));
    if (!begun.Ok() ||
        !history->EndPass(begun.Value().id, End(pass, begun.Value(), now, vintrax::SerialState::Used)).Ok()) {
      std::fprintf(stderr, "a write failed\n");
      std::exit(1);
    }
  }
  Report("SQLite: a number taken (start of a pass)", ms, 5);
}

// --rows passes over 50 days, two stations, eight ports, two files; 95 %
// succeed, written in one transaction.
void FillHistory(const std::string& file, int rows) {
  // The returned history is a temporary, closed again at the end of this statement, before the
  // plain connection below opens the same file.
  OpenOrDie(file);  // the schema
  auto database = OpenSqliteDatabase(file, SqliteOpening{});
  if (!database.Ok()) std::exit(1);
  SqlDatabase& sql = *database.Value();
  (void)sql.Run("BEGIN IMMEDIATE");
  const auto first = std::chrono::sys_days{std::chrono::year{2024} / 3 / 1};
  for (int i = 0; i < rows; ++i) {
    // 43200000 ms is half a day, and a hundred of those make the 50 days. For 100000 rows the
    // divisor is 1001, so starts lie about 43 s apart and the last falls on 19 April. The product
    // is formed in long long, because it passes the range of int.
    const auto start = first + std::chrono::milliseconds(static_cast<long long>(i) * 43200000LL / (rows / 100 + 1));
    // Spreads durations over 14000 to 16999 ms in a repeatable way: row 1 gets 14000 + 1919 =
    // 15919 ms.
    const long long duration = 14000 + (i * 7919) % 3000;
    const bool failed = i % 20 == 7;
    const auto end = start + std::chrono::milliseconds(duration);
    // The port comes from i / 2 because the station already uses the parity of i; with i % 8 each
    // station would see only half of the ports. Row 17, for instance, is line-1 on COM1. Every
    // third row carries the other file hash.
    auto ran = sql.Run(
        "INSERT INTO passes (station, port, device, operation, file, file_sha256, processor, pacing, day, started_at, "
        "start_ms, ended_at, end_ms, duration_ms, result, failed_step) VALUES ($1, $2, $3, 'program', 'firmware.mot', "
        "$4, 'M16P', 'prescribed', $5, $6, $7, $8, $9, $10, $11, $12)",
        {std::string(i % 2 ? "line-1" : "line-2"), "COM" + std::to_string(1 + (i / 2) % 8),
         "/dev/ttyUSB" + std::to_string((i / 2) % 8), std::string(64, i % 3 ? 'a' : 'b'), LocalDay(start),
         vintrax::IsoUtc(start), MillisecondsOf(start), vintrax::IsoUtc(end), MillisecondsOf(end), duration,
         std::string(failed ? "failed" : "success"),
         failed ? SqlValue(std::string("Write to flash memory")) : SqlValue(std::monostate{})});
    if (!ran.Ok()) {
      std::fprintf(stderr, "%s\n", ran.Error().c_str());
      std::exit(1);
    }
  }
  (void)sql.Run("COMMIT");
}

struct ProcessTimes {
  double wallMs;
  double cpuMs;  // user and system
};

// Runs a program to its end with its standard output sent to a file, and returns wall and CPU
// time. The first argument is the path to run, as execv does not search PATH.
ProcessTimes TimedProcess(const std::vector<std::string>& arguments, const std::string& output) {
  std::vector<char*> argv;
  // The pointers refer to the strings in `arguments`, which outlive the call. execv wants
  // non-const pointers and a null at the end.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);  // or the child's freopen writes out what this process holds
  const auto begin = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    // _exit rather than exit, so the child does not run the parent's exit handlers or flush its
    // copied buffers.
    if (!freopen(output.c_str(), "w", stdout)) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child; RUSAGE_CHILDREN would add up all earlier runs.
  wait4(child, &status, 0, &usage);
  const double wall = Ms(Clock::now() - begin);
  // A child killed by a signal counts as failed too, so a crash never enters the figures as a fast
  // run.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "vintrax history failed\n");
    std::exit(1);
  }
  const auto ms = [](const timeval& time) { return time.tv_sec * 1000.0 + time.tv_usec / 1000.0; };
  return {wall, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

void HistoryCommand(const std::string& folder, int rows) {
  const std::string file = folder + "/large.db";
  const auto begin = Clock::now();
  FillHistory(file, rows);
  std::printf("(%d rows written in %.1f s)\n", rows, Ms(Clock::now() - begin) / 1000);
  for (const auto& [what, option] : std::vector<std::pair<const char*, const char*>>{
           {"vintrax history: summary table", ""}, {"vintrax history --csv", "--csv"},
           {"vintrax history --json", "--json"}, {"vintrax history --since (last week)", "--since"}}) {
    std::vector<std::string> arguments = {VINTRAX_PROGRAM, "history", file};
    if (std::string(option) == "--since") {
      // This date belongs to the dates FillHistory writes: with 100000 rows they end on 19 April
      // 2024, so it selects about the last week. Change both together.
      arguments.insert(arguments.end(), {"--since", "2024-04-13"});
    } else if (*option) {
      arguments.push_back(option);
    }
    std::vector<double> wall, cpu;
    for (int run = 0; run < 5; ++run) {
      // Each run truncates the output file, so the line count below is that of the fifth run only.
      const ProcessTimes times = TimedProcess(arguments, folder + "/out.txt");
      wall.push_back(times.wallMs);
      cpu.push_back(times.cpuMs);
    }
    std::uintmax_t lines = 0;
    std::ifstream in(folder + "/out.txt");
    for (std::string line; std::getline(in, line);) ++lines;
    std::printf("  %ju output lines; the process's CPU time (user and system):\n", lines);
    Report("    CPU", cpu, 1000);
    Report(what, wall, 1000);
  }
}

// Sixteen connections on one server take `numbers` numbers between them.
void StationsOnPostgres(const std::string& folder, int numbers) {
  const std::string state = folder + "/postgres.state";
  const std::string start = std::string("bash ") + SCRATCH_POSTGRES + " start " + state + " >/dev/null";
  if (std::system(start.c_str()) != 0) {
    std::fprintf(stderr, "could not start a scratch PostgreSQL server\n");
    std::exit(1);
  }
  std::string socket;
  // The start script leaves the socket directory as the first word of the state file; it goes into
  // the target as the host.
  std::ifstream(state) >> socket;
  const std::string target = "postgresql:///vintrax_tests?host=" + socket + "&user=vintrax";
  // Opened once before the threads start, so the sixteen connections do not all meet a new
  // database at the same moment.
  OpenOrDie(target);

  constexpr int kConnections = 16;
  std::atomic<int> left{numbers};
  std::atomic<int> failures{0};
  // Holds every thread until all have connected, which keeps connection set-up out of the measured
  // time.
  std::latch ready(kConnections);
  std::vector<std::thread> ports;
  Clock::time_point began;
  for (int connection = 0; connection < kConnections; ++connection) {
    // `connection` is captured by value because the loop goes on changing it; the rest is shared
    // by reference and lives until the joins below.
    ports.emplace_back([&, connection] {
      auto history = OpenOrDie(target);
      const SerialSource counter = SerialCounter{};
      const std::string station = connection < 8 ? "station-1" : "station-2";
      ready.arrive_and_wait();
      // One thread alone writes `began`, and it is read only after the joins, so it needs no lock.
      if (connection == 0) began = Clock::now();
      // fetch_sub returns the value before the subtraction, so exactly `numbers` turns are handed
      // out, however the threads interleave. Each thread's last, refused try takes the counter
      // below zero, to -16 in the end.
      for (int i = 0; left.fetch_sub(1) > 0; ++i) {
        const auto now = std::chrono::system_clock::now();
        const vintrax::PassRecord pass = Start(1 + connection % 8, now);
        auto begun = history->BeginPass(pass, station, &counter);
        using vintrax::SerialState;
        // `i` counts the passes of this connection. Of its first ten, 4 and 9 give their number
        // back and 3 leaves it void; where both rules match, as at 24, giving back wins.
        const SerialState state = i % 5 == 4 ? SerialState::Returned : i % 7 == 3 ? SerialState::Void : SerialState::Used;
        if (!begun.Ok() || !history->EndPass(begun.Value().id, End(pass, begun.Value(), now, state)).Ok()) ++failures;
      }
    });
  }
  for (auto& port : ports) port.join();
  const double seconds = Ms(Clock::now() - began) / 1000;

  auto history = OpenOrDie(target);
  auto rows = history->Passes(HistoryFilter{});
  // Maps each number to the passes that held it. The pointers refer into `rows`, which must stay
  // unchanged while they are used.
  std::map<long long, std::vector<const PassRow*>> takers;
  if (rows.Ok()) {
    std::vector<const PassRow*> byId;
    for (const PassRow& row : rows.Value()) byId.push_back(&row);
    // Ordering by id puts the holders of each number in sequence, which the check on neighbours
    // below relies on.
    std::sort(byId.begin(), byId.end(), [](const PassRow* a, const PassRow* b) { return a->id < b->id; });
    // A pass without a number is filed under 0, which the gap count then leaves out.
    for (const PassRow* row : byId) takers[row->serialIndex.value_or(0)].push_back(row);
  }
  int twice = 0, retaken = 0;
  for (const auto& [number, holders] : takers) {
    for (std::size_t i = 0; i + 1 < holders.size(); ++i) {
      // Each holder but the last must have given the number back. Passes 12 (returned) and 30
      // (used) on one number are a proper retake; had 12 used it, it would count as taken twice.
      if (holders[i]->serialState != "returned") ++twice;
      ++retaken;
    }
  }
  const long long highest = takers.empty() ? 0 : takers.rbegin()->first;
  // Numbers start at 1, so without gaps the highest equals the count of distinct ones. Keys 0, 1,
  // 2 and 4 give 4 - 4 + 1 = 1 missing. A number given back and never retaken still has its key
  // and is no gap.
  const long long gaps = highest - static_cast<long long>(takers.size()) + (takers.count(0) ? 1 : 0);
  // The time per pass is multiplied by the sixteen connections working side by side: 1000 numbers
  // in 2 s are 500 a second, but 32 ms for each pass. The verdict also wants one stored row per
  // number asked for.
  std::printf("PostgreSQL: 2 stations x 8 ports took %d numbers in %.2f s (%.0f a second, %.2f ms a pass): "
              "%d write failures, %d numbers taken twice, %lld missing between 1 and %lld, %d given back and "
              "taken again -> %s\n",
              numbers, seconds, numbers / seconds, seconds * 1000 / numbers * kConnections, failures.load(), twice,
              gaps, highest, retaken,
              failures == 0 && twice == 0 && gaps == 0 && rows.Ok() &&
                      rows.Value().size() == static_cast<std::size_t>(numbers)
                  ? "met"
                  : "MISSED");
  // The stop script needs the state file, so this must run before main removes the folder.
  const std::string stop = std::string("bash ") + SCRATCH_POSTGRES + " stop " + state;
  (void)std::system(stop.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int passes = 500, rows = 100000, numbers = 1000;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--keep") {
      keep = true;
      continue;
    }
    // Every option but --keep consumes the next argument; a missing or non-numeric value becomes
    // 0.
    const int value = i + 1 < argc ? std::atoi(argv[++i]) : 0;
    if (option == "--passes") passes = value;
    if (option == "--rows") rows = value;
    if (option == "--numbers") numbers = value;
  }
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/vintrax-history-bench.XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string folder = pattern;
  WritingPasses(folder, passes);
  // --passes sets the count for both SQLite write benchmarks; --numbers applies to PostgreSQL
  // alone.
  TakingNumbers(folder, passes);
  HistoryCommand(folder, rows);
  StationsOnPostgres(folder, numbers);
  if (keep) {
    std::printf("the files are in %s\n", folder.c_str());
  } else {
    std::filesystem::remove_all(folder);
  }
  return 0;
}
