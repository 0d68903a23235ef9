// One pass on several ports at once. The library keeps one device per
// process, so every port gets a child process (port_children.h); this loop
// takes what the children write, shows it (ports_display.h), asks the
// children to end when the user interrupts, and gives back one record per
// port. A child's failure, death or silence stays with its own port. The
// summary table that follows is pass_summary.h's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pass_record.h"
#include "port_children.h"
#include "port_targets.h"
#include "ports_display.h"

namespace vintrax::console {

// One line of a child's standard output (without its '\n'): the tracker
// takes it, and the display shows it in its place, a note among the logs.
void ShowChildOutput(PortsDisplay& display, ChildTracker& tracker, std::size_t port, const std::string& line);

// Runs the pass on every port at once: `childArguments` are the child's
// arguments but for --port and --child-events (the command, the file, the
// options), `base` the record fields every port shares. Returns one record
// per port, in the order of `ports`. The user's interrupt asks every
// unfinished child as often as this process was asked: once to stop, twice
// to abandon; a child that outlasts its grace is asked again, and at last
// killed.
std::vector<PassRecord> RunOnPorts(const std::vector<PortTarget>& ports, const std::vector<std::string>& childArguments,
                                   const PassRecord& base, DisplayStreams streams,
                                   const ChildStarter& start = StartChildProcess);

}  // namespace vintrax::console
