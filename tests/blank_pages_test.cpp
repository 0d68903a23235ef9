// Pages of the image that hold nothing but erased bytes: the answer-paced
// write leaves out those whose block this connection's erase has just
// erased, and the verify still reads every one of them, so that a block the
// device did not erase is found. Against the simulated device on the
// virtual clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Quillon.h"
#include "firmware_file.h"
#include "firmware_image.h"
#include "processor_table.h"
#include "support/device_fixture.h"
#include "support/firmware_text.h"
#include "support/temp_path.h"

namespace quillon::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A page of 256 bytes at `address` as two S2 records.
std::string PageRecords(std::uint32_t address, const Bytes& page) {
  return S2(address, Bytes(page.begin(), page.begin() + 128)) + S2(address + 128, Bytes(page.begin() + 128, page.end()));
}

Bytes Erased() { return Bytes(256, 0xFF); }

// QUILLON_PACING for the connections opened while it lives.
class PacingSetting {
 public:
  explicit PacingSetting(bool fast) {
    if (fast) setenv("QUILLON_PACING", "fast", 1);
  }
  ~PacingSetting() { unsetenv("QUILLON_PACING"); }
  PacingSetting(const PacingSetting&) = delete;
  PacingSetting& operator=(const PacingSetting&) = delete;
};

// What happened to the flash between the erase and the write.
enum class Before {
  EraseOnThisConnection,     // KVBOOT_Erase right before KVBOOT_Program
  EraseOnAnEarlierConnection, // erased, then reset and connected anew
  ProgrammedSinceTheErase,   // erased, then the page was written with other data
};

struct BlankPageCase {
  const char* name;
  bool fast;
  Bytes page;  // the image's page at 0x0F0100
  Before before;
  bool written;        // a program command went to the page
  int programStatus;   // of KVBOOT_Program
};

void PrintTo(const BlankPageCase& c, std::ostream* os) { *os << c.name; }

class BlankPages : public BootDeviceTest, public ::testing::WithParamInterface<BlankPageCase> {
 protected:
  // Every cell 0x00 but the ID code, which stays the one the library sends.
  void FillWithZeros() {
    Device().Flash().Fill(0x00);
    Device().Flash().SetIdCode({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  }
  // Connects anew to the same device (its flash kept) with `records` loaded.
  void Reconnect(const std::string& records) {
    ASSERT_EQ(KVBOOT_Reset(), 0);
    Device().EnterBootLoader();
    ASSERT_EQ(KVBOOT_Init(kDevicePort, 0, 3), 0);
    ASSERT_EQ(KVBOOT_IDcheck(), 0);
    Load(records);
  }
};

constexpr std::uint32_t kDataPage = 0x0F0000;
constexpr std::uint32_t kTestedPage = 0x0F0100;
const Bytes kTestedPageProgram = {0x41, 0x01, 0x0F};
const Bytes kTestedPageRead = {0xFF, 0x01, 0x0F};

Bytes OneByteNotErased() {
  Bytes page = Erased();
  page[200] = 0xFE;
  return page;
}

TEST_P(BlankPages, AreLeftOutOnlyWhenAnsweredPacedAndJustErased) {
  const BlankPageCase& c = GetParam();
  const std::string records = PageRecords(kDataPage, Bytes(256, 0x10)) + PageRecords(kTestedPage, c.page);
  {
    const PacingSetting pacing(c.fast);
    Prepare(3, c.before == Before::ProgrammedSinceTheErase ? PageRecords(kTestedPage, Bytes(256, 0x00)) : records);
    FillWithZeros();  // what an erase must clear
    ASSERT_EQ(KVBOOT_Erase(), 0);
    switch (c.before) {
      case Before::EraseOnThisConnection: Load(records); break;
      case Before::EraseOnAnEarlierConnection: Reconnect(records); break;
      case Before::ProgrammedSinceTheErase:
        ASSERT_EQ(KVBOOT_Program(), 0);
        Load(records);
        break;
    }
  }
  EXPECT_EQ(KVBOOT_Program(), c.programStatus);
  EXPECT_EQ(CountWritesStartingWith(kTestedPageProgram), c.written ? 1u : 0u);
  EXPECT_EQ(CountWritesStartingWith(kTestedPageRead), c.written && c.programStatus == 0 ? 1u : 0u)
      << "a page left out is not read back either";
  EXPECT_EQ(CountWritesStartingWith({0x41, 0x00, 0x0F}), 1u) << "the page with data is always written";
  if (c.programStatus != 0) return;
  EXPECT_EQ(Device().Flash().Read(kTestedPage, 256), c.page);
  line_.ClearLog();
  EXPECT_EQ(KVBOOT_Verify(), 0);
  EXPECT_EQ(CountWritesStartingWith(kTestedPageRead), 1u) << "the verify reads every page";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlankPages,
    ::testing::Values(
        BlankPageCase{"ErasedPageAnswerPaced", true, Erased(), Before::EraseOnThisConnection, false, 0},
        BlankPageCase{"ErasedPagePrescribed", false, Erased(), Before::EraseOnThisConnection, true, 0},
        BlankPageCase{"OneByteNotErased", true, OneByteNotErased(), Before::EraseOnThisConnection, true, 0},
        BlankPageCase{"ErasedOnAnEarlierConnection", true, Erased(), Before::EraseOnAnEarlierConnection, true, 0},
        // The page holds zeros from the first write: writing 0xFF over them
        // is refused by the device, as it must be.
        BlankPageCase{"ProgrammedSinceTheErase", true, Erased(), Before::ProgrammedSinceTheErase, true, ERR_PROGRAM}),
    [](const ::testing::TestParamInfo<BlankPageCase>& info) { return std::string(info.param.name); });

// A device whose erase of block 5 reports success but leaves the cells: the
// answer-paced write leaves out all of that block's pages of the image, which
// are blank, and the verify finds the block unerased. The prescribed write
// already fails on the first of them.
TEST_F(BlankPages, ABlockTheEraseLeftAsItWasFailsTheVerify) {
  devsim::DeviceSettings settings;
  settings.eraseIgnoredBlocks = {5};  // 0x0F0000 to 0x0F7FFF
  std::string records = PageRecords(0x0FF000, Bytes(256, 0x20));
  for (std::uint32_t page = 0x0F0000; page < 0x0F0400; page += 256) records += PageRecords(page, Erased());
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "answer-paced" : "prescribed");
    {
      const PacingSetting pacing(fast);
      Prepare(3, records, settings);
    }
    FillWithZeros();
    ASSERT_EQ(KVBOOT_Erase(), 0) << "the device reports the erase done";
    line_.ClearLog();
    if (!fast) {
      EXPECT_EQ(KVBOOT_Program(), ERR_PROGRAM);
      KVBOOT_Reset();
      continue;
    }
    EXPECT_EQ(KVBOOT_Program(), 0);
    EXPECT_EQ(CountWritesStartingWith({0x41}), 1u) << "only the page with data was written";
    EXPECT_EQ(KVBOOT_Verify(), ERR_COMM);
    EXPECT_EQ(KVBOOT_ErPrVer(), ERR_COMM) << "in one call too";
    KVBOOT_Reset();
  }
}

// The count the console gives: pages with data that are erased throughout,
// whether the file left the page's other bytes out or gave them as 0xFF.
TEST(BlankPageCount, PagesWithDataThatAreErasedThroughout) {
  const std::string path = UniqueTempPath("quillon_blank") + ".mot";
  std::ofstream(path, std::ios::binary) << kS0 << PageRecords(0x0F0000, Erased()) << S2(0x0F0110, Bytes(16, 0xFF))
                                        << PageRecords(0x0F0200, OneByteNotErased()) << S2(0x0F0300, Bytes(4, 1)) << kS8;
  FirmwareFile file(path.c_str());
  const ImageRead read = ReadSRecordFile(file, *FindProcessor(3));
  ASSERT_EQ(read.report.status, 0);
  EXPECT_EQ(read.image->PagesBlankOnceErased(), 2u);
  EXPECT_FALSE(PageMayBeSkipped(Erased().data(), false)) << "a page not known to be erased is written";
  EXPECT_TRUE(PageMayBeSkipped(Erased().data(), true));
  EXPECT_FALSE(PageMayBeSkipped(OneByteNotErased().data(), true));
}

}  // namespace
}  // namespace quillon::testing
