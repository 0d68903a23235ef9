#include "serial_port.h"

#include <cstring>

#include "library_state.h"
#include "line_trace.h"
#include "stop_request.h"

namespace quillon {

namespace {
SerialDevice& Device() { return LineDevice(); }  // the device in force, traced when asked
bool HasPort() { return State().port != kNoPort; }
// Once the program abandons what is under way, the port takes no more
// traffic: every primitive but the close fails at once, so that each
// operation ends by its own failure path, and the close gives the port back
// without waiting for bytes still going out.
bool Usable() { return HasPort() && !AbandonRequested(); }
}  // namespace

bool SerialOpen(int portNumber, int baud, PortSettings settings) {
  LibraryState& state = State();
  if (HasPort()) SerialClose(true);
  if (AbandonRequested()) return false;
  StartLineTrace();
  state.port = Device().Open(portNumber, baud, settings);
  if (!HasPort()) {
    EndLineTrace();
    state.portOpen = 0;
    return false;
  }
  state.portOpen = 1;
  return true;
}

void SerialClose(bool discard) {
  LibraryState& state = State();
  if (!HasPort()) return;
  state.portOpen = 0;
  // No boot connection outlives its port.
  state.stateFlags = static_cast<std::uint16_t>(state.stateFlags & ~kStateBootOpen);
  state.owedEcho = 0;
  state.overdueEcho = 0;
  state.deviceSilent = false;
  const PortHandle port = state.port;
  state.port = kNoPort;
  Device().Close(port, discard || AbandonRequested());
  EndLineTrace();
}

bool SerialPurge() { return Usable() && Device().Purge(State().port); }

int SerialWrite(const std::uint8_t* data, std::size_t n) {
  if (!Usable()) return 0;
  return Device().Write(State().port, data, n) ? 1 : 0;
}

int SerialWrite(const char* text) {
  return SerialWrite(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

std::size_t SerialRead(std::uint8_t* buffer, std::size_t n) {
  if (!Usable() || n == 0) return 0;
  return Device().Read(State().port, buffer, n);
}

std::size_t SerialPending(std::size_t cap) {
  if (!Usable()) return 0;
  return Device().Pending(State().port, cap);
}

bool SerialSetBaud(int baud) { return Usable() && Device().SetBaud(State().port, baud); }

std::size_t SerialTakeWaiting(std::uint8_t* buffer, std::size_t cap) {
  const std::size_t waiting = SerialPending(cap);
  return waiting == 0 ? 0 : SerialRead(buffer, waiting);
}

}  // namespace quillon
