// A readable record of the line: every byte in both directions with its time
// and what the device made of it.
//
//     12.345 ms  host->dev   19200  F5 DF FF 0F 07 ** ** ** ** ** ** **   ID check addr=0FFFDF: accepted
//     12.401 ms  dev->host  115200  80 0C                                 status
//     45.000 ms  device                                                   speed now 115200 baud
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace devsim {

// What the device reports as it works.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  // A byte from the host as the device took it in (`seen`), with the byte the
  // host sent; they differ when the speeds differ. `deviceBaud` 0: the device
  // was listening for any of its synchronisation rates.
  virtual void HostByte(std::uint64_t us, std::uint8_t sent, std::uint8_t seen, int hostBaud, int deviceBaud) = 0;
  // The host bytes since the last call form one command (or were dropped).
  // Bytes from `hiddenFrom` on are secret (an ID code) and never shown.
  virtual void HostCommand(std::uint64_t us, const std::string& what, std::size_t hiddenFrom = kNothingHidden) = 0;
  static constexpr std::size_t kNothingHidden = static_cast<std::size_t>(-1);
  // Bytes the device puts on the line.
  virtual void DeviceBytes(std::uint64_t us, const std::vector<std::uint8_t>& bytes, int baud,
                           const std::string& what) = 0;
  // Anything else: mode and speed changes, faults at work.
  virtual void Note(std::uint64_t us, const std::string& what) = 0;
};

// Writes the trace as text, one line per command, answer or note; long byte
// runs go on over further lines of 16 bytes.
class TraceWriter final : public TraceSink {
 public:
  explicit TraceWriter(std::ostream& out) : out_(out) {}
  ~TraceWriter() override;
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  void HostByte(std::uint64_t us, std::uint8_t sent, std::uint8_t seen, int hostBaud, int deviceBaud) override;
  void HostCommand(std::uint64_t us, const std::string& what, std::size_t hiddenFrom = kNothingHidden) override;
  void DeviceBytes(std::uint64_t us, const std::vector<std::uint8_t>& bytes, int baud,
                   const std::string& what) override;
  void Note(std::uint64_t us, const std::string& what) override;

 private:
  void Line(std::uint64_t us, const char* direction, int baud, const std::vector<std::uint8_t>& bytes,
            const std::string& what, std::size_t hiddenFrom = kNothingHidden);

  std::ostream& out_;
  // Host bytes of the command under way.
  std::vector<std::uint8_t> pending_;
  std::uint64_t pendingSinceUs_ = 0;
  int pendingHostBaud_ = 0;
  int pendingDeviceBaud_ = 0;
  bool pendingGarbled_ = false;
};

}  // namespace devsim
