// A device whose status reads go unanswered from some point on, met by the
// library's exports on the virtual clock: the call that meets the first
// unanswered read fails at once with its own status code, and nothing after
// it is sent as if the device had said "ready".
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "inprocess_device.h"
#include "library_pass.h"
#include "library_state.h"
#include "virtual_platform.h"

namespace devsim::testing {
namespace {

constexpr int kPort = 3;
constexpr int kProcessor = 3;  // M16C/62P
// A status read that gets no answer ends after the read time-out for two
// bytes (1002 ms); a call that fails "at once" takes no more than that plus
// its own pauses.
constexpr std::uint64_t kAtOnceUs = 1'500'000;

struct CallStart {
  std::uint64_t statusReadsBefore = 0;
  std::uint64_t atUs = 0;
};

class SilentStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("QUILLON_ID_CODE");
    WriteSRecords(firmware_, ranges_);
  }
  void TearDown() override { FreshLibrary(); }

  static void FreshLibrary() {
    static const quillon::LibraryState fresh;
    quillon::State() = fresh;
  }

  // A pass against a device with `silentFrom`; records, for each call, how
  // many status reads the device had taken before it and when it began.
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
      starts_[call] = {device_->Core().StatusReads(), platform_->Clock().NowUs()};
    });
    endUs_ = platform_->Clock().NowUs();
    return result;
  }

  ScratchFolder folder_{"devsim-silent-status"};
  std::string firmware_ = folder_.PathOf("firmware.mot");
  std::vector<FirmwareRange> ranges_ = MakeFirmware({{0x0FE0F0, 300}, {0x0FF000, 0x100}});
  std::unique_ptr<quillon::sim::VirtualPlatform> platform_;
  std::unique_ptr<InProcessDevice> device_;
  std::map<std::string, CallStart> starts_;
  std::uint64_t endUs_ = 0;
};

TEST_F(SilentStatus, EachCallFailsAtOnceAtItsFirstUnansweredStatusRead) {
  ASSERT_TRUE(Pass(0).Succeeded());
  const std::map<std::string, CallStart> clean = starts_;
  ASSERT_TRUE(FlashHolds(device_->Flash(), ranges_));

  const std::map<std::string, int> expected = {
      {"KVBOOT_Vers", ERR_COMM},     {"KVBOOT_IDcheck", ERR_COMM}, {"KVBOOT_Erase", ERR_ERASE},
      {"KVBOOT_Program", ERR_PROGRAM}, {"KVBOOT_Verify", ERR_COMM},  {"KVBOOT_Reset", ERR_COMM},
  };
  for (const auto& [call, status] : expected) {
    SCOPED_TRACE(call);
    const std::uint64_t first = clean.at(call).statusReadsBefore + 1;
    const PassResult result = Pass(first);
    EXPECT_EQ(result.failedCall, call);
    EXPECT_EQ(result.status, status);
    const std::uint64_t resetPauseUs = call == "KVBOOT_Reset" ? 800'000 : 0;  // after the reset command
    EXPECT_LE(endUs_ - starts_.at(call).atUs, kAtOnceUs + resetPauseUs);
    EXPECT_EQ(device_->Core().StatusReads(), first) << "no status read after the unanswered one";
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
  EXPECT_EQ(result.status, ERR_PROGRAM);
  EXPECT_EQ(device_->Core().StatusReads(), first);
}

// An erase whose outcome read goes unanswered is not taken as erased: the
// erase of the next block is not sent.
TEST_F(SilentStatus, AnEraseWhoseOutcomeGoesUnansweredFailsBeforeTheNextBlock) {
  ASSERT_TRUE(Pass(0).Succeeded());
  const std::uint64_t first = starts_.at("KVBOOT_Erase").statusReadsBefore + 2;  // after block 0's erase command
  const PassResult result = Pass(first);
  EXPECT_EQ(result.failedCall, "KVBOOT_Erase");
  EXPECT_EQ(result.status, ERR_ERASE);
  std::size_t eraseCommands = 0;
  for (std::uint8_t byte : platform_->Lines().Line(kPort)->HostWrittenBytes()) eraseCommands += byte == 0xD0;
  EXPECT_EQ(eraseCommands, 1u);
}

}  // namespace
}  // namespace devsim::testing
