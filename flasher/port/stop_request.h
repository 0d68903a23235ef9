// How a program asks the library to stop a long operation (a pass that the
// user interrupted) without a further export: through a setting, read at
// each check, that names something the program can signal from anywhere,
// a signal handler included.
//
//   POSIX:   QUILLON_STOP_FD=<n>     the read end of a pipe; the program
//                                    writes a byte (or closes the write end)
//                                    to ask for the stop.
//   Windows: QUILLON_STOP_EVENT=<name>  a named event; SetEvent asks.
//
// A setting that is missing, malformed or names something else (a
// descriptor that is no pipe) never stops anything.
#pragma once

namespace quillon {

inline constexpr char kStopFdVariable[] = "QUILLON_STOP_FD";
inline constexpr char kStopEventVariable[] = "QUILLON_STOP_EVENT";

// The platform in force says whether a stop has been asked for.
bool StopRequested();

}  // namespace quillon
