// The works beyond programming and verifying a file, on a scripted library
// with the session's calls: read, erase, blank check and --preverify's
// comparison, each with its log, steps, bar, box and facts; every failing
// call of every work reaching the outcome, the device reset once after the
// ID check and never before; requests the run refuses before any call; a
// program pass of an image held in memory and the pages it tells.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Quillon.h"
#include "firmware_image.h"
#include "flash_words.h"
#include "image_of.h"
#include "programming_run.h"
#include "run_doubles.h"

namespace vintrax::testing {
namespace {

// Every WorkRun test starts with this code. The expectations below rest on its memory map: flash
// at 0x080000-0x0FFFFF, 13 blocks, 2048 pages of 256 bytes. Block 0 lies at the top, so a higher
// block number means lower addresses.
constexpr int kM16C62P = 3;  // blocks 0 0x0FF000-0x0FFFFF ... 4 0x0F8000-0x0F9FFF, 5 0x0F0000-0x0F7FFF ...

// Failed and refused runs alike show this one box; what went wrong is told in the log and the
// outcome instead. The text is compared whole, so it has to match the run's wording letter for
// letter.
const Box kErrorBox{"An error occured!\n See the log for more information.", "ERROR", MessageIcon::Error};

// One entry for each append to the log, not for each line: some entries hold two lines. WorkLog
// skips as many appends as this list has entries, so splitting or joining an entry shifts what the
// tests see.
const std::vector<std::string> kConnected = {
    "-------\r\nTry to open device...\r\n",
    "Device found on COM4:\r\n",
    "Try to open boot connection...\r\n",
    "Initialize boot connection...\r\n",
    "Boot connection successfully established on COM4:\r\nBoot monitor VER.1.00\r\n",
    "Check processor ID...\r\n",
    "ID check ok.\r\n",
};
// Logged by a run that ends well. A run that fails after the ID check resets the device too, but
// without these lines, so its log ends in the error line.
const std::vector<std::string> kClosed = {"Close boot connection and reset device...\r\n", "Connection closed.\r\n"};
// The device is opened by VUZA_InitFix and closed again by VUZA_Close before KVBOOT_Init takes
// over. The close comes even when the jump fails, as the JumpFails case expects.
const std::vector<std::string> kConnectCalls = {"VUZA_InitFix", "KVBOOT_Jump",  "VUZA_Close",
                                                "KVBOOT_Init",  "KVBOOT_Vers", "KVBOOT_IDcheck"};

// Joins the parts in order, so an expected log can mix the named lists with lines written in
// place.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Stands for a row of equal calls in an expected call list, such as the page reads of a span.
std::vector<std::string> Times(std::size_t n, const std::string& entry) { return std::vector<std::string>(n, entry); }

// The test image: data in block 4 (page 0x0F80 with a gap after its first
// 16 bytes, and page 0x0F82 of erased bytes only) and in block 0 (page
// 0x0FF0): three pages with data, one of them blank; 48 pages in the two
// blocks.
const std::vector<Chunk> kImage = {
    {0x0F8000, std::vector<std::uint8_t>(16, 0x11)},
    {0x0F8200, std::vector<std::uint8_t>(256, 0xFF)},
    {0x0FF000, std::vector<std::uint8_t>(16, 0x22)},
};

// Holds a request for the M16C/62P on port 4 with the work left at its default. Tests set the
// remaining fields, call Run and then look at what the owner and the library recorded.
class WorkRun : public ::testing::Test {
 protected:
  WorkRun() {
    request.portNumber = 4;
    request.processorCode = kM16C62P;
  }
  // May be called more than once in a test. The doubles keep adding to their records, so a second
  // run needs the owner's lists cleared before they are compared again.
  int Run() { return ProgrammingRun(request, owner, library, clock); }
  // The one outcome the run told.
  const RunOutcome& Outcome() {
    // A run has to tell exactly one outcome. If there was none, a default one is added after the
    // failure is reported, so that front() does not reach into an empty list and the test can go
    // on.
    EXPECT_EQ(owner.outcomes.size(), 1u);
    if (owner.outcomes.empty()) owner.outcomes.emplace_back();
    return owner.outcomes.front();
  }
  // The log texts after the ID check, up to the reset.
  std::vector<std::string> WorkLog() const {
    // The min keeps the start within the list when a run stopped before the ID check and logged
    // fewer lines than kConnected has. For a run that ended well the result still includes the
    // lines of kClosed.
    const auto from = owner.appends.begin() + static_cast<long>(std::min(kConnected.size(), owner.appends.size()));
    return {from, owner.appends.end()};
  }
  // The request's readInto looks at these bytes and does not own them. Size the vector first and
  // set readInto after, since an assign that reallocates would leave the request pointing at freed
  // memory.
  std::vector<std::uint8_t> readBytes;

  // The order of these members matters: the owner and the clock take the journal, the script takes
  // the clock, and the library takes the script and the journal. Members are built in the order
  // they are declared, so each comes after what it refers to.
  Journal journal;
  RecordingOwner owner{journal};
  FakeStepClock clock{journal};
  ScriptedLibrary script{clock};
  CountingLibrary library{script, journal};
  RunRequest request;
};

// --- read ------------------------------------------------------------------------------

TEST_F(WorkRun, AReadLogsItsSpanAndPagesAndPutsTheSpansBytesWhereTheRequestSays) {
  // A span that begins and ends inside a page: bytes just outside it stay out.
  script.flash = {{0x0FF00F, 0x01}, {0x0FF010, 0x02}, {0x0FF100, 0x03}, {0x0FF20F, 0x04}, {0x0FF210, 0x05}};
  // 0xAA is neither blank nor one of the scripted bytes, so a byte the read failed to fill would
  // show up in the comparison below.
  readBytes.assign(0x200, 0xAA);
  request.work = RunWork::Read;
  // Both ends belong to the span: 0x0FF20F - 0x0FF010 + 1 = 0x200, the 512 bytes of the log. It
  // touches pages 0x0FF0, 0x0FF1 and 0x0FF2, the first and last of them in part.
  request.span = FlashSpan{0x0FF010, 0x0FF20F};
  request.readInto = readBytes;
  request.successText = "Flash memory read into backup.mot.";
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(owner.appends, Concat({kConnected,
                                   {"Read flash memory... 0x0FF010-0x0FF20F, 3 pages\r\n", "512 bytes read.\r\n"},
                                   kClosed}));
  EXPECT_EQ(library.Calls(), Concat({kConnectCalls, Times(3, "ReadFlashPage"), {"KVBOOT_Reset"}}));
  // Pages are named by number, the address without its low 8 bits, and whole pages are read even
  // where the span covers just a part.
  EXPECT_EQ(library.pagesRead, (std::vector<std::uint32_t>{0x0FF0, 0x0FF1, 0x0FF2}));
  // A byte lands at its address less the start of the span: 0x0FF100 - 0x0FF010 = 0x0F0 and
  // 0x0FF20F - 0x0FF010 = 0x1FF. The neighbours 0x01 and 0x05 appear nowhere, and addresses the
  // script does not name read 0xFF.
  std::vector<std::uint8_t> expected(0x200, 0xFF);
  expected[0x000] = 0x02;
  expected[0x0F0] = 0x03;
  expected[0x1FF] = 0x04;
  EXPECT_EQ(readBytes, expected);
  // One position after each page, rounded down: 1 of 3 gives 33, 2 of 3 gives 66.
  EXPECT_EQ(owner.progress, (std::vector<int>{33, 66, 100}));
  EXPECT_EQ(owner.boxes, (std::vector<Box>{{"Flash memory read into backup.mot.", "Success", MessageIcon::None}}));
  EXPECT_EQ(owner.frontCalls, 1);
  EXPECT_TRUE(owner.FinishedLast());
  EXPECT_TRUE(Outcome().succeeded);
  const auto started = std::find(owner.facts.begin(), owner.facts.end(), "StepStarted Read flash memory");
  ASSERT_NE(started, owner.facts.end());
  // factsAfter runs parallel to facts and holds the log text that was last when the fact was told.
  // The step is therefore told after its line is in the log, not before.
  EXPECT_EQ(owner.factsAfter[static_cast<std::size_t>(started - owner.facts.begin())],
            "Read flash memory... 0x0FF010-0x0FF20F, 3 pages\r\n");
  // The number at the end of a StepEnded fact is the status of the step, 0 when it went well.
  EXPECT_EQ(*(started + 1), "StepEnded Read flash memory 0");
  EXPECT_EQ(*(started + 2), "StepStarted Close boot connection and reset device");
}

TEST_F(WorkRun, AReadWithoutASpanReadsTheWholeFlashAndBoxesInItsOwnWords) {
  // The whole flash is 0x080000 bytes, 2048 pages of 256. It is filled with 0 so that the 0xFF
  // expected below can only come from the read.
  readBytes.assign(0x080000, 0);
  request.work = RunWork::Read;
  request.readInto = readBytes;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(WorkLog(), Concat({{"Read flash memory... 0x080000-0x0FFFFF, 2048 pages\r\n", "524288 bytes read.\r\n"},
                               kClosed}));
  EXPECT_EQ(library.pagesRead.front(), 0x0800u);
  EXPECT_EQ(library.pagesRead.back(), 0x0FFFu);
  EXPECT_TRUE(std::all_of(readBytes.begin(), readBytes.end(), [](std::uint8_t b) { return b == 0xFF; }));
  // With no successText in the request the run falls back to its own words for the work.
  EXPECT_EQ(owner.boxes.back().text, "Flash memory read.");
}

// --- erase -----------------------------------------------------------------------------

TEST_F(WorkRun, AnEraseErasesEachBlockFromZeroUpThenReadsEveryPageOfEachBack) {
  request.work = RunWork::Erase;
  // Bit n stands for block n, so 0x11 asks for blocks 0 and 4. The order of the erases follows the
  // block numbers and not the addresses.
  request.eraseBlocks = (1u << 4) | (1u << 0);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(WorkLog(), Concat({{"Erase flash memory... blocks 0, 4\r\n", "Block 0 (0x0FF000-0x0FFFFF) erased.\r\n",
                                "Block 4 (0x0F8000-0x0F9FFF) erased.\r\n", "Check the erased blocks...\r\n",
                                "Every erased block reads blank.\r\n"},
                               kClosed}));
  // A block is named to the library by an address in it; the run passes its first one.
  EXPECT_EQ(library.erasedAt, (std::vector<std::uint32_t>{0x0FF000, 0x0F8000}));
  std::vector<std::uint32_t> pages;
  // Block 0 has 0x1000 bytes, 16 pages, and block 4 has 0x2000, 32 pages: 48 reads in all. They
  // follow the order of the erases, so the higher addresses come first, unlike the comparison of a
  // preverify.
  for (std::uint32_t n = 0x0FF0; n <= 0x0FFF; ++n) pages.push_back(n);
  for (std::uint32_t n = 0x0F80; n <= 0x0F9F; ++n) pages.push_back(n);
  EXPECT_EQ(library.pagesRead, pages);
  EXPECT_EQ(library.Calls(), Concat({kConnectCalls, Times(2, "EraseBlockHolding"), Times(48, "ReadFlashPage"),
                                     {"KVBOOT_Reset"}}));
  // Half the bar for the erases, half for the pages read back.
  ASSERT_EQ(owner.progress.size(), 50u);
  // Each of the two erases moves the bar by 25. The 48 pages share the other half, so the list has
  // 2 + 48 = 50 positions.
  EXPECT_EQ(owner.progress[0], 25);
  EXPECT_EQ(owner.progress[1], 50);
  EXPECT_TRUE(std::is_sorted(owner.progress.begin(), owner.progress.end()));
  EXPECT_EQ(owner.progress.back(), 100);
  EXPECT_EQ(owner.boxes, (std::vector<Box>{{"Blocks erased: each reads blank.", "Success", MessageIcon::None}}));
  EXPECT_TRUE(Outcome().succeeded);
  EXPECT_EQ(Outcome().blocksErased, 2u);
  EXPECT_EQ(Outcome().finding, std::nullopt);
  const std::vector<std::string> steps = {"StepStarted Erase flash memory", "StepEnded Erase flash memory 0",
                                          "StepStarted Check the erased blocks", "StepEnded Check the erased blocks 0"};
  const auto erase = std::find(owner.facts.begin(), owner.facts.end(), steps[0]);
  // The four facts are copied from the iterator below, so the test has to stop here if the step
  // was not told or fewer facts follow it.
  ASSERT_GE(std::distance(erase, owner.facts.end()), 4);
  EXPECT_EQ(std::vector<std::string>(erase, erase + 4), steps);
}

TEST_F(WorkRun, AnEraseOfOneBlockOrOfEveryBlockSaysSo) {
  request.work = RunWork::Erase;
  // A single block is logged as "block", more than one as "blocks". The box speaks of the whole
  // flash only when the mask names all blocks of the processor, as the second run here shows.
  request.eraseBlocks = 1u << 3;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(WorkLog().front(), "Erase flash memory... block 3\r\n");
  EXPECT_EQ(owner.boxes.back().text, "Blocks erased: each reads blank.");

  // Outcome expects exactly one outcome and WorkLog counts from the first append, so what the
  // first run left has to go before the second starts.
  owner.boxes.clear();
  owner.appends.clear();
  owner.outcomes.clear();
  request.eraseBlocks = 0x1FFF;  // the M16C/62P's 13 blocks
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(WorkLog().front(), "Erase flash memory... blocks 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12\r\n");
  EXPECT_EQ(owner.boxes.back().text, "Flash memory erased: every block reads blank.");
  EXPECT_EQ(Outcome().blocksErased, 13u);
}

// A device that says it erased a block that still holds a byte, or that
// refuses the erase: the work fails with a finding in the erase's terms.
TEST_F(WorkRun, ABlockThatHoldsDataAfterItsEraseFailsTheWorkWithAFinding) {
  // The scripted erase answers well, yet these bytes are still there when the block is read back.
  // Both lie in block 4, in pages 0x0F81 and 0x0F90, so the finding has to name the lower one.
  script.flash = {{0x0F8123, 0x00}, {0x0F9000, 0x00}};
  request.work = RunWork::Erase;
  request.eraseBlocks = (1u << 4) | (1u << 0);
  EXPECT_EQ(Run(), -1);
  const RunOutcome& outcome = Outcome();
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.failedStep, RunStep::CheckErased);
  // The last library call before the reset was a page read that went well. The outcome names the
  // erase and its status all the same, since it is the erase that did not do what it answered.
  EXPECT_EQ(outcome.failedCall, LibraryCall::Erase);
  EXPECT_EQ(outcome.status, ERR_ERASE);
  ASSERT_TRUE(outcome.finding);
  // The fields in order: kind, block, first and last address of the block, address of the first
  // byte that is not blank. The last two are page counts, which a blank check fills and which stay
  // 0 here.
  EXPECT_EQ(*outcome.finding, (RunFinding{FindingKind::NotErased, 4, 0x0F8000, 0x0F9FFF, 0x0F8123, 0, 0}));
  EXPECT_EQ(FindingText(*outcome.finding),
            "block 4 (0x0F8000-0x0F9FFF) holds data after the device said it erased it (first at 0x0F8123)");
  // Counts the erases the device answered well, so block 4 is in it although its check failed.
  EXPECT_EQ(outcome.blocksErased, 2u);
  // The reads went through the 16 pages of block 0, then 0x0F80, then 0x0F81, where the byte at
  // 0x0F8123 ended the step.
  EXPECT_EQ(library.pagesRead.back(), 0x0F81u) << "no page is read after the one that holds data";
  EXPECT_EQ(owner.appends.back(), "[ERROR] Check the erased blocks failed.\r\n");
  EXPECT_EQ(library.Count(Call::Reset), 1);
  EXPECT_EQ(library.Calls().back(), "KVBOOT_Reset");
  EXPECT_EQ(owner.boxes, std::vector<Box>{kErrorBox});
  EXPECT_EQ(owner.facts.back(), "RunEnded failed Check the erased blocks " + std::to_string(ERR_ERASE));
}

TEST_F(WorkRun, ABlockWhoseEraseTheDeviceRefusesFailsTheWorkWithAFinding) {
  // The key is a kind of call and which one of that kind, counted from 1. Blocks are erased in the
  // order 0, 4, 5, so the second erase is the one of block 4.
  script.statusOfCall[{Call::EraseBlock, 2}] = ERR_ERASE;
  request.work = RunWork::Erase;
  request.eraseBlocks = (1u << 4) | (1u << 0) | (1u << 5);
  EXPECT_EQ(Run(), -1);
  const RunOutcome& outcome = Outcome();
  EXPECT_EQ(outcome.failedStep, RunStep::EraseFlash);
  // A refusal with ERR_ERASE is told as LibraryCall::Erase together with a finding. Other statuses
  // of the same library call keep LibraryCall::EraseBlock and bring no finding, as the
  // EraseNotAnswered and EraseStoppedBetweenBlocks cases show.
  EXPECT_EQ(outcome.failedCall, LibraryCall::Erase);
  EXPECT_EQ(outcome.status, ERR_ERASE);
  ASSERT_TRUE(outcome.finding);
  EXPECT_EQ(FindingText(*outcome.finding), "block 4 (0x0F8000-0x0F9FFF) could not be erased");
  EXPECT_EQ(outcome.blocksErased, 1u);
  EXPECT_EQ(WorkLog(), (std::vector<std::string>{"Erase flash memory... blocks 0, 4, 5\r\n",
                                                 "Block 0 (0x0FF000-0x0FFFFF) erased.\r\n",
                                                 "[ERROR] Erase flash memory failed.\r\n"}));
  // erasedAt also records the refused attempt, so it holds blocks 0 and 4 while blocksErased
  // counts block 0 alone.
  EXPECT_EQ(library.erasedAt.size(), 2u) << "block 5 is not erased after the refusal";
  EXPECT_EQ(library.Count(Call::ReadPage), 0);
  EXPECT_EQ(library.Count(Call::Reset), 1);
}

// --- blank check -----------------------------------------------------------------------

TEST_F(WorkRun, ABlankFlashPassesTheBlankCheckOfTheWholeFlash) {
  // No span is set, so the check covers the whole flash, and with no bytes in the script each
  // address reads 0xFF.
  request.work = RunWork::BlankCheck;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(WorkLog(),
            Concat({{"Blank check... 0x080000-0x0FFFFF, 2048 pages\r\n", "Every byte reads 0xFF.\r\n"}, kClosed}));
  EXPECT_EQ(library.Count(Call::ReadPage), 2048);
  EXPECT_EQ(owner.progress.back(), 100);
  EXPECT_EQ(owner.boxes, (std::vector<Box>{{"Flash memory blank: 0x080000-0x0FFFFF reads 0xFF.", "Success",
                                            MessageIcon::None}}));
  EXPECT_TRUE(Outcome().succeeded);
}

TEST_F(WorkRun, AFlashThatHoldsDataFailsTheBlankCheckWithHowManyPagesAndWhereFirst) {
  // Three bytes in two pages: 0x0F0010 and 0x0F0020 share page 0x0F00, and 0x0FFFFF is in page
  // 0x0FFF. The finding counts pages, hence 2 of 256.
  script.flash = {{0x0F0010, 0x00}, {0x0F0020, 0x7F}, {0x0FFFFF, 0xFE}};
  request.work = RunWork::BlankCheck;
  request.span = FlashSpan{0x0F0000, 0x0FFFFF};
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(WorkLog(), (std::vector<std::string>{"Blank check... 0x0F0000-0x0FFFFF, 256 pages\r\n",
                                                 "[ERROR] Blank check failed.\r\n"}));
  // Unlike the check after an erase, this one reads on past the first page with data, because the
  // finding tells how many there are.
  EXPECT_EQ(library.Count(Call::ReadPage), 256) << "every page is counted";
  const RunOutcome& outcome = Outcome();
  EXPECT_EQ(outcome.failedStep, RunStep::BlankCheck);
  // No verify call was made. The outcome borrows the call and status of a failed verify, and the
  // finding is what tells a flash that is not blank from a real failure of that call.
  EXPECT_EQ(outcome.failedCall, LibraryCall::Verify);
  EXPECT_EQ(outcome.status, ERR_COMM);
  ASSERT_TRUE(outcome.finding);
  EXPECT_EQ(*outcome.finding, (RunFinding{FindingKind::NotBlank, 0, 0x0F0000, 0x0FFFFF, 0x0F0010, 2, 256}));
  EXPECT_EQ(FindingText(*outcome.finding),
            "not blank: 2 of 256 pages of 0x0F0000-0x0FFFFF hold data; the first byte that is not 0xFF is at 0x0F0010");
  EXPECT_EQ(library.Count(Call::Reset), 1);
  EXPECT_EQ(owner.boxes, std::vector<Box>{kErrorBox});
}

TEST_F(WorkRun, TheBlankCheckJudgesOnlyTheBytesOfItsSpan) {
  // One byte lies just before the span in the same page 0x0F00, the other just after it at the
  // start of page 0x0F01. The first gets read along with its page and must not count; the second
  // page is not read at all.
  script.flash = {{0x0F000F, 0x00}, {0x0F0100, 0x00}};
  request.work = RunWork::BlankCheck;
  request.span = FlashSpan{0x0F0010, 0x0F00FF};
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(WorkLog().front(), "Blank check... 0x0F0010-0x0F00FF, 1 pages\r\n");
  EXPECT_EQ(owner.boxes.back().text, "Flash memory blank: 0x0F0010-0x0F00FF reads 0xFF.");
}

// --- preverify --------------------------------------------------------------------------

struct PreverifyCase {
  const char* name;
  // Laid over the bytes of the image. A value of 0xFF takes the byte out of the scripted flash,
  // which then reads it as erased.
  std::map<std::uint32_t, std::uint8_t> change;  // bytes of the flash beside what a pass leaves
  // A mask with bit n for block n, the form in which the run hands the blocks to the erase and
  // program calls.
  std::uint16_t differing;                       // 0: identical
  std::vector<std::string> log;                  // from the comparison on, up to the reset
  // The comparison leaves a block at its first differing page, so this tells where it stopped and
  // not just whether it found the difference.
  std::uint32_t pagesRead;
};

// GoogleTest finds this by argument lookup and prints the name of the case in its messages.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const PreverifyCase& c, std::ostream* os) { *os << c.name; }

class Preverify : public WorkRun, public ::testing::WithParamInterface<PreverifyCase> {};

// The number is what the comparison covers, 32 pages of block 4 and 16 of block 0. It stays 48 in
// the log even when fewer pages are read.
const std::string kCompare = "Compare flash memory with the file... 48 pages\r\n";

TEST_P(Preverify, ComparesEveryPageOfTheImagesBlocksAndWritesOnlyTheBlocksThatDiffer) {
  const PreverifyCase& c = GetParam();
  const auto image = ImageOf(kImage);
  script.flash = BytesOf(kImage);
  // The scripted flash holds just the bytes that are set, so an erased byte is taken out of the
  // map instead of being stored.
  for (const auto& [address, byte] : c.change) {
    if (byte == 0xFF) {
      script.flash.erase(address);
    } else {
      script.flash[address] = byte;
    }
  }
  // 16 + 256 + 16 bytes of the image. The run logs the length the library answers, so the script
  // has to supply it.
  script.programLength = 288;
  request.work = RunWork::Preverify;
  request.image = image.get();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(owner.appends,
            Concat({kConnected, {"Loading file...\r\n", "File successfully loaded.\r\nProgram length: ", "288 Bytes\r\n"},
                    c.log, kClosed}));
  // Compares pointers: the run hands on the caller's own image.
  EXPECT_EQ(library.loadedImages, (std::vector<const quillon::FirmwareImage*>{image.get()}));
  EXPECT_EQ(library.Count(Call::ReadFile), 0);
  EXPECT_EQ(library.Count(Call::ReadPage), static_cast<int>(c.pagesRead));
  const RunOutcome& outcome = Outcome();
  EXPECT_TRUE(outcome.succeeded);
  if (c.differing == 0) {
    EXPECT_EQ(outcome.preverified, PreverifyVerdict::Identical);
    EXPECT_TRUE(library.eraseMasks.empty());
    EXPECT_TRUE(library.programMasks.empty());
    EXPECT_EQ(library.Count(Call::Verify), 0);
    EXPECT_EQ(library.Count(Call::Erase) + library.Count(Call::Program), 0);
    EXPECT_EQ(outcome.blocksErased, 0u);
    // An identical device gives counts of 0, not an empty value: the run knows that it wrote
    // nothing.
    EXPECT_EQ(outcome.pagesWritten, 0u);
    EXPECT_EQ(outcome.pagesSkipped, 0u);
    EXPECT_EQ(owner.boxes, (std::vector<Box>{{"The device already holds the file.", "Success", MessageIcon::None}}));
  } else {
    EXPECT_EQ(outcome.preverified, PreverifyVerdict::Differed);
    // One call takes all differing blocks as a mask, and the same mask goes to the program call.
    // If the two differed, a block could be written without its erase.
    EXPECT_EQ(library.eraseMasks, std::vector<std::uint16_t>{c.differing});
    EXPECT_EQ(library.programMasks, std::vector<std::uint16_t>{c.differing});
    EXPECT_EQ(library.Count(Call::Verify), 1);
    EXPECT_EQ(library.Count(Call::Erase) + library.Count(Call::Program), 0) << "only the differing blocks";
    EXPECT_EQ(outcome.blocksErased, static_cast<std::uint32_t>(std::popcount(c.differing)));
    EXPECT_EQ(owner.boxes, (std::vector<Box>{{"Flash memory successfully written.", "Success", MessageIcon::None}}));
  }
  EXPECT_EQ(library.Calls().back(), "KVBOOT_Reset");
  EXPECT_EQ(library.Count(Call::Reset), 1);
}

// Pages 0x0F80 and 0x0F82 are the two of the image in block 4. The verify still covers all 3 pages
// of the image, block 0 included, though that block was not written.
const std::vector<std::string> kBlock4Written = {kCompare, "Erase flash memory... block 4 differ\r\n",
                                                 "Write to flash memory... 2 pages\r\n",
                                                 "Verify flash memory... 3 pages\r\n",
                                                 "Flash memory successfully written.\r\n"};

// The read counts follow from where each block first differs. 0x0F9F00 is in the last page of
// block 4: 32 + 16 = 48. 0x0F82FF is in its third: 3 + 16 = 19. With 0x0F9000 in the 17th page of
// block 4 and 0x0FF800 in the 9th of block 0, it is 17 + 9 = 26.
INSTANTIATE_TEST_SUITE_P(
    Cases, Preverify,
    ::testing::Values(
        PreverifyCase{"Identical", {}, 0,
                      {kCompare, "The device already holds the file: nothing to erase or write.\r\n"}, 48},
        // Block 4 is read first (the lower addresses), and no further once
        // its first page differs: 1 page of it, then the 16 of block 0.
        PreverifyCase{"ADifferingByteOfTheImage", {{0x0F8005, 0x00}}, 1u << 4, kBlock4Written, 17},
        PreverifyCase{"AByteOfTheImageErased", {{0x0F8005, 0xFF}}, 1u << 4, kBlock4Written, 17},
        PreverifyCase{"AStrayByteInTheGapOfADataPage", {{0x0F8010, 0x00}}, 1u << 4, kBlock4Written, 17},
        // A page the image leaves blank, of a block it touches: a pass
        // would erase the byte, so the device does not hold the file.
        PreverifyCase{"AStrayByteInAnUnusedPageOfAUsedBlock", {{0x0F9F00, 0x5A}}, 1u << 4, kBlock4Written, 48},
        PreverifyCase{"AStrayByteInTheImagesBlankPage", {{0x0F82FF, 0x00}}, 1u << 4, kBlock4Written, 19},
        PreverifyCase{"AStrayByteInBlock0",
                      {{0x0FFFFF, 0x00}},
                      1u << 0,
                      {kCompare, "Erase flash memory... block 0 differ\r\n", "Write to flash memory... 1 pages\r\n",
                       "Verify flash memory... 3 pages\r\n", "Flash memory successfully written.\r\n"},
                      48},
        PreverifyCase{"StrayBytesInBothBlocks",
                      {{0x0F9000, 0x00}, {0x0FF800, 0x00}},
                      (1u << 4) | (1u << 0),
                      {kCompare, "Erase flash memory... blocks 0, 4 differ\r\n", "Write to flash memory... 3 pages\r\n",
                       "Verify flash memory... 3 pages\r\n", "Flash memory successfully written.\r\n"},
                      26},
        // Block 5 is no block of the image: a pass leaves it as it is.
        PreverifyCase{"DataOutsideTheImagesBlocks",
                      {{0x0F0000, 0x00}, {0x0F7FFF, 0x00}},
                      0,
                      {kCompare, "The device already holds the file: nothing to erase or write.\r\n"},
                      48}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkRun, PreverifyTellsThePagesItsWriteLeftOutAnswerPaced) {
  const auto image = ImageOf(kImage);
  script.flash = BytesOf(kImage);
  script.flash[0x0F9000] = 0x00;  // block 4 differs: pages 0x0F80 and 0x0F82 (blank) are written
  request.work = RunWork::Preverify;
  request.image = image.get();
  // Paced by the answers, the write leaves out page 0x0F82, which holds nothing but 0xFF and is
  // blank after the erase. The page in block 0 counts in neither number, because that block does
  // not differ. The scripted flash stays as set, so the second run finds the same difference.
  for (const auto& [pacing, written, skipped] :
       {std::tuple{RunPacing::Prescribed, 2u, 0u}, std::tuple{RunPacing::Fast, 1u, 1u}}) {
    owner.outcomes.clear();
    request.pacing = pacing;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Outcome().pagesWritten, written);
    EXPECT_EQ(Outcome().pagesSkipped, skipped);
  }
}

// --- the steps of every work ----------------------------------------------------------------

struct StepsCase {
  const char* name;
  // Called after the test has set a span and a destination, so a case changes just what its work
  // needs. The image belongs to the test and outlives the run, so the request may point at it.
  std::function<void(RunRequest&, ScriptedLibrary&, const quillon::FirmwareImage&)> setUp;
  std::vector<RunStep> steps;      // after the ID check, up to the reset
  // Compared from the end of the record, because the number of positions before it depends on the
  // work.
  std::vector<int> progressTail;   // the bar's last positions
};

void PrintTo(const StepsCase& c, std::ostream* os) { *os << c.name; }

class WorkSteps : public WorkRun, public ::testing::WithParamInterface<StepsCase> {};

// Each step begins right after its line and ends once, in the work's order,
// and the bar ends where the work leaves it.
TEST_P(WorkSteps, EachBeginsRightAfterItsLineAndEndsOnce) {
  const auto image = ImageOf(kImage);
  // 0x400 bytes fit the span of four pages, which gives the read and the blank check the positions
  // 25, 50, 75, 100.
  readBytes.assign(0x400, 0);
  request.span = FlashSpan{0x0F0000, 0x0F03FF};
  request.readInto = readBytes;
  GetParam().setUp(request, script, *image);
  // Stops the test at a failed run, since the facts examined below would be incomplete, and prints
  // the log to show where it ended.
  ASSERT_EQ(Run(), 0) << owner.Log();
  std::vector<RunStep> started;
  for (std::size_t i = 0; i < owner.facts.size(); ++i) {
    const std::string& fact = owner.facts[i];
    if (!fact.starts_with("StepStarted ")) continue;
    // 12 is the length of "StepStarted " with its space; what remains is the name of the step.
    const std::string name = fact.substr(12);
    // The journal writes each step by its log name.
    const auto* step = std::find_if(std::begin(kRunSteps), std::end(kRunSteps),
                                    [&name](RunStep s) { return name == StepName(s); });
    ASSERT_NE(step, std::end(kRunSteps)) << name;
    started.push_back(*step);
    const std::string& line = owner.factsAfter[i];
    // Searches inside the text because an append can hold more than the step's own line: the first
    // one opens with a row of dashes.
    EXPECT_TRUE(line.find(name + "...") != std::string::npos && line.ends_with("\r\n")) << name << " after " << line;
    ASSERT_LT(i + 1, owner.facts.size());
    // Takes the next fact that speaks of any step. If another step started before this one ended,
    // that start would be found here and the comparison below would fail. Facts of other kinds may
    // lie between.
    const auto ended = std::find_if(owner.facts.begin() + static_cast<long>(i) + 1, owner.facts.end(),
                                    [](const std::string& f) { return f.starts_with("Step"); });
    ASSERT_NE(ended, owner.facts.end());
    EXPECT_EQ(*ended, "StepEnded " + name + " 0") << "the step's end comes before any other step";
  }
  const std::vector<RunStep> connect = {RunStep::OpenDevice, RunStep::OpenBootConnection,
                                        RunStep::InitializeBootConnection, RunStep::CheckProcessorId};
  std::vector<RunStep> expected = connect;
  expected.insert(expected.end(), GetParam().steps.begin(), GetParam().steps.end());
  expected.push_back(RunStep::ResetDevice);
  EXPECT_EQ(started, expected);
  const std::vector<int>& tail = GetParam().progressTail;
  // Keeps the subtraction below from going before the start of the list.
  ASSERT_GE(owner.progress.size(), tail.size());
  EXPECT_EQ(std::vector<int>(owner.progress.end() - static_cast<long>(tail.size()), owner.progress.end()), tail);
}

// The bar counts pages, rounded down: 46 of 48 gives 95 and 47 gives 97. A block that differs
// counts in full at once, so the blank device jumps to 32 of 48, which is 66, then to 100, and the
// write starts the bar again from 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkSteps,
    ::testing::Values(
        StepsCase{"Read", [](RunRequest& r, ScriptedLibrary&, const quillon::FirmwareImage&) { r.work = RunWork::Read; },
                  {RunStep::ReadFlash}, {25, 50, 75, 100}},
        StepsCase{"Erase",
                  [](RunRequest& r, ScriptedLibrary&, const quillon::FirmwareImage&) {
                    r.work = RunWork::Erase, r.eraseBlocks = 1u << 1;
                  },
                  {RunStep::EraseFlash, RunStep::CheckErased}, {93, 96, 100}},
        StepsCase{"BlankCheck",
                  [](RunRequest& r, ScriptedLibrary&, const quillon::FirmwareImage&) { r.work = RunWork::BlankCheck; },
                  {RunStep::BlankCheck}, {25, 50, 75, 100}},
        StepsCase{"PreverifyOfADeviceThatHoldsTheFile",
                  [](RunRequest& r, ScriptedLibrary& s, const quillon::FirmwareImage& image) {
                    r.work = RunWork::Preverify, r.image = &image, s.flash = BytesOf(kImage);
                  },
                  {RunStep::LoadFile, RunStep::CompareFlash}, {95, 97, 100}},
        StepsCase{"PreverifyOfABlankDevice",
                  [](RunRequest& r, ScriptedLibrary&, const quillon::FirmwareImage& image) {
                    r.work = RunWork::Preverify, r.image = &image;
                  },
                  {RunStep::LoadFile, RunStep::CompareFlash, RunStep::EraseFlash, RunStep::WriteFlash,
                   RunStep::VerifyFlash},
                  // Block 4 differs at its first page: its 32 pages count as
                  // compared; block 0 at its first as well. The write from 0.
                  {66, 100, 0, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- every failing call of every work ------------------------------------------------------

struct FailureCase {
  const char* name;
  RunWork work;
  Call call;  // the call that fails,
  int nth;    // its nth call,
  int status; // with this status
  RunStep step;
  // Usually the export or session call that failed. It differs from the library call when the
  // device refuses an erase, which is told as Erase.
  LibraryCall outcomeCall;
  int outcomeStatus;
  std::string lastLine;  // of the log
  // 0 while the boot loader has not answered the ID check, 1 from then on. A failed ID check is an
  // answer, so it is followed by a reset.
  int resets;
  bool finding = false;
  // The calls after the failed one: the reset when there is one.
  std::vector<std::string> after = {};
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WorkFailure : public WorkRun, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // Gives the request what any of the works could need, so that a row has to name just the work.
  // The image is left out for the works that take none, because a request may not combine them.
  void SetUp() override {
    image_ = ImageOf(kImage);
    readBytes.assign(0x400, 0);
    request.work = GetParam().work;
    request.image = GetParam().work == RunWork::Preverify || GetParam().work == RunWork::Program ? image_.get() : nullptr;
    request.span = FlashSpan{0x0F0000, 0x0F03FF};
    request.readInto = readBytes;
    request.eraseBlocks = (1u << 4) | (1u << 0);
    // Preverify finds block 4 differing, so that it goes on to every step;
    // the other works find the flash blank.
    if (GetParam().work == RunWork::Preverify) {
      script.flash = BytesOf(kImage);
      // The byte is in the last page of block 4, so the comparison reads all 48 pages. With a
      // difference further up front the 40th read, which ComparisonStoppedBetweenPages fails,
      // would not be reached.
      script.flash[0x0F9F00] = 0x5A;
    }
  }
  // Owns the image the request points at, so it lives as long as the fixture.
  std::unique_ptr<quillon::FirmwareImage> image_;
};

TEST_P(WorkFailure, ReachesTheOutcomeAndResetsTheDeviceOnceAfterTheIdCheck) {
  const FailureCase& c = GetParam();
  script.statusOfCall[{c.call, c.nth}] = c.status;
  EXPECT_EQ(Run(), -1);
  const RunOutcome& outcome = Outcome();
  EXPECT_FALSE(outcome.succeeded);
  EXPECT_EQ(outcome.failedStep, c.step) << StepName(outcome.failedStep);
  EXPECT_EQ(outcome.failedCall, c.outcomeCall) << ExportName(outcome.failedCall);
  EXPECT_EQ(outcome.status, c.outcomeStatus);
  EXPECT_EQ(outcome.finding.has_value(), c.finding);
  // Holds for runs without a reset as well: the status stays 0 when no reset was tried.
  EXPECT_EQ(outcome.resetStatus, 0);
  ASSERT_FALSE(owner.appends.empty());
  EXPECT_EQ(owner.appends.back(), c.lastLine);
  EXPECT_EQ(owner.Log().find("Close boot connection and reset device"), std::string::npos);
  EXPECT_EQ(owner.boxes, std::vector<Box>{kErrorBox});
  EXPECT_EQ(owner.frontCalls, 0);
  EXPECT_TRUE(owner.FinishedLast());
  // The failed call is the last of its kind, and only the reset follows it.
  EXPECT_EQ(library.Count(c.call), c.nth) << "nothing of its kind after it";
  EXPECT_EQ(library.Count(Call::Reset), c.resets);
  // The row's own list wins; otherwise it is the reset alone, or nothing when the run may not
  // reset.
  const std::vector<std::string> after =
      !c.after.empty() ? c.after : c.resets == 1 ? std::vector<std::string>{"KVBOOT_Reset"} : std::vector<std::string>{};
  const std::vector<std::string> calls = library.Calls();
  // Makes sure there is a call before the expected tail, since the index in the next check would
  // otherwise wrap below zero.
  ASSERT_GT(calls.size(), after.size());
  EXPECT_EQ(calls[calls.size() - after.size() - 1], ExportName(c.call));
  EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<long>(after.size()), calls.end()), after);
}

// ERR_FAILED stands in the rows where the work is stopped, and it reaches the outcome unchanged.
// The nth call has to exist for a row to test anything: the span has 4 pages, and the erase reads
// back 16 pages of block 0 first, so its 20th read is in block 4.
const FailureCase kFailures[] = {
    // The connection, the same for every work: a reset only once the boot
    // loader answered the ID check.
    {"JumpFails", RunWork::Erase, Call::Jump, 1, ERR_NO_ANSWER, RunStep::OpenBootConnection, LibraryCall::Jump,
     ERR_NO_ANSWER, "[ERROR] Could not open boot connection.\r\n", 0, false, {"VUZA_Close"}},
    {"InitFails", RunWork::Read, Call::Init, 1, ERR_NO_ANSWER, RunStep::InitializeBootConnection, LibraryCall::Init,
     ERR_NO_ANSWER, "[ERROR] Could not initialize boot connection.\r\n", 0},
    {"IdCheckFails", RunWork::BlankCheck, Call::IdCheck, 1, ERR_ID, RunStep::CheckProcessorId, LibraryCall::IdCheck,
     ERR_ID, "[ERROR] ID check failed!\r\n", 1},
    {"IdCheckStopped", RunWork::Preverify, Call::IdCheck, 1, ERR_FAILED, RunStep::CheckProcessorId,
     LibraryCall::IdCheck, ERR_FAILED, "[ERROR] ID check failed!\r\n", 1},
    // Read.
    {"ReadPageFails", RunWork::Read, Call::ReadPage, 2, ERR_COMM, RunStep::ReadFlash, LibraryCall::ReadPage, ERR_COMM,
     "[ERROR] Read flash memory failed.\r\n", 1},
    {"ReadStoppedBetweenPages", RunWork::Read, Call::ReadPage, 3, ERR_FAILED, RunStep::ReadFlash,
     LibraryCall::ReadPage, ERR_FAILED, "[ERROR] Read flash memory failed.\r\n", 1},
    // Erase.
    {"EraseNotAnswered", RunWork::Erase, Call::EraseBlock, 1, ERR_NO_ANSWER, RunStep::EraseFlash,
     LibraryCall::EraseBlock, ERR_NO_ANSWER, "[ERROR] Erase flash memory failed.\r\n", 1},
    {"EraseStoppedBetweenBlocks", RunWork::Erase, Call::EraseBlock, 2, ERR_FAILED, RunStep::EraseFlash,
     LibraryCall::EraseBlock, ERR_FAILED, "[ERROR] Erase flash memory failed.\r\n", 1},
    {"EraseRefused", RunWork::Erase, Call::EraseBlock, 1, ERR_ERASE, RunStep::EraseFlash, LibraryCall::Erase,
     ERR_ERASE, "[ERROR] Erase flash memory failed.\r\n", 1, true},
    {"ReadBackFails", RunWork::Erase, Call::ReadPage, 5, ERR_NO_ANSWER, RunStep::CheckErased, LibraryCall::ReadPage,
     ERR_NO_ANSWER, "[ERROR] Check the erased blocks failed.\r\n", 1},
    {"ReadBackStoppedBetweenPages", RunWork::Erase, Call::ReadPage, 20, ERR_FAILED, RunStep::CheckErased,
     LibraryCall::ReadPage, ERR_FAILED, "[ERROR] Check the erased blocks failed.\r\n", 1},
    // Blank check.
    {"BlankCheckReadFails", RunWork::BlankCheck, Call::ReadPage, 1, ERR_COMM, RunStep::BlankCheck,
     LibraryCall::ReadPage, ERR_COMM, "[ERROR] Blank check failed.\r\n", 1},
    {"BlankCheckStoppedBetweenPages", RunWork::BlankCheck, Call::ReadPage, 4, ERR_FAILED, RunStep::BlankCheck,
     LibraryCall::ReadPage, ERR_FAILED, "[ERROR] Blank check failed.\r\n", 1},
    // Preverify: a failed read of the comparison is the comparison's, not a verify.
    {"ImageRefused", RunWork::Preverify, Call::LoadImage, 1, ERR_NO_IMAGE, RunStep::LoadFile, LibraryCall::LoadImage,
     ERR_NO_IMAGE, "[ERROR] Could not load file!\r\n", 1},
    {"ComparisonReadFails", RunWork::Preverify, Call::ReadPage, 3, ERR_COMM, RunStep::CompareFlash,
     LibraryCall::ReadPage, ERR_COMM, "[ERROR] Could not read flash memory!\r\n", 1},
    {"ComparisonStoppedBetweenPages", RunWork::Preverify, Call::ReadPage, 40, ERR_FAILED, RunStep::CompareFlash,
     LibraryCall::ReadPage, ERR_FAILED, "[ERROR] Could not read flash memory!\r\n", 1},
    {"EraseOfTheDifferingBlocksFails", RunWork::Preverify, Call::EraseBlocks, 1, ERR_ERASE, RunStep::EraseFlash,
     LibraryCall::EraseBlocks, ERR_ERASE, "[ERROR] Could not erase flash memory!\r\n", 1},
    {"WriteOfTheDifferingBlocksFails", RunWork::Preverify, Call::ProgramBlocks, 1, ERR_PROGRAM, RunStep::WriteFlash,
     LibraryCall::ProgramBlocks, ERR_PROGRAM, "[ERROR] Could not write to flash memory!\r\n", 1},
    {"WriteStopped", RunWork::Preverify, Call::ProgramBlocks, 1, ERR_FAILED, RunStep::WriteFlash,
     LibraryCall::ProgramBlocks, ERR_FAILED, "[ERROR] Could not write to flash memory!\r\n", 1},
    {"VerifyFails", RunWork::Preverify, Call::Verify, 1, ERR_COMM, RunStep::VerifyFlash, LibraryCall::Verify,
     ERR_COMM, "[ERROR] Verifing failed.\r\n", 1},
    // A program pass of an image.
    {"ImageOfAPassRefused", RunWork::Program, Call::LoadImage, 1, ERR_NO_IMAGE, RunStep::LoadFile,
     LibraryCall::LoadImage, ERR_NO_IMAGE, "[ERROR] Could not load file!\r\n", 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, WorkFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// --- requests the run refuses ----------------------------------------------------------------

// The images a refused request may name: the test image, and one of the
// M32C/87.
struct Images {
  // Both pointers are borrowed from the fixture, which keeps the images alive during the run.
  const quillon::FirmwareImage* ours;
  const quillon::FirmwareImage* m32c87;
};

struct RefusedCase {
  const char* name;
  // Makes one request out of the fixture's that the run must not accept. Since SetUp fills in the
  // rest, the change is what causes the refusal.
  std::function<void(RunRequest&, const Images&)> change;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedWork : public WorkRun, public ::testing::WithParamInterface<RefusedCase> {
 protected:
  // A span of 256 bytes in the flash, a destination of the same size and a block the processor
  // has: none of these is a reason to refuse until a case changes it.
  void SetUp() override {
    readBytes.assign(0x100, 0);
    request.span = FlashSpan{0x0F0000, 0x0F00FF};
    request.readInto = readBytes;
    request.eraseBlocks = 1u << 4;
  }
  std::unique_ptr<quillon::FirmwareImage> ours_ = ImageOf(kImage);
  std::unique_ptr<quillon::FirmwareImage> m32c87_ = ImageOf({{0xFF0000, {1, 2, 3}}}, 6);
};

TEST_P(RefusedWork, EndsInTheErrorBoxBeforeAnyLibraryCall) {
  GetParam().change(request, Images{ours_.get(), m32c87_.get()});
  EXPECT_EQ(Run(), -1);
  // The request is checked before the device is opened, so nothing has to be closed or reset.
  EXPECT_EQ(library.Total(), 0);
  EXPECT_EQ(owner.boxes, std::vector<Box>{kErrorBox});
  // The owner is told of the end even for a refused start, although the log and the facts stay
  // empty.
  EXPECT_TRUE(owner.FinishedLast());
  EXPECT_TRUE(owner.appends.empty());
  EXPECT_TRUE(owner.facts.empty()) << "a refused start tells no facts";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedWork,
    ::testing::Values(
        RefusedCase{"ReadWithNowhereForItsBytes",
                    [](RunRequest& r, const Images&) { r.work = RunWork::Read, r.readInto = {}; }},
        RefusedCase{"ReadIntoFewerBytesThanTheSpan",
                    [](RunRequest& r, const Images&) { r.work = RunWork::Read, r.readInto = r.readInto.first(0xFF); }},
        RefusedCase{"ReadOfASpanBelowTheFlash",
                    [](RunRequest& r, const Images&) { r.work = RunWork::Read, r.span = FlashSpan{0x07FF00, 0x07FFFF}; }},
        RefusedCase{"BlankCheckOfASpanBelowTheFlash",
                    [](RunRequest& r, const Images&) {
                      // 256 bytes that begin one below the flash and end inside it, so a check of
                      // the last address alone would let the span through.
                      r.work = RunWork::BlankCheck, r.span = FlashSpan{0x07FFFF, 0x0800FE};
                    }},
        RefusedCase{"BlankCheckAboveTheTop",
                    [](RunRequest& r, const Images&) {
                      // The counterpart at the top: the span begins in the flash and ends one
                      // address above 0x0FFFFF.
                      r.work = RunWork::BlankCheck, r.span = FlashSpan{0x0FFF01, 0x100000};
                    }},
        RefusedCase{"BlankCheckOfAReversedSpan",
                    [](RunRequest& r, const Images&) {
                      // The last address is one below the first, so last - first + 1 gives 0: a
                      // size computed that way would look like an empty span, not a wrong one.
                      r.work = RunWork::BlankCheck, r.span = FlashSpan{0x0F0100, 0x0F00FF};
                    }},
        RefusedCase{"EraseOfNoBlock", [](RunRequest& r, const Images&) { r.work = RunWork::Erase, r.eraseBlocks = 0; }},
        RefusedCase{"EraseOfABlockTheProcessorLacks",
                    [](RunRequest& r, const Images&) {
                      // Blocks run from 0 to 12, so bit 13 names none. The valid bit for block 4
                      // does not save the request; the run refuses it whole and does not erase the
                      // part it could.
                      r.work = RunWork::Erase, r.eraseBlocks = (1u << 4) | (1u << 13);
                    }},
        RefusedCase{"PreverifyWithoutAnImage", [](RunRequest& r, const Images&) { r.work = RunWork::Preverify; }},
        RefusedCase{"PreverifyOfAnImageOfAnotherProcessor",
                    [](RunRequest& r, const Images& i) { r.work = RunWork::Preverify, r.image = i.m32c87; }},
        RefusedCase{"ProgramOfAnImageOfAnotherProcessor",
                    [](RunRequest& r, const Images& i) { r.work = RunWork::Program, r.image = i.m32c87; }},
        RefusedCase{"PreverifyForNoSuchProcessor",
                    [](RunRequest& r, const Images& i) {
                      // The image is one the fixture's own processor would take, so it is the
                      // processor code that is at fault.
                      r.work = RunWork::Preverify, r.image = i.ours, r.processorCode = 7;
                    }},
        RefusedCase{"BlankCheckForNoSuchProcessor",
                    [](RunRequest& r, const Images&) { r.work = RunWork::BlankCheck, r.processorCode = 0; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The exports' calls alone cannot do the works: a run of them refuses any
// work beyond program and verify, and any image, before touching the library.
TEST_F(WorkRun, TheExportsCallsAloneRefuseTheSessionsWorks) {
  const auto image = ImageOf(kImage);
  // The type of the reference decides here. Run passes the same object by its own type and gets
  // the session's works; seen as a RunLibrary it offers the exports' calls alone.
  RunLibrary& exportsOnly = library;
  struct Case {
    RunWork work;
    const quillon::FirmwareImage* image;
  };
  for (const Case& c : {Case{RunWork::Read, nullptr}, Case{RunWork::Erase, nullptr}, Case{RunWork::BlankCheck, nullptr},
                        Case{RunWork::Preverify, image.get()}, Case{RunWork::Program, image.get()},
                        Case{RunWork::Verify, image.get()}}) {
    // Large enough for the whole flash, as no span is set. Together with the block below it keeps
    // the requests complete, so the refusal comes from the kind of library.
    readBytes.assign(0x080000, 0);
    request.readInto = readBytes;
    request.eraseBlocks = 1;
    request.work = c.work;
    request.image = c.image;
    owner.boxes.clear();
    EXPECT_EQ(ProgrammingRun(request, owner, exportsOnly, clock), -1);
    EXPECT_EQ(owner.boxes, std::vector<Box>{kErrorBox});
  }
  // Checked once after the loop: the count and the log are not cleared between the runs, so a
  // single call or line from any of them would show.
  EXPECT_EQ(library.Total(), 0);
  EXPECT_TRUE(owner.appends.empty());
}

// --- a program pass of an image ----------------------------------------------------------

TEST_F(WorkRun, AProgramPassOfAnImageLoadsItInPlaceOfTheFile) {
  const auto image = ImageOf(kImage);
  script.programLength = 288;
  // The image takes precedence over the path: the expected calls have LoadImage where a file would
  // be read.
  request.firmwarePath = "not read.mot";
  request.image = image.get();
  EXPECT_EQ(Run(), 0);
  // A plain program pass erases and writes through the whole-flash exports, without the comparison
  // and the block masks of a preverify.
  EXPECT_EQ(library.Calls(), Concat({kConnectCalls,
                                     {"LoadImage", "KVBOOT_ProgLength", "KVBOOT_Erase", "KVBOOT_Program",
                                      "KVBOOT_Verify", "KVBOOT_Reset"}}));
  EXPECT_EQ(library.loadedImages, (std::vector<const quillon::FirmwareImage*>{image.get()}));
  EXPECT_EQ(WorkLog(), Concat({{"Loading file...\r\n", "File successfully loaded.\r\nProgram length: ", "288 Bytes\r\n",
                                "Erase flash memory...\r\n", "Write to flash memory...\r\n", "Verify flash memory...\r\n",
                                "Flash memory successfully written.\r\n"},
                               kClosed}));
  EXPECT_EQ(owner.boxes, (std::vector<Box>{{"Flash memory successfully written.", "Success", MessageIcon::None}}));
  const auto length = std::find(owner.facts.begin(), owner.facts.end(), "ProgramLength 288");
  ASSERT_NE(length, owner.facts.end());
  // The length is told right after the loading step has ended, so a listener must not expect it
  // within the step.
  EXPECT_EQ(*(length - 1), "StepEnded Loading file 0");
}

// The pages a program pass wrote and left out, from the image and the
// pacing, once its write step has ended well.
struct PagesCase {
  const char* name;
  RunPacing pacing;
  Call failing;  // Call::Reset: none that matters
  std::string writeLine;
  // Empty means that the run does not tell the number, which is not the same as 0.
  std::optional<std::uint32_t> written;
  std::optional<std::uint32_t> skipped;
};

void PrintTo(const PagesCase& c, std::ostream* os) { *os << c.name; }

class ImagePassPages : public WorkRun, public ::testing::WithParamInterface<PagesCase> {};

TEST_P(ImagePassPages, ComeFromTheImageAndThePacing) {
  const PagesCase& c = GetParam();
  const auto image = ImageOf(kImage);
  request.image = image.get();
  request.pacing = c.pacing;
  // status applies to all calls of a kind, unlike statusOfCall, which picks a single one. For
  // Call::Reset it is set to 0, which leaves the run to end well.
  script.status[c.failing] = c.failing == Call::Reset ? 0 : ERR_COMM;
  EXPECT_EQ(Run(), c.failing == Call::Reset ? 0 : -1);
  const auto write = std::find_if(owner.appends.begin(), owner.appends.end(),
                                  [](const std::string& line) { return line.starts_with("Write to flash memory..."); });
  ASSERT_NE(write, owner.appends.end());
  EXPECT_EQ(*write, c.writeLine);
  EXPECT_EQ(Outcome().pagesWritten, c.written);
  EXPECT_EQ(Outcome().pagesSkipped, c.skipped);
}

// Of the image's 3 pages, 0x0F82 is blank, so 2 are written and 1 is left out. The line is logged
// before the write and names the blank page even when the write fails, but the outcome gets its
// numbers only after a write that succeeded. A verify that fails later does not take them back.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImagePassPages,
    ::testing::Values(
        PagesCase{"Prescribed", RunPacing::Prescribed, Call::Reset, "Write to flash memory...\r\n", 3, 0},
        PagesCase{"AnswerPaced", RunPacing::Fast, Call::Reset,
                  "Write to flash memory... 1 of 3 pages already blank after the erase\r\n", 2, 1},
        PagesCase{"VerifyFailsAfterTheWrite", RunPacing::Fast, Call::Verify,
                  "Write to flash memory... 1 of 3 pages already blank after the erase\r\n", 2, 1},
        PagesCase{"WriteFails", RunPacing::Fast, Call::Program,
                  "Write to flash memory... 1 of 3 pages already blank after the erase\r\n", std::nullopt,
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkRun, APassOfAFileTellsItsPagesFromTheRequestAndElseNone) {
  request.firmwarePath = "firmware.mot";
  request.pacing = RunPacing::Fast;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Outcome().pagesWritten, std::nullopt) << "the run does not know the file's pages";

  owner.outcomes.clear();
  // 256 pages with 37 of them blank, so the answer-paced write does 256 - 37 = 219. For a file
  // these numbers come from the caller.
  request.pages = ImagePages{256, 37};
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Outcome().pagesWritten, 219u);
  EXPECT_EQ(Outcome().pagesSkipped, 37u);

  owner.outcomes.clear();
  // The request still carries the pages of the last run, so the empty value shows that the work
  // decides whether they are told.
  request.work = RunWork::Verify;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Outcome().pagesWritten, std::nullopt) << "a verify writes nothing";
}

}  // namespace
}  // namespace vintrax::testing
