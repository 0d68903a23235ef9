// A serial device that passes every call on to the device in force and
// writes what it did into the line's trace: bytes written (host->dev) and
// bytes a read returned (dev->host), opens, closes, speed changes and
// purges, each with the export it belongs to. It hands back exactly what
// the device in force returned: a trace never changes a pass.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"
#include "trace_file.h"

namespace quillon {

class TracingSerialDevice final : public SerialDevice {
 public:
  // `clock` stamps the events, in ms since `originMs`.
  TracingSerialDevice(SerialDevice& inner, Platform& clock, TraceFile& file, std::uint32_t originMs)
      : inner_(inner), clock_(clock), file_(file), originMs_(originMs) {}

  SerialDevice& Inner() const { return inner_; }

  PortHandle Open(int portNumber, const std::string& devicePath, int baud, PortSettings settings) override;
  void Close(PortHandle port, bool discard) override;
  bool Purge(PortHandle port) override;
  bool Write(PortHandle port, const std::uint8_t* data, std::size_t n) override;
  std::size_t Read(PortHandle port, std::uint8_t* buffer, std::size_t n) override;
  std::size_t Pending(PortHandle port, std::size_t cap) override { return inner_.Pending(port, cap); }
  bool SetBaud(PortHandle port, int baud) override;
  bool OpensDevicePaths() const override { return inner_.OpensDevicePaths(); }

 private:
  std::uint32_t Stamp() const { return clock_.NowMs() - originMs_; }
  // The export under way, and `remark` after it.
  static std::string Note(const std::string& remark = {});

  SerialDevice& inner_;
  Platform& clock_;
  TraceFile& file_;
  std::uint32_t originMs_;
  int baud_ = 0;  // the line's speed as the host last set it
};

// How a port's settings read in the trace.
std::string DescribeSettings(PortSettings settings);

}  // namespace quillon
