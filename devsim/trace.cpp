/*
 * Lays the device's reports out as aligned text. Host bytes gather in pending_ until HostCommand
 * names them, so a command prints as one entry stamped with its first byte's time, while device
 * bytes and notes go straight to Line. The stream must outlive the writer, whose destructor still
 * prints leftover host bytes and flushes.
 */
#include "trace.h"

#include <fmt/format.h>

#include <algorithm>

namespace devsim {

namespace {
constexpr std::size_t kBytesPerLine = 16;
}  // namespace

TraceWriter::~TraceWriter() {
  if (!pending_.empty()) HostCommand(pendingSinceUs_, "(command not finished)");
  out_.flush();
}

void TraceWriter::Line(std::uint64_t us, const char* direction, int baud, const std::vector<std::uint8_t>& bytes,
                       const std::string& what, std::size_t hiddenFrom) {
  const auto byteText = [&](std::size_t i) {
    // Both forms are three characters wide, so masking keeps the columns aligned.
    return i >= hiddenFrom ? std::string("** ") : fmt::format("{:02X} ", bytes[i]);
  };
  std::string line = fmt::format("{:7}.{:03} ms  {:<9}  {:>6}  ", us / 1000, us % 1000, direction,
                                 baud > 0 ? fmt::format("{}", baud) : std::string());
  if (bytes.empty()) {
    out_ << line << what << '\n';
    out_.flush();
    return;
  }
  const std::size_t indent = line.size();
  std::string first;
  for (std::size_t i = 0; i < std::min(bytes.size(), kBytesPerLine); ++i) first += byteText(i);
  // Padding to 48 characters puts the text in the same column for short runs. With 20 bytes, 16
  // and the text go here and 4 on an indented second row.
  line += fmt::format("{:<{}} {}\n", first, kBytesPerLine * 3, what);
  for (std::size_t row = kBytesPerLine; row < bytes.size(); row += kBytesPerLine) {
    line.append(indent, ' ');
    for (std::size_t i = row; i < std::min(bytes.size(), row + kBytesPerLine); ++i) line += byteText(i);
    // Overwrites the last byte's trailing space.
    line.back() = '\n';
  }
  out_ << line;
  out_.flush();
}

void TraceWriter::HostByte(std::uint64_t us, std::uint8_t sent, std::uint8_t seen, int hostBaud, int deviceBaud) {
  if (pending_.empty()) {
    pendingSinceUs_ = us;
    pendingHostBaud_ = hostBaud;
    pendingDeviceBaud_ = deviceBaud;
    pendingGarbled_ = false;
  }
  pending_.push_back(seen);
  // One mismatch marks the whole command, and the device speed of the latest mismatch is the one
  // reported.
  if (sent != seen || hostBaud != deviceBaud) {
    pendingGarbled_ = true;
    pendingDeviceBaud_ = deviceBaud;
  }
}

void TraceWriter::HostCommand(std::uint64_t us, const std::string& what, std::size_t hiddenFrom) {
  (void)us;
  std::string text = what;
  if (pendingGarbled_) {
    text += pendingDeviceBaud_ > 0
                ? fmt::format("  [garbled: host at {} baud, device at {}]", pendingHostBaud_, pendingDeviceBaud_)
                : fmt::format("  [garbled: host at {} baud, device listening at its synchronisation rates]",
                              pendingHostBaud_);
  }
  Line(pendingSinceUs_, "host->dev", pendingHostBaud_, pending_, text, hiddenFrom);
  // Emptying pending_ makes the next HostByte record a new start time and speeds.
  pending_.clear();
  pendingGarbled_ = false;
}

void TraceWriter::DeviceBytes(std::uint64_t us, const std::vector<std::uint8_t>& bytes, int baud,
                              const std::string& what) {
  Line(us, "dev->host", baud, bytes, what);
}

void TraceWriter::Note(std::uint64_t us, const std::string& what) { Line(us, "device", 0, {}, what); }

}  // namespace devsim
