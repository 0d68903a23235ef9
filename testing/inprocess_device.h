// The simulated device on a virtual serial line, for in-process tests on the
// virtual clock:
//
//   quillon::sim::VirtualPlatform platform;
//   auto& line = platform.Lines().AddLine(3);
//   devsim::DeviceSettings settings;
//   settings.processorCode = 6;
//   devsim::InProcessDevice device(line, settings);
//   device.Flash().SetIdCode({1, 2, 3, 4, 5, 6, 7});
//   quillon::sim::ScopedPlatform use(platform);
//   ... KVBOOT_... calls ...
//   EXPECT_EQ(device.Flash().At(0xFFFF00), 0x12);
//
// The device must outlive the platform's use of the line; when it goes, it
// detaches from the line, and its timers still pending on the clock do nothing.
//
// With DeviceSettings::hostLatencyUs the device's bytes pass through a USB
// serial adapter (UsbAdapter) on their way to the host: they cross the line
// at the line's speed into the adapter, which hands what it holds to the
// host in one burst when a packet is full or its latency timer runs out. The
// line's record then shows each burst as one PeerSend at the time it reaches
// the host, holding the bytes as the adapter's receiver took them in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "device.h"
#include "usb_adapter.h"
#include "virtual_platform.h"

namespace devsim {

class InProcessDevice final : public quillon::sim::LinePeer {
 public:
  explicit InProcessDevice(quillon::sim::VirtualLine& line, DeviceSettings settings = {});
  ~InProcessDevice() override;
  InProcessDevice(const InProcessDevice&) = delete;
  InProcessDevice& operator=(const InProcessDevice&) = delete;

  Device& Core() { return *device_; }
  DeviceSettings& Settings() { return device_->Settings(); }
  FlashModel& Flash() { return device_->Flash(); }
  ParameterBlock& Parameters() { return device_->Parameters(); }
  DeviceMode Mode() const { return device_->Mode(); }
  void PowerCycle() { device_->PowerCycle(); }
  void EnterBootLoader() { device_->EnterBootLoader(); }
  // Writes a readable trace of the line to `out` (nullptr: none). The writer
  // lives as long as the device or until the next call.
  void TraceTo(std::ostream* out);

  // LinePeer
  void OnHostOpen(int hostBaud) override;
  void OnHostBaud(int hostBaud) override;
  void OnHostClose() override;
  void OnHostByte(std::uint8_t byte, int hostBaud) override;

 private:
  class Link final : public DeviceLink {
   public:
    Link(quillon::sim::VirtualLine& line, std::weak_ptr<int> alive) : line_(line), alive_(std::move(alive)) {}
    void SetDevice(Device* device) { device_ = device; }
    // The host closed its port: what the adapter holds for it is dropped.
    void DropHeld() { adapter_.Drop(); }

    std::uint64_t NowUs() override { return line_.Clock().NowUs(); }
    void ScheduleIn(std::uint64_t delayUs, std::function<void()> action) override;
    void Send(const std::vector<std::uint8_t>& bytes, int baud) override;
    void CancelOutput() override;

   private:
    UsbAdapter::Timing AdapterTiming() const;
    void ReachAdapter(std::uint8_t byte, int baud);
    void ToHost(const std::vector<std::uint8_t>& bytes, bool packetFull);

    quillon::sim::VirtualLine& line_;
    std::weak_ptr<int> alive_;
    Device* device_ = nullptr;
    // The line into the adapter, used while a latency is set.
    std::uint64_t wireFreeUs_ = 0;
    std::uint64_t wireGeneration_ = 0;  // bumped by CancelOutput
    UsbAdapter adapter_;
  };

  quillon::sim::VirtualLine& line_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  Link link_;
  std::unique_ptr<TraceWriter> trace_;
  std::unique_ptr<Device> device_;
};

// A trace sink that counts the bytes the device took in from the host, for a
// test that must show the device received nothing.
class ReceivedBytes final : public TraceSink {
 public:
  void HostByte(std::uint64_t, std::uint8_t, std::uint8_t, int, int) override { ++count; }
  void HostCommand(std::uint64_t, const std::string&, std::size_t) override {}
  void DeviceBytes(std::uint64_t, const std::vector<std::uint8_t>&, int, const std::string&) override {}
  void Note(std::uint64_t, const std::string&) override {}
  std::uint64_t count = 0;
};

}  // namespace devsim
