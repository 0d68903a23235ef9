// The record of the exports' session (export_face.h) as tests, benchmarks
// and fuzzers reach it: here and nowhere else in them. It puts the record
// back to its load-time values, compares records, and calls the layers on
// the record as the session hands it to them, so that a test can drive a
// layer on its own and read what it did to the state.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "boot_protocol.h"
#include "export_face.h"
#include "image.h"
#include "library_state.h"
#include "link_timing.h"
#include "processor_selection.h"
#include "processor_table.h"
#include "ready_wait.h"
#include "serial_port.h"
#include "session_access.h"

namespace quillon::testing {

inline Session& ExportSession() { return quillon::ExportSession(); }
inline LibraryState& State() { return SessionInternals::Record(quillon::ExportSession()); }

inline bool HasFlag(std::uint16_t flag) { return quillon::HasFlag(State(), flag); }

// Puts the record back to the values it holds when the library is loaded,
// and the session forgets its last exchange; the settings stay.
inline void ResetLibraryState() { SessionInternals::Renew(quillon::ExportSession()); }

// True when every field of the two records is equal.
inline bool SameState(const LibraryState& a, const LibraryState& b) {
  return a.stateFlags == b.stateFlags && a.port == b.port && a.portOpen == b.portOpen &&
         a.applicationBaud == b.applicationBaud && a.processorCode == b.processorCode &&
         a.fixedBaud == b.fixedBaud && a.targetBaud == b.targetBaud &&
         std::memcmp(&a.processor, &b.processor, sizeof a.processor) == 0 && a.imageBuffer == b.imageBuffer &&
         a.readBuffer == b.readBuffer && a.pageFlags == b.pageFlags && a.rangeStart == b.rangeStart &&
         a.rangeEnd == b.rangeEnd && a.rangeCount == b.rangeCount && a.programLength == b.programLength &&
         a.blockMask == b.blockMask && a.statusByte1 == b.statusByte1 && a.statusByte2 == b.statusByte2 &&
         a.owedEcho == b.owedEcho && a.overdueEcho == b.overdueEcho && a.deviceSilent == b.deviceSilent &&
         a.pacing == b.pacing && a.erasedPages == b.erasedPages && a.idField == b.idField;
}

// --- the port slot of the record --------------------------------------------

inline bool SerialOpen(int portNumber, int baud, PortSettings settings) {
  return quillon::SerialOpen(State(), portNumber, baud, settings);
}
// As the library closes its port: a boot connection on it ends with it.
inline void SerialClose(bool discard) { ClosePort(State(), discard); }
inline bool SerialPurge() { return quillon::SerialPurge(State()); }
inline int SerialWrite(const std::uint8_t* data, std::size_t n) { return quillon::SerialWrite(State(), data, n); }
inline int SerialWrite(const char* text) { return quillon::SerialWrite(State(), text); }
inline std::size_t SerialRead(std::uint8_t* buffer, std::size_t n) { return quillon::SerialRead(State(), buffer, n); }
inline std::size_t SerialPending(std::size_t cap) { return quillon::SerialPending(State(), cap); }
inline bool SerialSetBaud(int baud) { return quillon::SerialSetBaud(State(), baud); }
inline std::size_t PendingAfterWindow(std::uint32_t startMs, std::uint32_t windowMs, std::size_t cap) {
  return quillon::PendingAfterWindow(State(), startMs, windowMs, cap);
}

// --- the boot protocol on the record's link ---------------------------------

inline int BootReadStatus() { return quillon::BootReadStatus(State()); }
inline int BootClearStatus() { return quillon::BootClearStatus(State()); }
inline BootVerdict BootWaitReady() { return quillon::BootWaitReady(State()); }

// --- the processor definition in force and the record's image -----------------

inline int SelectProcessor() { return quillon::SelectProcessor(State()); }
inline std::optional<unsigned> BlockOf(std::uint32_t address) { return quillon::BlockOf(State().processor, address); }
inline std::optional<std::size_t> ImageIndex(std::uint32_t address) {
  return quillon::ImageIndex(State().processor, address);
}
inline std::optional<std::size_t> PageFlagIndex(std::uint32_t address) {
  return quillon::PageFlagIndex(State().processor, address);
}
inline std::uint32_t WindowBase() { return quillon::WindowBase(State().processor); }
inline std::uint32_t FlashTop() { return quillon::FlashTop(State().processor); }
inline void ResetPageFlags(std::uint8_t flag, bool onlyLoadedRanges) {
  quillon::ResetPageFlags(State(), State().processor, flag, onlyLoadedRanges);
}

namespace ops {
// KVBOOT_ReadFile's body with the whole report.
inline LoadReport LoadImageFile(const char* path, int format) { return quillon::LoadImageFile(State(), path, format); }
}  // namespace ops

}  // namespace quillon::testing
