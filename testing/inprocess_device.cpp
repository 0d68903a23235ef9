#include "inprocess_device.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace devsim {

void InProcessDevice::Link::ScheduleIn(std::uint64_t delayUs, std::function<void()> action) {
  line_.Clock().ScheduleIn(delayUs, [alive = alive_, action = std::move(action)] {
    if (!alive.expired()) action();
  });
}

UsbAdapter::Timing InProcessDevice::Link::AdapterTiming() const {
  return device_ != nullptr ? devsim::AdapterTiming(device_->Settings()) : UsbAdapter::Timing{};
}

void InProcessDevice::Link::Send(const std::vector<std::uint8_t>& bytes, int baud) {
  if (AdapterTiming().latencyUs == 0) {
    line_.SendToHost(bytes, baud);
    return;
  }
  const std::uint64_t byteUs = ByteTimeUs(baud);
  for (std::uint8_t byte : bytes) {
    const std::uint64_t arrival = std::max(NowUs(), wireFreeUs_) + byteUs;
    wireFreeUs_ = arrival;
    line_.Clock().Schedule(arrival, [this, alive = alive_, generation = wireGeneration_, byte, baud] {
      if (!alive.expired() && generation == wireGeneration_) ReachAdapter(byte, baud);
    });
  }
}

void InProcessDevice::Link::CancelOutput() {
  ++wireGeneration_;
  wireFreeUs_ = NowUs();
  line_.CancelPeerOutput();
}

// The adapter's receiver runs at the host's line speed: a byte sent at another
// speed is garbage to it. Nothing is received for a port that is not open.
void InProcessDevice::Link::ReachAdapter(std::uint8_t byte, int baud) {
  if (!line_.HostOpen()) return;
  UsbAdapter::Step step = adapter_.Receive(line_.HostBaud() == baud ? byte : Garble(byte), NowUs(), AdapterTiming());
  ToHost(step.toHost, true);
  if (!step.timerUs) return;
  line_.Clock().Schedule(*step.timerUs, [this, alive = alive_, dueUs = *step.timerUs] {
    if (!alive.expired()) ToHost(adapter_.Expire(dueUs), false);
  });
}

// One USB transfer: the bytes reach the host's queue at once.
void InProcessDevice::Link::ToHost(const std::vector<std::uint8_t>& bytes, bool packetFull) {
  if (bytes.empty()) return;
  if (device_ != nullptr) device_->Note(AdapterTransferNote(bytes.size(), packetFull));
  line_.DeliverToHost(bytes.data(), bytes.size());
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
  link_.SetDevice(device_.get());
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

void InProcessDevice::OnHostClose() {
  link_.DropHeld();
  device_->Note("host closed the port");
}

void InProcessDevice::OnHostByte(std::uint8_t byte, int hostBaud) { device_->HostByte(byte, hostBaud); }

}  // namespace devsim
