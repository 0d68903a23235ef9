// The serial primitives on the library's one port slot (LibraryState::port).
// Once the slot holds no handle every primitive fails without reaching the
// platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

namespace quillon {

// Opens port `portNumber` at `baud` with one set of settings. A port still in
// the slot is closed (with discard) first. On failure the slot holds no port.
bool SerialOpen(int portNumber, int baud, PortSettings settings);
// Closes the port in the slot, if any; `discard` drops both queues first.
// The boot connection, if one was open on it, ends with it.
void SerialClose(bool discard);
bool SerialPurge();
// 1 when the write call succeeded (also when a time-out cut it short), else 0.
int SerialWrite(const std::uint8_t* data, std::size_t n);
int SerialWrite(const char* text);
// Bytes read, 0 to n: returns when n bytes came, or after 1000 + n ms.
std::size_t SerialRead(std::uint8_t* buffer, std::size_t n);
// Bytes waiting, at most `cap`; 0 when no port is open.
std::size_t SerialPending(std::size_t cap);
bool SerialSetBaud(int baud);

// Every byte waiting now, up to `cap`, read without waiting; the count read.
std::size_t SerialTakeWaiting(std::uint8_t* buffer, std::size_t cap);

}  // namespace quillon
