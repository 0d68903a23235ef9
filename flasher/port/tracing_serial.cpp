#include "tracing_serial.h"

#include "trace_scope.h"

namespace quillon {

std::string DescribeSettings(PortSettings settings) {
  return settings == PortSettings::Boot
             ? "boot settings: 8N1, writes time out after " + std::to_string(kBootWriteTimeoutMs) + " ms"
             : "application settings: 8N1, writes without time-out";
}

std::string TracingSerialDevice::Note(const std::string& remark) {
  std::string note = CurrentTraceCall();
  // Under KVBOOT_Program the remark "write failed" gives "KVBOOT_Program: write failed"; outside a
  // call the remark stands alone.
  if (!remark.empty()) note += note.empty() ? remark : ": " + remark;
  return note;
}

PortHandle TracingSerialDevice::Open(int portNumber, const std::string& devicePath, int baud,
                                     PortSettings settings) {
  const std::uint32_t at = Stamp();
  const PortHandle port = inner_.Open(portNumber, devicePath, baud, settings);
  try {
    std::string what = "open port " + std::to_string(portNumber);
    if (inner_.OpensDevicePaths() && !devicePath.empty()) what += " (" + devicePath + ")";
    what += port == kNoPort ? " failed" : ", " + DescribeSettings(settings);
    file_.Event(at, baud, what, Note());
  } catch (...) {
  }
  if (port != kNoPort) baud_ = baud;
  return port;
}

void TracingSerialDevice::Close(PortHandle port, bool discard) {
  const std::uint32_t at = Stamp();
  inner_.Close(port, discard);
  try {
    file_.Event(at, baud_, discard ? "close, queues dropped" : "close, bytes still going out sent first", Note());
  } catch (...) {
  }
}

bool TracingSerialDevice::Purge(PortHandle port) {
  const std::uint32_t at = Stamp();
  const bool purged = inner_.Purge(port);
  try {
    file_.Event(at, baud_, purged ? "purge" : "purge failed", Note());
  } catch (...) {
  }
  return purged;
}

bool TracingSerialDevice::Write(PortHandle port, const std::uint8_t* data, std::size_t n) {
  // Taken before the write, whatever its outcome, so a failed write uses the secret up too.
  const SecretBytes secret = TakeTraceSecret();
  const std::uint32_t at = Stamp();
  const bool written = inner_.Write(port, data, n);
  try {
    file_.Bytes(at, "host->dev", baud_, data, n, secret, Note(written ? "" : "write failed"));
  } catch (...) {
  }
  return written;
}

std::size_t TracingSerialDevice::Read(PortHandle port, std::uint8_t* buffer, std::size_t n) {
  const std::uint32_t at = Stamp();
  const std::size_t got = inner_.Read(port, buffer, n);
  try {
    // Received bytes carry the time the read ended: begun at 100 and ended at 150 with 3 of 8
    // bytes, it is logged at 150 as short after 50 ms.
    const std::uint32_t done = Stamp();
    std::string remark;
    if (got < n) {
      remark = "short read, " + std::to_string(got) + " of " + std::to_string(n) + " bytes after " +
               std::to_string(done - at) + " ms";
    }
    file_.Bytes(done, "dev->host", baud_, buffer, got, {}, Note(remark));
  } catch (...) {
  }
  return got;
}

bool TracingSerialDevice::SetBaud(PortHandle port, int baud) {
  const std::uint32_t at = Stamp();
  const bool set = inner_.SetBaud(port, baud);
  try {
    if (set) {
      // Stored before the event, so an accepted change is logged at the new speed, a refused one
      // at the old.
      baud_ = baud;
      file_.Event(at, baud_, "speed " + std::to_string(baud), Note());
    } else {
      file_.Event(at, baud_, "speed " + std::to_string(baud) + " refused", Note());
    }
  } catch (...) {
  }
  return set;
}

}  // namespace quillon
