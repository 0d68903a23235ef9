/*
 * Joins the host's line, the application firmware and the boot loader: HostByte counts a byte the
 * line still carries and hands it to whichever of the two the mode selects, and answers leave
 * through Transmit, which applies the output faults and tracks when the line is next free.
 * Power-on, boot entry and the end of the reset delay all go through Start, which calls Start on
 * both. Delayed work goes through After, tied to the current epoch, so a restart drops it. Flash,
 * parameter block and byte counters are kept across restarts.
 */
#include "device.h"

#include <fmt/format.h>

#include <algorithm>

#include "application.h"
#include "boot_loader.h"

namespace devsim {

namespace {

// A code that FindProcessor does not know falls back to code 3, which therefore has to be in the
// processor table.
const Processor& PartFor(int code) {
  const Processor* part = FindProcessor(code);
  return part != nullptr ? *part : *FindProcessor(3);
}

}  // namespace

// The members are initialised in the order the class declares them: settings_ must be in place
// before part_ reads the code, and part_ before flash_ takes its size from it.
Device::Device(DeviceLink& link, DeviceSettings settings)
    : link_(link),
      settings_(std::move(settings)),
      part_(&PartFor(settings_.processorCode)),
      flash_(*part_),
      parameters_(settings_.parameterBlock),
      application_(std::make_unique<ApplicationFirmware>(*this)),
      bootLoader_(std::make_unique<BootLoader>(*this)) {
  settings_.processorCode = part_->code;
  if (!settings_.flashImage.empty() &&
      !flash_.LoadImageFile(settings_.flashImage, settings_.flashImageFormat, setupError_)) {
    // A load can fail after some chunks have been stored, so their remains are wiped.
    flash_.Blank();
  }
  // Has to follow the image, whose bytes at the ID positions it replaces.
  if (settings_.idCode) flash_.SetIdCode(*settings_.idCode);
  Start(settings_.startInBootLoader ? DeviceMode::BootLoader : DeviceMode::Application);
}

Device::~Device() = default;

void Device::Start(DeviceMode mode) {
  ++epoch_;
  link_.CancelOutput();
  // The queued output has just been cancelled, so the line counts as free from now; the old value
  // would put later finish times too far out.
  txFreeUs_ = link_.NowUs();
  mode_ = mode;
  application_->Start();
  bootLoader_->Start();
  if (mode == DeviceMode::Application) {
    Note(fmt::format("application running at {} baud ({})", settings_.applicationBaud, part_->name));
  } else if (mode == DeviceMode::BootLoader) {
    Note(settings_.bootFixedBaud > 0
             ? fmt::format("boot loader waiting for synchronisation at {} baud", settings_.bootFixedBaud)
             : std::string("boot loader waiting for synchronisation at 9600 or 19200 baud"));
  }
}

void Device::PowerCycle() { Start(settings_.startInBootLoader ? DeviceMode::BootLoader : DeviceMode::Application); }

void Device::EnterBootLoader() { Start(DeviceMode::BootLoader); }

void Device::RestartIntoApplication() {
  // Bumped before After is called, so that older work is dropped but the restart itself, scheduled
  // under the new epoch, still runs.
  ++epoch_;
  mode_ = DeviceMode::Restarting;
  Note("restarting");
  After(settings_.resetDelayUs, [this] { Start(DeviceMode::Application); });
}

int Device::Baud() const {
  switch (mode_) {
    case DeviceMode::Application:
      return settings_.applicationBaud;
    case DeviceMode::BootLoader:
      return bootLoader_->Baud();
    case DeviceMode::Restarting:
      break;
  }
  return 0;
}

bool Device::Synchronised() const { return mode_ == DeviceMode::BootLoader && bootLoader_->Synchronised(); }
bool Device::IdAccepted() const { return mode_ == DeviceMode::BootLoader && bootLoader_->IdAccepted(); }
std::uint8_t Device::StatusByte1() const { return bootLoader_->StatusByte1(); }
std::uint8_t Device::StatusByte2() const { return bootLoader_->StatusByte2(); }
std::uint64_t Device::StatusReads() const { return bootLoader_->StatusReads(); }

// With deadAfterBytes at 10, ten bytes pass and the eleventh is lost.
bool Device::LineDead() const { return settings_.deadAfterBytes != 0 && lineBytes_ >= settings_.deadAfterBytes; }

void Device::HostByte(std::uint8_t byte, int hostBaud) {
  if (LineDead()) {
    if (trace_ != nullptr) trace_->Note(NowUs(), fmt::format("host byte {:02X} lost: the line is dead (fault)", byte));
    return;
  }
  ++lineBytes_;
  switch (mode_) {
    case DeviceMode::Application:
      application_->HostByte(byte, hostBaud);
      break;
    case DeviceMode::BootLoader:
      bootLoader_->HostByte(byte, hostBaud);
      break;
    case DeviceMode::Restarting:
      Receive(byte, hostBaud, 0);
      CommandDone("ignored: restarting");
      break;
  }
}

void Device::After(std::uint64_t delayUs, std::function<void()> action) {
  link_.ScheduleIn(delayUs, [this, epoch = epoch_, action = std::move(action)] {
    if (epoch == epoch_) action();
  });
}

std::uint8_t Device::Receive(std::uint8_t byte, int hostBaud, int deviceBaud) {
  const std::uint8_t seen = hostBaud == deviceBaud ? byte : Garble(byte);
  if (trace_ != nullptr) trace_->HostByte(NowUs(), byte, seen, hostBaud, deviceBaud);
  return seen;
}

std::uint64_t Device::Transmit(const std::vector<std::uint8_t>& bytes, int baud, const std::string& what) {
  std::vector<std::uint8_t> out;
  std::string notes;
  if (settings_.silent) {
    notes = " (held back: the device is silent, fault)";
  } else {
    for (std::uint8_t byte : bytes) {
      // Counted before the fault tests, so the first byte is number 1 and a setting of 0 matches
      // none; a dropped byte uses up its number but no line time.
      ++answerBytes_;
      if (answerBytes_ == settings_.dropAnswerByte) {
        notes += fmt::format(" (answer byte {} dropped, fault)", answerBytes_);
        continue;
      }
      if (answerBytes_ == settings_.changeAnswerByte) {
        byte = static_cast<std::uint8_t>(byte ^ settings_.changeAnswerXor);
        notes += fmt::format(" (answer byte {} changed, fault)", answerBytes_);
      }
      if (LineDead()) {
        notes += " (cut off: the line is dead, fault)";
        break;
      }
      ++lineBytes_;
      out.push_back(byte);
    }
  }
  if (trace_ != nullptr) trace_->DeviceBytes(NowUs(), out, baud, what + notes);
  // New bytes wait behind earlier output: at time 1000 with the line taken until 3000, two bytes
  // at 9600 baud (1042 us each) end at 5084.
  const std::uint64_t start = std::max(NowUs(), txFreeUs_);
  txFreeUs_ = start + out.size() * ByteTimeUs(baud);
  if (!out.empty()) link_.Send(out, baud);
  return txFreeUs_;
}

void Device::TransmitAfter(std::uint64_t delayUs, std::vector<std::uint8_t> bytes, int baud, std::string what) {
  After(delayUs, [this, bytes = std::move(bytes), baud, what = std::move(what)] { Transmit(bytes, baud, what); });
}

void Device::CommandDone(const std::string& what, std::size_t hiddenFrom) {
  if (trace_ != nullptr) trace_->HostCommand(NowUs(), what, hiddenFrom);
}

void Device::Note(const std::string& what) {
  if (trace_ != nullptr) trace_->Note(NowUs(), what);
}

}  // namespace devsim
