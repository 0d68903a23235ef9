// The serial primitives on a port slot: the one port its owner (a session)
// holds at a time. Once the slot holds no handle every primitive fails
// without reaching the platform. The slot knows nothing of what runs over
// the port; whoever holds it ends its own bookkeeping when it closes the
// port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "line_trace.h"
#include "platform.h"
#include "port_names.h"

namespace quillon {

// The port a session holds: its handle, whether it is open, how port
// numbers become devices and where the line is traced.
struct PortSlot {
  PortHandle port = kNoPort;
  // 1 while `port` holds a handle that SerialOpen opened and configured.
  std::int32_t portOpen = 0;
  // The device a port number opens; empty: PortDevicePath (port_names.h).
  PortPathFunction portPath;
  // The trace file of each port the slot opens; empty or none: no trace.
  std::optional<std::string> traceFile;
  LineTrace trace;
};

// The device path that `slot` opens for port `portNumber`.
std::string SlotDevicePath(const PortSlot& slot, int portNumber);

// Opens port `portNumber` at `baud` with one set of settings. A port still in
// the slot is closed (with discard) first. On failure the slot holds no port.
bool SerialOpen(PortSlot& slot, int portNumber, int baud, PortSettings settings);
// Closes the port in the slot, if any; `discard` drops both queues first.
void SerialClose(PortSlot& slot, bool discard);
bool SerialPurge(PortSlot& slot);
// 1 when the write call succeeded (also when a time-out cut it short), else 0.
int SerialWrite(PortSlot& slot, const std::uint8_t* data, std::size_t n);
int SerialWrite(PortSlot& slot, const char* text);
// Bytes read, 0 to n: returns when n bytes came, or after 1000 + n ms.
std::size_t SerialRead(PortSlot& slot, std::uint8_t* buffer, std::size_t n);
// Bytes waiting, at most `cap`; 0 when no port is open.
std::size_t SerialPending(PortSlot& slot, std::size_t cap);
bool SerialSetBaud(PortSlot& slot, int baud);

// Every byte waiting now, up to `cap`, read without waiting; the count read.
std::size_t SerialTakeWaiting(PortSlot& slot, std::uint8_t* buffer, std::size_t cap);

}  // namespace quillon
