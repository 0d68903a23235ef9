// A device whose status reads go unanswered from some point on, met by the
// library's exports on the virtual clock: inside a ready wait no answer
// means "still busy", so the call that meets the first unanswered read asks
// again until the ready wait's limit and then fails with ERR_NO_ANSWER, and
// nothing but status reads is sent after it, as if the device had said
// "ready".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "inprocess_device.h"
#include "library_pass.h"
#include "library_access.h"
#include "boot_protocol.h"
#include "ready_wait.h"
#include "virtual_platform.h"

namespace devsim::testing {
namespace {

constexpr int kPort = 3;
constexpr int kProcessor = 3;  // M16C/62P
// A call that meets a silent device ends within the ready wait's limit and
// the last period it listens for a late answer, plus its own pauses.
constexpr std::uint64_t kWithinLimitUs = (quillon::kReadyWaitLimitMs + quillon::kAskAgainMs + 500) * 1000ull;

struct CallStart {
  std::uint64_t statusReadsBefore = 0;
  std::uint64_t atUs = 0;
  std::size_t bytesWrittenBefore = 0;
};

class SilentStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QUILLON_ID_CODE");
    WriteSRecords(firmware_, ranges_);
  }
  void TearDown() override { FreshLibrary(); }

  static void FreshLibrary() { quillon::testing::ResetLibraryState(); }

  // A pass against a device with `silentFrom`; records, for each call, how
  // many status reads the device had taken before it, when it began and how
  // many bytes the host had written by then.
  PassResult Pass(std::uint64_t silentFrom) {
    FreshLibrary();
    device_.reset();
    platform_ = std::make_unique<quillon::sim::VirtualPlatform>();
    auto& line = platform_->Lines().AddLine(kPort);
    DeviceSettings settings;
    settings.processorCode = kProcessor;
    settings.startInBootLoader = true;
    settings.silentStatusFromRead = silentFrom;
    device_ = std::make_unique<InProcessDevice>(line, settings);
    quillon::sim::ScopedPlatform use(*platform_);
    starts_.clear();
    const PassResult result = RunPass(kPort, kProcessor, firmware_, [this](const std::string& call) {
      starts_[call] = {device_->Core().StatusReads(), platform_->Clock().NowUs(),
                       platform_->Lines().Line(kPort)->HostWrittenBytes().size()};
    });
    endUs_ = platform_->Clock().NowUs();
    return result;
  }

  // What the host wrote from the start of `call` on.
  std::vector<std::uint8_t> WrittenSince(const std::string& call) const {
    const std::vector<std::uint8_t> all = platform_->Lines().Line(kPort)->HostWrittenBytes();
    return {all.begin() + static_cast<std::ptrdiff_t>(starts_.at(call).bytesWrittenBefore), all.end()};
  }

  ScratchFolder folder_{"devsim-silent-status"};
  std::string firmware_ = folder_.PathOf("firmware.mot");
  std::vector<FirmwareRange> ranges_ = MakeFirmware({{0x0FE0F0, 300}, {0x0FF000, 0x100}});
  std::unique_ptr<quillon::sim::VirtualPlatform> platform_;
  std::unique_ptr<InProcessDevice> device_;
  std::map<std::string, CallStart> starts_;
  std::uint64_t endUs_ = 0;
};

TEST_F(SilentStatus, EachCallFailsWithinTheLimitAtItsFirstUnansweredStatusRead) {
  ASSERT_TRUE(Pass(0).Succeeded());
  const std::map<std::string, CallStart> clean = starts_;
  ASSERT_TRUE(FlashHolds(device_->Flash(), ranges_));

  for (const std::string call :
       {"KVBOOT_Vers", "KVBOOT_IDcheck", "KVBOOT_Erase", "KVBOOT_Program", "KVBOOT_Verify", "KVBOOT_Reset"}) {
    SCOPED_TRACE(call);
    const std::uint64_t first = clean.at(call).statusReadsBefore + 1;
    const PassResult result = Pass(first);
    EXPECT_EQ(result.failedCall, call);
    EXPECT_EQ(result.status, ERR_NO_ANSWER);
    const std::uint64_t resetPauseUs = call == "KVBOOT_Reset" ? 800'000 : 0;  // after the reset command
    EXPECT_LE(endUs_ - starts_.at(call).atUs, kWithinLimitUs + resetPauseUs);
    EXPECT_GE(endUs_ - starts_.at(call).atUs, std::uint64_t{quillon::kReadyWaitLimitMs} * 1000);
    std::vector<std::uint8_t> after = WrittenSince(call);
    if (call == "KVBOOT_Reset") {
      ASSERT_FALSE(after.empty());
      EXPECT_EQ(after.back(), 0x7F) << "the reset command still goes out";
      after.pop_back();
    }
    const auto firstRead = std::find(after.begin(), after.end(), 0x70);  // a clear status may come before it
    ASSERT_NE(firstRead, after.end());
    EXPECT_EQ(std::count(firstRead, after.end(), 0x70), after.end() - firstRead)
        << "nothing but status reads after the unanswered one";
  }
}

// The second status read of a programmed page is the ready wait after the
// data: without an answer the page's outcome is unknown, and the page is
// neither read back nor followed by the next.
TEST_F(SilentStatus, AProgramWhoseReadyWaitGoesUnansweredFails) {
  ASSERT_TRUE(Pass(0).Succeeded());
  const std::uint64_t first = starts_.at("KVBOOT_Program").statusReadsBefore + 2;
  const PassResult result = Pass(first);
  EXPECT_EQ(result.failedCall, "KVBOOT_Program");
  EXPECT_EQ(result.status, ERR_NO_ANSWER);
  std::size_t pageCommands = 0, readBacks = 0;
  for (const auto& event : platform_->Lines().Line(kPort)->Log()) {
    const bool late = event.atUs >= starts_.at("KVBOOT_Program").atUs;
    if (event.kind != quillon::sim::LineEvent::Kind::HostWrite || !late) continue;
    if (event.bytes.size() == 3) {
      pageCommands += event.bytes[0] == 0x41;
      readBacks += event.bytes[0] == 0xFF;
    }
  }
  EXPECT_EQ(pageCommands, 1u);
  EXPECT_EQ(readBacks, 0u) << "no read-back of a page of unknown fate";
}

// An erase whose outcome read goes unanswered is not taken as erased: the
// erase of the next block is not sent.
TEST_F(SilentStatus, AnEraseWhoseOutcomeGoesUnansweredFailsBeforeTheNextBlock) {
  ASSERT_TRUE(Pass(0).Succeeded());
  const std::uint64_t first = starts_.at("KVBOOT_Erase").statusReadsBefore + 2;  // after block 0's erase command
  const PassResult result = Pass(first);
  EXPECT_EQ(result.failedCall, "KVBOOT_Erase");
  EXPECT_EQ(result.status, ERR_NO_ANSWER);
  std::size_t eraseCommands = 0;
  for (std::uint8_t byte : platform_->Lines().Line(kPort)->HostWrittenBytes()) eraseCommands += byte == 0xD0;
  EXPECT_EQ(eraseCommands, 1u);
}

}  // namespace
}  // namespace devsim::testing
