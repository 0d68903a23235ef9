// Sessions of their own (quillon_session.h) against simulated devices on
// the virtual platform: a device behind each of a few ports, and a session
// for each, with the helpers to bring a session to an open boot connection
// and to read what went over a line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Quillon.h"
#include "boot_protocol.h"
#include "firmware_image.h"
#include "inprocess_device.h"
#include "quillon_session.h"
#include "record_line.h"
#include "support/firmware_text.h"
#include "support/library_state_fixture.h"
#include "support/temp_path.h"

namespace quillon::testing {

using ByteVector = std::vector<std::uint8_t>;

// An image of `records` (S-records between a header and an end record) as
// the S-record reader builds it for the definition of `processorCode`.
inline std::unique_ptr<FirmwareImage> ImageOf(const std::string& records, int processorCode) {
  TextSource text(kS0 + records + kS8);
  ImageRead read = ReadSRecordFile(text, *FindProcessor(processorCode));
  EXPECT_EQ(read.report.status, 0) << "the test's records";
  return std::move(read.image);
}

// One simulated device behind a port of the virtual platform.
struct SimulatedBoard {
  SimulatedBoard(sim::VirtualLine& line, devsim::DeviceSettings settings)
      : line(line), device(std::make_unique<devsim::InProcessDevice>(line, settings)) {}
  sim::VirtualLine& line;
  std::unique_ptr<devsim::InProcessDevice> device;

  devsim::FlashModel& Flash() { return device->Flash(); }
  // Commands (first byte of each write) in order, status reads included.
  std::vector<std::uint8_t> CommandBytes() const {
    std::vector<std::uint8_t> commands;
    for (const auto& event : line.Log()) {
      if (event.kind == sim::LineEvent::Kind::HostWrite) commands.push_back(event.bytes.front());
    }
    return commands;
  }
  // The writes that start with `code`, whole.
  std::vector<ByteVector> WritesStartingWith(std::uint8_t code) const {
    std::vector<ByteVector> writes;
    for (const auto& event : line.Log()) {
      if (event.kind == sim::LineEvent::Kind::HostWrite && event.bytes.front() == code) writes.push_back(event.bytes);
    }
    return writes;
  }
};

class SessionTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    unsetenv("QUILLON_ID_CODE");
  }
  // The sessions go before the platform and the devices they use.
  void TearDown() override {
    sessions_.clear();
    boards_.clear();
    LibraryTest::TearDown();
  }

  // A device of `processorCode` behind `port`, in its boot loader unless
  // `inApplication`.
  SimulatedBoard& AddBoard(int port, int processorCode, bool inApplication = false) {
    devsim::DeviceSettings settings;
    settings.processorCode = processorCode;
    settings.startInBootLoader = !inApplication;
    return AddBoard(port, settings);
  }
  SimulatedBoard& AddBoard(int port, devsim::DeviceSettings settings) {
    auto board = std::make_unique<SimulatedBoard>(platform_.Lines().AddLine(port), settings);
    return *(boards_[port] = std::move(board));
  }
  Session& NewSession(SessionSettings settings = {}) {
    sessions_.push_back(std::make_unique<Session>(std::move(settings)));
    return *sessions_.back();
  }
  // Opens the boot connection on `port` and passes the ID check.
  static void Connect(Session& session, int port, int processorCode, sim::VirtualLine& line) {
    ASSERT_EQ(session.OpenBootConnection(port, 0, processorCode), 0);
    ASSERT_EQ(session.CheckId(), 0);
    line.ClearLog();
  }

  std::map<int, std::unique_ptr<SimulatedBoard>> boards_;
  std::vector<std::unique_ptr<Session>> sessions_;
};

}  // namespace quillon::testing
