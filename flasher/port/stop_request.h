// How a program asks the library to stop a long operation (a pass that the
// user interrupted) without a further export: through a setting, read at
// each check, that names something the program can signal from anywhere,
// a signal handler included.
//
//   POSIX:   QUILLON_STOP_FD=<n>     the read end of a pipe. A byte written
//                                    into the pipe asks for the stop; the
//                                    write end closed (close() is safe in a
//                                    signal handler) asks to abandon what is
//                                    under way at once, the stop included.
//   Windows: QUILLON_STOP_EVENT=<name>  a named event; SetEvent asks for the
//                                    stop. (A program that wants more ends:
//                                    Windows closes its port with it.)
//
// A stop ends a long operation at its next safe point; the synchronisation
// of a boot connection is let finish and the reset still goes out. An
// abandon ends every wait at once: the port takes no more traffic, the
// reset is given up, and the close puts the port back as it was found.
//
// A setting that is missing, malformed or names something else (a
// descriptor that is no pipe) never stops anything.
#pragma once

namespace quillon {

inline constexpr char kStopFdVariable[] = "QUILLON_STOP_FD";
inline constexpr char kStopEventVariable[] = "QUILLON_STOP_EVENT";

// The platform in force says whether a stop has been asked for.
bool StopRequested();
// The platform in force says whether the program asked to abandon what is
// under way.
bool AbandonRequested();

#ifndef _WIN32
// The read end of the pipe that QUILLON_STOP_FD names, or -1 when it names
// none. Waits that block on the line watch it, so that an abandon ends them.
int StopPipe();
#endif

}  // namespace quillon
