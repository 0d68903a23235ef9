// The trace of the serial line, for a device that misbehaves. When the slot
// that opens a port names a trace file (serial_port.h), its port is traced
// into it (tracing_serial.h, trace_file.h): the first port a slot traces
// into a file starts the file afresh, later ones add to it, so one pass
// gives one trace. A file that cannot be opened or written is no trace, and
// changes nothing else. Without a file the port is used directly: nothing
// is traced, and nothing is slower.
//
// The trace belongs to its slot, which a session owns: two sessions trace
// their own lines, each into its own file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform.h"

namespace quillon {

class TraceFile;
class TracingSerialDevice;

// The setting that names the trace file of a slot that no session set up
// (the console's own boot connection): read at each open.
inline constexpr char kTraceVariable[] = "QUILLON_TRACE";

// A slot's trace is its own: a copy of a slot (a record put back to its
// load-time values, a test's snapshot) takes neither the file nor what the
// trace started, and an assignment leaves the trace of the slot assigned to
// as it was.
class LineTrace {
 public:
  // Out of line, where TraceFile and TracingSerialDevice are whole.
  LineTrace() noexcept;
  LineTrace(const LineTrace&) noexcept;
  LineTrace& operator=(const LineTrace&) noexcept { return *this; }
  ~LineTrace();

  // Readies the trace of the port about to be opened into `path` (empty: no
  // trace); ends the trace of any port before.
  void Start(const std::string& path) noexcept;
  // Ends the trace of the port that was closed (or failed to open).
  void End() noexcept;
  // The serial device the slot's primitives use: the device in force, or
  // while a port is traced, the tracer around it.
  SerialDevice& Device() const;

 private:
  std::string startedPath_;  // the file this trace started: later ports add to it
  std::uint32_t originMs_ = 0;
  // While a port is traced.
  std::unique_ptr<TraceFile> file_;
  std::unique_ptr<TracingSerialDevice> device_;
};

}  // namespace quillon
