#include "line_trace.h"

#include <memory>
#include <optional>
#include <string>

#include "environment.h"
#include "trace_file.h"
#include "tracing_serial.h"

namespace quillon {

namespace {

struct TraceInForce {
  std::string startedPath;  // the file this process started: later ports add to it
  std::uint32_t originMs = 0;
  // While a port is traced.
  std::unique_ptr<TraceFile> file;
  std::unique_ptr<TracingSerialDevice> device;
};

TraceInForce& Trace() {
  static TraceInForce trace;
  return trace;
}

}  // namespace

void StartLineTrace() noexcept {
  EndLineTrace();
  TraceInForce& trace = Trace();
  try {
    const std::optional<std::string> path = EnvironmentSetting(kTraceVariable);
    if (!path || path->empty()) return;
    Platform& platform = CurrentPlatform();
    const bool fresh = *path != trace.startedPath;
    std::unique_ptr<TraceFile> file = TraceFile::Open(*path, fresh);
    if (file == nullptr) return;
    if (fresh) {
      trace.startedPath = *path;
      trace.originMs = platform.NowMs();
    }
    trace.device = std::make_unique<TracingSerialDevice>(platform.Serial(), platform, *file, trace.originMs);
    trace.file = std::move(file);
  } catch (...) {
    EndLineTrace();
  }
}

void EndLineTrace() noexcept {
  TraceInForce& trace = Trace();
  trace.device.reset();
  trace.file.reset();
}

SerialDevice& LineDevice() {
  SerialDevice& inForce = CurrentPlatform().Serial();
  const TraceInForce& trace = Trace();
  // A tracer around a device no longer in force (a test put another
  // platform in place) is passed by.
  if (trace.device != nullptr && &trace.device->Inner() == &inForce) return *trace.device;
  return inForce;
}

}  // namespace quillon
