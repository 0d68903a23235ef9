// vintrax's exit codes and the signals that end a pass: the one table of
// them. The --help footer (exit_status_text.h) and the manual page's EXIT
// STATUS and SIGNALS sections (exit_status_man.cpp, run by the build for
// help2man) are made from it; nothing else writes them out.
//
// Texts may mark a literal name (an option, a command, a message) with
// backquotes: `--json`. The help shows it as it is, the manual page in bold.
#pragma once

#include <span>
#include <string_view>

namespace vintrax::console {

inline constexpr int kExitSuccess = 0;     // the command did what it says
inline constexpr int kExitFailed = 1;      // the device or the file did not, or the pass was interrupted
inline constexpr int kExitUsage = 2;       // the command line is wrong; nothing has been done
inline constexpr int kExitInternal = 3;    // an unexpected internal error
inline constexpr int kExitRecordLost = 4;  // a record of a pass (--json, --history) could not be written
inline constexpr int kExitSignalBase = 128;  // + the signal that came second: the pass was abandoned

struct ExitCode {
  int code;                  // kExitSignalBase: 128 + the number of one of StopSignals()
  std::string_view name;     // one word for it
  std::string_view summary;  // what it says, in a few words ("done")
  std::string_view detail;   // when exactly; may be empty
};

// A signal that asks vintrax to stop (the first time) or to abandon (the
// second time). The numbers are those of Linux, the same on every POSIX
// system for these four.
struct StopSignal {
  std::string_view name;  // "SIGINT"
  int number;
  std::string_view also;  // what sends it ("Ctrl-C"); may be empty
};

// What the first, second and third of those signals do.
struct StopRequest {
  std::string_view which;    // "first", "second", "third"
  std::string_view summary;  // for the help
  std::string_view detail;   // the rest, for the manual page; may be empty
};

// More about signals: a signal of its own (SIGPIPE) or a case (several
// ports, Windows), with what happens.
struct SignalNote {
  std::string_view topic;
  std::string_view text;
};

std::span<const ExitCode> ExitCodes();
std::span<const StopSignal> StopSignals();
std::span<const StopRequest> StopRequests();
// Said of every ending before the signals' entries.
std::string_view SignalPreamble();
std::span<const SignalNote> SignalNotes();

}  // namespace vintrax::console
