/*
 * Joins a simulated device to a virtual line in the same process: host bytes go to the Device,
 * port events become notes in its trace, and delayed actions run on the line's clock. The Attached
 * map remembers which device owns each line.
 */
#include "inprocess_device.h"

#include <fmt/format.h>

#include <map>

namespace devsim {

void InProcessDevice::Link::ScheduleIn(std::uint64_t delayUs, std::function<void()> action) {
  line_.Clock().ScheduleIn(delayUs, [alive = alive_, action = std::move(action)] {
    // The clock may still hold this action after the device is gone; the expired weak reference
    // then makes it do nothing.
    if (!alive.expired()) action();
  });
}

namespace {

// The device attached to each line, so that a device going away detaches
// only itself and not one made on the same line after it.
std::map<quillon::sim::VirtualLine*, InProcessDevice*>& Attached() {
  static std::map<quillon::sim::VirtualLine*, InProcessDevice*> attached;
  return attached;
}

}  // namespace

InProcessDevice::InProcessDevice(quillon::sim::VirtualLine& line, DeviceSettings settings)
    : line_(line), link_(line, alive_), device_(std::make_unique<Device>(link_, std::move(settings))) {
  line_.Attach(this);
  Attached()[&line_] = this;
}

InProcessDevice::~InProcessDevice() {
  auto it = Attached().find(&line_);
  if (it != Attached().end() && it->second == this) {
    line_.Attach(nullptr);
    Attached().erase(it);
  }
  device_->SetTrace(nullptr);
}

void InProcessDevice::TraceTo(std::ostream* out) {
  // The device must let go of the old writer before reset() destroys it, or it would keep a
  // dangling pointer.
  device_->SetTrace(nullptr);
  trace_.reset();
  if (out == nullptr) return;
  trace_ = std::make_unique<TraceWriter>(*out);
  device_->SetTrace(trace_.get());
}

void InProcessDevice::OnHostOpen(int hostBaud) {
  device_->Note(fmt::format("host opened the port at {} baud", hostBaud));
}

void InProcessDevice::OnHostBaud(int hostBaud) { device_->Note(fmt::format("host line now {} baud", hostBaud)); }

void InProcessDevice::OnHostClose() { device_->Note("host closed the port"); }

void InProcessDevice::OnHostByte(std::uint8_t byte, int hostBaud) { device_->HostByte(byte, hostBaud); }

}  // namespace devsim
