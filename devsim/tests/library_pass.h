// A whole programming pass through the library's exports against a simulated
// device: a small firmware file, the calls of a pass in order, and what came
// of them.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Quillon.h"
#include "flash_model.h"
#include "inprocess_device.h"
#include "scratch_folder.h"
#include "library_access.h"
#include "virtual_platform.h"

namespace devsim::testing {

// One contiguous run of bytes of a firmware file.
struct FirmwareRange {
  std::uint32_t first;
  std::vector<std::uint8_t> bytes;
};

// Ranges of the given starts and lengths, filled with a fixed pseudo-random
// pattern.
inline std::vector<FirmwareRange> MakeFirmware(const std::vector<std::pair<std::uint32_t, std::size_t>>& layout) {
  std::vector<FirmwareRange> ranges;
  std::uint32_t x = 12345;
  for (const auto& [first, length] : layout) {
    FirmwareRange range{first, std::vector<std::uint8_t>(length)};
    for (std::uint8_t& byte : range.bytes) {
      x = x * 1103515245u + 12345u;
      byte = static_cast<std::uint8_t>(x >> 16);
    }
    ranges.push_back(std::move(range));
  }
  return ranges;
}

// On an M16C/62P: 768 bytes at the bottom of block 5 and 2 KiB at the top of
// the flash (block 0): 11 pages, 2 blocks.
inline std::vector<FirmwareRange> SmallFirmware() { return MakeFirmware({{0x0F0000, 0x300}, {0x0FF800, 0x800}}); }

// The ranges as S2 records of 32 bytes, with an S0 header and an S8 end.
inline void WriteSRecords(const std::string& path, const std::vector<FirmwareRange>& ranges) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto hex2 = [](unsigned value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return std::string(text);
  };
  out << "S00600004844521B\n";
  for (const FirmwareRange& range : ranges) {
    for (std::size_t offset = 0; offset < range.bytes.size(); offset += 32) {
      const std::size_t n = std::min<std::size_t>(32, range.bytes.size() - offset);
      const std::uint32_t address = range.first + static_cast<std::uint32_t>(offset);
      unsigned sum = static_cast<unsigned>(n + 4) + (address >> 16) + ((address >> 8) & 0xFF) + (address & 0xFF);
      std::string line = "S2" + hex2(static_cast<unsigned>(n + 4)) + hex2(address >> 16) + hex2(address >> 8) + hex2(address);
      for (std::size_t i = 0; i < n; ++i) {
        sum += range.bytes[offset + i];
        line += hex2(range.bytes[offset + i]);
      }
      out << line << hex2(~sum) << "\n";
    }
  }
  out << "S804000000FB\n";
}

// True when the flash holds every byte of the ranges.
inline bool FlashHolds(const FlashModel& flash, const std::vector<FirmwareRange>& ranges) {
  for (const FirmwareRange& range : ranges) {
    for (std::size_t i = 0; i < range.bytes.size(); ++i) {
      if (flash.At(range.first + static_cast<std::uint32_t>(i)) != range.bytes[i]) return false;
    }
  }
  return true;
}

// How a pass went: the first call that did not return 0 and its status, or
// "" and 0 when every call succeeded.
struct PassResult {
  std::string failedCall;
  int status = 0;
  bool Succeeded() const { return failedCall.empty(); }
};

// Init (automatic speed, or the fixed `baud`), Vers, IDcheck, ReadFile,
// Erase, Program, Verify, Reset, stopping at the first call that does not
// return 0. `between` runs before each call with its name.
inline PassResult RunPass(int port, int processorCode, const std::string& firmware,
                          const std::function<void(const std::string&)>& between = {}, int baud = 0) {
  char version[16] = {};
  const std::vector<std::pair<std::string, std::function<int()>>> calls = {
      {"KVBOOT_Init", [&] { return KVBOOT_Init(port, baud, processorCode); }},
      {"KVBOOT_Vers", [&] { return KVBOOT_Vers(version); }},
      {"KVBOOT_IDcheck", [] { return KVBOOT_IDcheck(); }},
      {"KVBOOT_ReadFile", [&] { return KVBOOT_ReadFile(firmware.c_str(), 0); }},
      {"KVBOOT_Erase", [] { return KVBOOT_Erase(); }},
      {"KVBOOT_Program", [] { return KVBOOT_Program(); }},
      {"KVBOOT_Verify", [] { return KVBOOT_Verify(); }},
      {"KVBOOT_Reset", [] { return KVBOOT_Reset(); }},
  };
  for (const auto& [name, call] : calls) {
    if (between) between(name);
    const int status = call();
    if (status != 0) return {name, status};
  }
  return {};
}

// A whole pass (RunPass) with a fresh library against a fresh in-process
// device of `settings` on port 3 of a virtual platform, started `startUs`
// into its clock, and whether the device's flash then holds `ranges`.
struct DevicePassOutcome {
  PassResult pass;
  bool flashHoldsFile = false;
};

// The library's state back at its load-time values.
inline void FreshLibrary() { quillon::testing::ResetLibraryState(); }

inline DevicePassOutcome RunPassAgainst(const DeviceSettings& settings, const std::string& firmware,
                                        const std::vector<FirmwareRange>& ranges, std::uint64_t startUs = 0,
                                        int baud = 0) {
  constexpr int kPort = 3;
  FreshLibrary();
  quillon::sim::VirtualPlatform platform;
  auto& line = platform.Lines().AddLine(kPort);
  InProcessDevice device(line, settings);
  quillon::sim::ScopedPlatform use(platform);
  platform.Clock().AdvanceTo(startUs);
  DevicePassOutcome outcome;
  outcome.pass = RunPass(kPort, settings.processorCode, firmware, {}, baud);
  outcome.flashHoldsFile = FlashHolds(device.Flash(), ranges);
  return outcome;
}

}  // namespace devsim::testing
