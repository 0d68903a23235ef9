// A library test with the simulated device behind port 3 of the virtual
// platform, and helpers to read what went over the line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Quillon.h"
#include "inprocess_device.h"
#include "support/firmware_text.h"
#include "support/library_state_fixture.h"
#include "support/temp_path.h"

namespace quillon::testing {

inline constexpr int kDevicePort = 3;

// One host write with the time it was made and the line speed.
struct HostWrite {
  std::uint64_t atUs;
  int baud;
  std::vector<std::uint8_t> bytes;
};

class DeviceTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    unsetenv("QUILLON_ID_CODE");
  }
  void TearDown() override {
    unsetenv("QUILLON_ID_CODE");
    LibraryTest::TearDown();
  }

  // Makes the device (again) with these settings.
  devsim::InProcessDevice& MakeDevice(const devsim::DeviceSettings& settings) {
    device_.reset();
    device_ = std::make_unique<devsim::InProcessDevice>(line_, settings);
    // QUILLON_TEST_TRACE=1 shows the device's trace of the line.
    if (std::getenv("QUILLON_TEST_TRACE") != nullptr) device_->TraceTo(&std::cerr);
    return *device_;
  }
  devsim::InProcessDevice& Device() { return *device_; }

  std::vector<HostWrite> Writes() const {
    std::vector<HostWrite> writes;
    for (const auto& event : line_.Log()) {
      if (event.kind == sim::LineEvent::Kind::HostWrite) writes.push_back({event.atUs, event.baud, event.bytes});
    }
    return writes;
  }
  std::vector<std::uint8_t> WrittenBytes() const { return line_.HostWrittenBytes(); }
  // The speeds the host set, in order: the opening speed first.
  std::vector<int> LineSpeeds() const {
    std::vector<int> speeds;
    for (const auto& event : line_.Log()) {
      if (event.kind == sim::LineEvent::Kind::Open || event.kind == sim::LineEvent::Kind::Baud) {
        speeds.push_back(event.baud);
      }
    }
    return speeds;
  }
  // Commands (first byte of each write) in order, status reads included.
  std::vector<std::uint8_t> CommandBytes() const {
    std::vector<std::uint8_t> commands;
    for (const HostWrite& write : Writes()) commands.push_back(write.bytes.front());
    return commands;
  }
  std::size_t CountWritesStartingWith(std::vector<std::uint8_t> prefix) const {
    std::size_t count = 0;
    for (const HostWrite& write : Writes()) {
      if (write.bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), write.bytes.begin())) ++count;
    }
    return count;
  }

  sim::VirtualLine& line_ = platform_.Lines().AddLine(kDevicePort);
  std::unique_ptr<devsim::InProcessDevice> device_;
};

// A device already in its boot loader, with an open boot connection at 115200.
class BootDeviceTest : public DeviceTest {
 protected:
  void OpenBoot(devsim::DeviceSettings settings = {}) {
    settings.startInBootLoader = true;
    MakeDevice(settings);
    ASSERT_EQ(KVBOOT_Init(kDevicePort, 0, settings.processorCode), 0);
    line_.ClearLog();
  }
  void PassIdCheck() {
    ASSERT_EQ(KVBOOT_IDcheck(), 0);
    line_.ClearLog();
  }
  // Opens the boot connection on a device of `code`, passes the ID check and
  // loads `records` (S-records between a header and an end record).
  void Prepare(int code, const std::string& records, devsim::DeviceSettings settings = {}) {
    settings.processorCode = code;
    OpenBoot(settings);
    PassIdCheck();
    Load(records);
  }
  void Load(const std::string& records) {
    const std::string path = UniqueTempPath("quillon_device") + ".mot";
    std::ofstream(path, std::ios::binary) << kS0 << records << kS8;
    ASSERT_EQ(KVBOOT_ReadFile(path.c_str(), 0), 0);
    line_.ClearLog();
  }
};

}  // namespace quillon::testing
