#include "exit_codes.h"

#include <array>

namespace vintrax::console {

namespace {

constexpr std::array kExitCodes{
    ExitCode{kExitSuccess, "success", "done",
             "with several ports, only when every port ended in the success box; a station, only when every "
             "pass it ran ended in the success box; `vintrax history`: the history was shown"},
    ExitCode{kExitFailed, "failed", "the device or the file failed, or the pass was interrupted",
             "the pass ended in its error box, the flash differs from the file, a block holds data after its "
             "erase, the flash is not blank, the parameter block could not be moved, the loader refuses the "
             "file, the file is not the one `--expect-sha256` names, the file holds the serial number's place "
             "or no serial number is left; with several ports, at least one port did not end in the success "
             "box, and the summary names it; a station: a board failed or a pass was stopped, or the file "
             "changed while it ran; `vintrax history`: the history cannot be opened or read (no such file, a "
             "file that is no database, a server that does not answer, no pass history in it, a newer schema)"},
    ExitCode{kExitUsage, "usage", "the command line is wrong, and nothing has been done",
             "an unknown option or value, a missing file, a port that is no serial device or is the terminal "
             "vintrax runs in, a port given twice or one device under two names, a `--json` FILE that cannot "
             "be written or is an input, a provisional `--json` record that cannot be written, a parameter "
             "block file that is no regular file of 1024 bytes, a `param read` FILE that is no regular file or "
             "is the port, serial-number options that do not go together or a value that does not fit its "
             "format, `erase` without `--all` or `--block` or with an address outside the flash; `--history` "
             "or `VINTRAX_HISTORY` on the Windows builds, which have no pass history; `vintrax history`: no "
             "history named, a `--since` or `--sha256` that cannot be read"},
    ExitCode{kExitInternal, "internal", "an internal error", ""},
    ExitCode{kExitRecordLost, "record-lost", "the record of a pass could not be written",
             "the one `--json` asked for, or its start or end in the pass history (`--history`); or the history "
             "could not be opened. Standard error says why. A history that cannot be opened, or cannot take a "
             "pass's start, stops the command before that device is touched, a station before its next board. "
             "This comes before 0 and 1: a script that sees 4 knows that no record tells how a pass went"},
    ExitCode{kExitSignalBase, "abandoned", "a second interrupt abandoned the pass",
             "the port was still given back, and standard error says whether the device was reset"},
};

constexpr std::array kStopSignals{
    StopSignal{"SIGINT", 2, "Ctrl-C"},
    StopSignal{"SIGTERM", 15, ""},
    StopSignal{"SIGHUP", 1, "the terminal closed, an ssh session dropped"},
    StopSignal{"SIGQUIT", 3, "Ctrl-\\"},
};

constexpr std::array kStopRequests{
    StopRequest{"first",
                "stops the pass at a safe point: the page or block under way is finished, the device is reset, "
                "the port given back and the pass recorded as interrupted (exit 1)",
                "During `program` or `verify` vintrax asks the library to stop: it finishes the page or block "
                "under way (a page is always written and read back whole) and stops before the next one, within "
                "about a second. A synchronisation under way runs to its end (it is bounded, a few tenths of a "
                "second): the device was told to enter its boot loader, and only a boot connection can reset "
                "it. Before the boot-entry command nothing new is started: the device keeps running its "
                "application. The pass then ends as a failed one does: the device gets its reset, the port is "
                "closed, `vintrax: interrupted` is said, the record says \"interrupted\" with the step the stop "
                "ended, and the exit status is 1. A pass that had already succeeded stays a success. `read`, "
                "`erase` and `blank-check` stop between two pages or blocks in the same way; `param read` and "
                "`param write` start no exchange after it and let one under way end; a station stops each pass "
                "under way in the same way, and its waiting ports stop looking"},
    StopRequest{"second",
                "abandons the pass at once without the device's reset, still gives the port back and says so "
                "(exit 128 + the signal)",
                "Every wait of the library ends and nothing more goes over the line; the port is closed and "
                "given back as it was found. vintrax says whether the device was reset (`vintrax: interrupted "
                "again: the pass was abandoned at once; the device was not reset and may still run its boot "
                "loader; the port was closed and given back as it was found`), and the record is replaced as "
                "for one interrupt, its remark saying that the pass was abandoned"},
    StopRequest{"third", "ends vintrax at once", ""},
};

constexpr std::string_view kSignalPreamble =
    "From the moment the device has been told to enter its boot loader, every way a pass ends leaves the port "
    "closed (its exclusive use ended and its settings put back) and, unless a second signal abandoned the "
    "pass, the device reset (when the line still reaches it)";

constexpr std::array kSignalNotes{
    SignalNote{"`SIGPIPE`",
               "ignored: output that cannot be written (`vintrax program ... | head`) never stops a pass; the "
               "pass goes on to its end and its record"},
    SignalNote{"With several ports",
               "the signals reach vintrax alone (each child runs in a process group of its own); vintrax asks "
               "each unfinished child as often as it was asked itself, once to stop, twice to abandon, and "
               "reports each unfinished port as interrupted. A child that has not ended 10 s after the first "
               "request is asked a second time, and killed only when even that has not ended it within 5 s. A "
               "child whose parent dies (vintrax killed) ends its pass as on one interrupt: Linux tells it by a "
               "signal of its own, however often, and it counts once"},
    SignalNote{"On Windows",
               "the second Ctrl-C ends vintrax at once, which closes its port; Ctrl-Break and closing the "
               "console window count as Ctrl-C (the close waits up to 4.5 s for the pass to end)"},
};

}  // namespace

std::span<const ExitCode> ExitCodes() { return kExitCodes; }
std::span<const StopSignal> StopSignals() { return kStopSignals; }
std::span<const StopRequest> StopRequests() { return kStopRequests; }
std::string_view SignalPreamble() { return kSignalPreamble; }
std::span<const SignalNote> SignalNotes() { return kSignalNotes; }

}  // namespace vintrax::console
