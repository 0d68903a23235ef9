// The library on its real platform against vintrax-devsim on a pty, in real
// time: a device that goes away in the middle of a pass, and a new one on
// the same link that the same process then programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Quillon.h"
#include "devsim_program.h"
#include "library_pass.h"

namespace devsim::testing {
namespace {

constexpr int kPort = 5;
constexpr int kProcessor = 3;  // M16C/62P
// A call that meets a line gone dead ends within one read time-out (about a
// second); this allows for a loaded machine.
constexpr std::int64_t kFailsWithinMs = 5'000;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(PtyPass, ADeviceUnpluggedDuringProgramFailsThePassAndANewOneOnTheSameLinkIsProgrammed) {
  unsetenv("QUILLON_ID_CODE");  // the blank device's code
  ScratchDevsim device("unplug");
  const std::string firmware = device.PathOf("firmware.mot");
  const std::vector<FirmwareRange> ranges = SmallFirmware();  // 11 pages: Program takes over a second
  WriteSRecords(firmware, ranges);
  const std::string trace = device.PathOf("trace.txt");
  ASSERT_TRUE(device.Start({"--start-in-boot", "--processor", "3", "--trace", trace}));
  setenv(("QUILLON_COM" + std::to_string(kPort)).c_str(), device.Link().c_str(), 1);

  char version[16] = {};
  ASSERT_EQ(KVBOOT_Init(kPort, 0, kProcessor), 0);
  ASSERT_EQ(KVBOOT_Vers(version), 0);
  ASSERT_EQ(KVBOOT_IDcheck(), 0);
  ASSERT_EQ(KVBOOT_ReadFile(firmware.c_str(), 0), 0);
  ASSERT_EQ(KVBOOT_Erase(), 0);

  // Pulled once the device has programmed its second page.
  std::atomic<bool> programming{true};
  std::atomic<std::int64_t> killedAtMs{0};
  std::thread unplug([&] {
    while (programming) {
      const std::vector<std::uint8_t> text = ReadWholeFile(trace);
      if (Count(std::string(text.begin(), text.end()), "page program") >= 2) {
        device.Kill();
        killedAtMs = SteadyNowMs();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const int programmed = KVBOOT_Program();
  const std::int64_t returnedAtMs = SteadyNowMs();
  programming = false;
  unplug.join();
  ASSERT_NE(killedAtMs.load(), 0) << "the device was not pulled during KVBOOT_Program, which returned " << programmed;
  EXPECT_NE(programmed, 0);
  EXPECT_LT(returnedAtMs - killedAtMs, kFailsWithinMs);
  std::printf("KVBOOT_Program returned %d, %lld ms after the device was pulled\n", programmed,
              static_cast<long long>(returnedAtMs - killedAtMs));

  // The reset cannot reach the device: it says so, and ends the connection.
  EXPECT_NE(KVBOOT_Reset(), 0);
  short flags = 0;
  ASSERT_EQ(KVBOOT_State(&flags), 0);
  EXPECT_EQ(flags & STATE_BOOT_OPEN, 0);

  // A new device on the same link, in the same process.
  const std::string flashOut = device.PathOf("flash.bin");
  ASSERT_TRUE(device.Start({"--start-in-boot", "--processor", "3", "--flash-out", flashOut}));
  ASSERT_EQ(KVBOOT_Init(kPort, 0, kProcessor), 0);
  ASSERT_EQ(KVBOOT_Vers(version), 0);
  EXPECT_EQ(std::string(version), "VER.1.00");
  ASSERT_EQ(KVBOOT_IDcheck(), 0);
  ASSERT_EQ(KVBOOT_ReadFile(firmware.c_str(), 0), 0);
  ASSERT_EQ(KVBOOT_Erase(), 0);
  ASSERT_EQ(KVBOOT_Program(), 0);
  ASSERT_EQ(KVBOOT_Verify(), 0);
  ASSERT_EQ(KVBOOT_Reset(), 0);
  ASSERT_EQ(device.Stop(), 0);

  const std::vector<std::uint8_t> flash = ReadWholeFile(flashOut);
  ASSERT_EQ(flash.size(), 0x80000u);  // M16C/62P: 0x080000 to 0x0FFFFF
  for (const FirmwareRange& range : ranges) {
    const std::size_t offset = range.first - 0x080000;
    EXPECT_TRUE(std::equal(range.bytes.begin(), range.bytes.end(), flash.begin() + static_cast<std::ptrdiff_t>(offset)))
        << "range at " << std::hex << range.first;
  }
}

}  // namespace
}  // namespace devsim::testing
