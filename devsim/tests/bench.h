// A simulated device on a virtual line whose host end the test drives by
// hand: open, set the speed, write bytes, let virtual time pass, take what
// has arrived. No library protocol code is involved.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inprocess_device.h"
#include "virtual_platform.h"

namespace devsim::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

// Page-number bytes of an address: bits 8..15, then 16..23.
inline Bytes PageBytes(std::uint32_t address) {
  return {static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address >> 16)};
}

class Bench {
 public:
  explicit Bench(DeviceSettings settings = {}, int hostBaud = 38400)
      : line_(platform_.Lines().AddLine(1)), device_(std::make_unique<InProcessDevice>(line_, std::move(settings))) {
    port_ = platform_.Lines().Open(1, hostBaud, quillon::PortSettings::Boot);
  }

  InProcessDevice& Device() { return *device_; }
  DeviceSettings& Settings() { return device_->Settings(); }
  FlashModel& Flash() { return device_->Flash(); }
  quillon::sim::VirtualLine& Line() { return line_; }
  std::uint64_t NowUs() { return platform_.Clock().NowUs(); }

  void SetBaud(int baud) { platform_.Lines().SetBaud(port_, baud); }
  void Send(const Bytes& bytes) { platform_.Lines().Write(port_, bytes.data(), bytes.size()); }
  void WaitMs(double ms) { platform_.Clock().AdvanceBy(static_cast<std::uint64_t>(ms * 1000)); }
  void WaitUs(std::uint64_t us) { platform_.Clock().AdvanceBy(us); }
  // Everything that has arrived at the host.
  Bytes Take() {
    Bytes bytes(line_.HostPending());
    line_.HostTake(bytes.data(), bytes.size());
    return bytes;
  }
  void Purge() { platform_.Lines().Purge(port_); }
  void ClosePort() { platform_.Lines().Close(port_, false); }
  bool OpenPort(int baud) {
    port_ = platform_.Lines().Open(1, baud, quillon::PortSettings::Boot);
    return port_ != quillon::kNoPort;
  }
  // Purge, send, wait, take.
  Bytes Exchange(const Bytes& bytes, double waitMs = 20) {
    Purge();
    Send(bytes);
    WaitMs(waitMs);
    return Take();
  }
  // Lets time run until `n` bytes wait at the host (or `limitMs` passed);
  // returns the time the n-th byte arrived, or 0.
  std::uint64_t ArrivalOf(std::size_t n, double limitMs) {
    const std::uint64_t limit = NowUs() + static_cast<std::uint64_t>(limitMs * 1000);
    while (line_.HostPending() < n) {
      if (!platform_.Clock().RunNextEventUntil(limit)) return 0;
    }
    return NowUs();
  }

  // --- boot loader steps ------------------------------------------------------
  // "*conf:boot kivoboot\r" at the application's speed; expects the 0x06.
  void EnterBootLoader(int appBaud = 38400) {
    SetBaud(appBaud);
    ASSERT_EQ(Exchange(Text("*conf:boot kivoboot\r"), 100), Bytes{0x06});
    WaitMs(20);
    ASSERT_EQ(device_->Mode(), DeviceMode::BootLoader);
  }
  // Synchronisation bytes at `syncBaud` until the 0xB0 answer (at most 19);
  // returns how many bytes it took, 0 when no answer came.
  int Synchronise(int syncBaud = 19200) {
    SetBaud(syncBaud);
    for (int i = 0; i < 19; ++i) {
      const Bytes answer = Exchange({static_cast<std::uint8_t>(i == 0 ? 0xB0 : 0x00)}, 10);
      if (answer == Bytes{0xB0}) return i + 1;
    }
    return 0;
  }
  // The speed command at the old speed, then again at `targetBaud`; true when
  // both echoes came back right.
  bool ChangeSpeed(std::uint8_t command, int targetBaud) {
    if (Exchange({command}, 100) != Bytes{command}) return false;
    SetBaud(targetBaud);
    return Exchange({command}, 10) == Bytes{command};
  }
  // Boot loader entered, synchronised at 19200 and switched to 115200.
  void OpenBootLink() {
    if (device_->Mode() != DeviceMode::BootLoader) EnterBootLoader();
    ASSERT_EQ(Synchronise(19200), 3);
    ASSERT_TRUE(ChangeSpeed(0xB3, 115200));
  }
  Bytes Status() { return Exchange({0x70}, 5); }
  void IdCheck(std::uint32_t address, const Bytes& code) {
    Bytes command = {0xF5, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
                     static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(code.size())};
    command.insert(command.end(), code.begin(), code.end());
    Exchange(command, 10);
  }
  // The ID check with what the flash holds at the ID positions.
  void PassIdCheck() {
    const auto code = Flash().IdCode();
    IdCheck(Flash().Part().idAddress, Bytes(code.begin(), code.end()));
    ASSERT_EQ(Status(), (Bytes{0x80, 0x0C}));
  }
  void Erase(std::uint32_t address) {
    Bytes command = {0x20};
    const Bytes page = PageBytes(address);
    command.insert(command.end(), page.begin(), page.end());
    Exchange(command, 10);
    Exchange({0xD0}, 1);
  }
  // The page command, 10 ms, the data, then `waitMs` (the next purge would
  // drop data bytes still waiting to go out: 256 bytes take 22.3 ms at 115200).
  void Program(std::uint32_t address, const Bytes& data, double waitMs = 30) {
    Bytes command = {0x41};
    const Bytes page = PageBytes(address);
    command.insert(command.end(), page.begin(), page.end());
    Exchange(command, 10);
    Exchange(data, waitMs);
  }
  Bytes ReadPage(std::uint32_t address) {
    Bytes command = {0xFF};
    const Bytes page = PageBytes(address);
    command.insert(command.end(), page.begin(), page.end());
    return Exchange(command, 50);
  }
  // Status reads until ready (at most `limitMs`); the last status. Each read
  // waits for its answer, so a device that is silent while busy answers it
  // once the operation is over, and no answer is left owing.
  Bytes WaitReady(double limitMs = 2000) {
    const std::uint64_t limit = NowUs() + static_cast<std::uint64_t>(limitMs * 1000);
    Bytes status;
    do {
      Purge();
      Send({0x70});
      ArrivalOf(2, static_cast<double>(limit > NowUs() ? limit - NowUs() : 0) / 1000.0);
      status = Take();
    } while (status.size() == 2 && (status[0] & 0x80) == 0 && NowUs() < limit);
    return status;
  }

 private:
  quillon::sim::VirtualPlatform platform_;
  quillon::sim::VirtualLine& line_;
  std::unique_ptr<InProcessDevice> device_;
  quillon::PortHandle port_ = quillon::kNoPort;
};

}  // namespace devsim::testing
