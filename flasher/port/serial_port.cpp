#include "serial_port.h"

#include <cstring>

#include "stop_request.h"

namespace quillon {

namespace {
// The device in force, traced when the slot asks for it.
SerialDevice& Device(const PortSlot& slot) { return slot.trace.Device(); }
std::string TraceFileOf(const PortSlot& slot) { return slot.traceFile.value_or(std::string()); }
bool HasPort(const PortSlot& slot) { return slot.port != kNoPort; }
// Once the program abandons what is under way, the port takes no more
// traffic: every primitive but the close fails at once, so that each
// operation ends by its own failure path, and the close gives the port back
// without waiting for bytes still going out.
bool Usable(const PortSlot& slot) { return HasPort(slot) && !AbandonRequested(); }
}  // namespace

std::string SlotDevicePath(const PortSlot& slot, int portNumber) {
  return slot.portPath ? slot.portPath(portNumber) : PortDevicePath(portNumber);
}

bool SerialOpen(PortSlot& slot, int portNumber, int baud, PortSettings settings) {
  if (HasPort(slot)) SerialClose(slot, true);
  if (AbandonRequested()) return false;
  std::string path;
  try {
    slot.trace.Start(TraceFileOf(slot));
    path = SlotDevicePath(slot, portNumber);
  } catch (...) {
    // No room for a path: the port cannot be named, so it does not open.
    slot.trace.End();
    slot.portOpen = 0;
    return false;
  }
  slot.port = Device(slot).Open(portNumber, path, baud, settings);
  if (!HasPort(slot)) {
    slot.trace.End();
    slot.portOpen = 0;
    return false;
  }
  slot.portOpen = 1;
  return true;
}

void SerialClose(PortSlot& slot, bool discard) {
  if (!HasPort(slot)) return;
  slot.portOpen = 0;
  const PortHandle port = slot.port;
  slot.port = kNoPort;
  Device(slot).Close(port, discard || AbandonRequested());
  slot.trace.End();
}

bool SerialPurge(PortSlot& slot) { return Usable(slot) && Device(slot).Purge(slot.port); }

int SerialWrite(PortSlot& slot, const std::uint8_t* data, std::size_t n) {
  if (!Usable(slot)) return 0;
  return Device(slot).Write(slot.port, data, n) ? 1 : 0;
}

int SerialWrite(PortSlot& slot, const char* text) {
  return SerialWrite(slot, reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

std::size_t SerialRead(PortSlot& slot, std::uint8_t* buffer, std::size_t n) {
  if (!Usable(slot) || n == 0) return 0;
  return Device(slot).Read(slot.port, buffer, n);
}

std::size_t SerialPending(PortSlot& slot, std::size_t cap) {
  if (!Usable(slot)) return 0;
  return Device(slot).Pending(slot.port, cap);
}

bool SerialSetBaud(PortSlot& slot, int baud) { return Usable(slot) && Device(slot).SetBaud(slot.port, baud); }

std::size_t SerialTakeWaiting(PortSlot& slot, std::uint8_t* buffer, std::size_t cap) {
  const std::size_t waiting = SerialPending(slot, cap);
  return waiting == 0 ? 0 : SerialRead(slot, buffer, waiting);
}

}  // namespace quillon
