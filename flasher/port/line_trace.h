// The trace of the serial line, for a device that misbehaves. When the
// setting QUILLON_TRACE names a file, every port the library opens is
// traced into it (tracing_serial.h, trace_file.h): the first port a process
// opens starts the file afresh, later ones add to it, so one pass gives one
// trace. A file that cannot be opened or written is no trace, and changes
// nothing else. Without the setting the port is used directly: nothing is
// traced, and nothing is slower.
#pragma once

#include "platform.h"

namespace quillon {

inline constexpr char kTraceVariable[] = "QUILLON_TRACE";

// Readies the trace of the port about to be opened, when the setting asks
// for one; ends the trace of any port before.
void StartLineTrace() noexcept;
// Ends the trace of the port that was closed (or failed to open).
void EndLineTrace() noexcept;
// The serial device the library's primitives use: the device in force, or
// while a port is traced, the tracer around it.
SerialDevice& LineDevice();

}  // namespace quillon
