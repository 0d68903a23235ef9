#include "line_trace.h"

#include "trace_file.h"
#include "tracing_serial.h"

namespace quillon {

void LineTrace::Start(const std::string& path) noexcept {
  End();
  if (path.empty()) return;
  try {
    Platform& platform = CurrentPlatform();
    const bool fresh = path != startedPath_;
    std::unique_ptr<TraceFile> file = TraceFile::Open(path, fresh);
    if (file == nullptr) return;
    if (fresh) {
      startedPath_ = path;
      originMs_ = platform.NowMs();
    }
    device_ = std::make_unique<TracingSerialDevice>(platform.Serial(), platform, *file, originMs_);
    file_ = std::move(file);
  } catch (...) {
    End();
  }
}

LineTrace::LineTrace() noexcept = default;
LineTrace::LineTrace(const LineTrace&) noexcept {}
LineTrace::~LineTrace() = default;

void LineTrace::End() noexcept {
  device_.reset();
  file_.reset();
}

SerialDevice& LineTrace::Device() const {
  SerialDevice& inForce = CurrentPlatform().Serial();
  // A tracer around a device no longer in force (a test put another
  // platform in place) is passed by.
  if (device_ != nullptr && &device_->Inner() == &inForce) return *device_;
  return inForce;
}

}  // namespace quillon
