// Serial numbers in the console: the formats, list values and the options'
// checks; the patched image that a pass loads; and program and
// verify in the process against the simulated device on the virtual clock,
// writing each board's number at its address and the file everywhere else,
// and refusing a place the firmware occupies before any byte is sent.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console_app.h"
#include "firmware_file.h"
#include "firmware_image.h"
#include "processor_table.h"
#include "run_doubles.h"
#include "serial_format.h"
#include "serial_options.h"
#include "serial_patch.h"
#include "support/device_fixture.h"
#include "support/file_events.h"
#include "support/firmware_text.h"
#include "support/temp_path.h"
#include "support/text_file.h"

namespace vintrax::console {
namespace {

using quillon::testing::Contains;
using quillon::testing::kS0;
using quillon::testing::kS8;
using quillon::testing::ReadFileText;
using quillon::testing::S2;
using quillon::testing::UniqueTempPath;

// The digit formats store character codes, so "001000" becomes the bytes 30 30 31 30 30 30 in
// hexadecimal, one byte for each digit.
std::vector<std::uint8_t> Ascii(const std::string& text) { return {text.begin(), text.end()}; }
// `n` bytes of `value`.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t value) { return std::vector<std::uint8_t>(n, value); }

// The binary mode keeps a "\r\n" in the text as it is. The stream is a temporary, so the file is
// flushed and closed before the path is handed back and can be read at once.
std::string WriteText(const std::string& stem, const std::string& text) {
  const std::string path = UniqueTempPath(stem);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Firmware on an M16C/62P: code in block 0, and eight bytes left free
// (0xFF) for a number inside its range at 0x0FF010.
const std::string kFirmware =
    kS0 + S2(0x0FF000, Bytes(16, 0x21)) + S2(0x0FF010, Bytes(8, 0xFF)) + S2(0x0FF018, Bytes(8, 0x42)) +
    S2(0x0F8000, Bytes(32, 0x17)) + kS8;

// --- formats --------------------------------------------------------------------------------

struct FormatCase {
  const char* format;
  // A long long, so that 0xFFFFFFFF and the first value past it, 0x100000000, are held without
  // wrapping, and a negative number stays negative.
  long long number;
  // The number as people read it: the decimal digits for the binary formats, whatever their byte
  // order, and the padded digits for dec and hex.
  std::string text;
  std::vector<std::uint8_t> bytes;
};

TEST(SerialFormats, ANumberBecomesTheBytesAndTextOfItsFormat) {
  // 0x12345678 is 305419896. As le32 its lowest byte, 0x78, comes first; as be32 its highest,
  // 0x12. A width pads with zeros on the left, so hex:4 turns 0x2AF into 02AF. 999 and 0xFFFFFFFF
  // are the largest numbers dec:3 and le32 take.
  const std::vector<FormatCase> cases = {
      {"le32", 0x12345678, "305419896", {0x78, 0x56, 0x34, 0x12}},
      {"be32", 0x12345678, "305419896", {0x12, 0x34, 0x56, 0x78}},
      {"le16", 0xBEEF, "48879", {0xEF, 0xBE}},
      {"be16", 0xBEEF, "48879", {0xBE, 0xEF}},
      {"dec:6", 1000, "001000", Ascii("001000")},
      {"dec:3", 999, "999", Ascii("999")},
      {"hex:4", 0x2AF, "02AF", Ascii("02AF")},
      {"le32", 0xFFFFFFFF, "4294967295", {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    const std::optional<SerialFormat> format = ParseSerialFormat(c.format);
    // The format is dereferenced below, so a name that does not parse has to end the case here.
    ASSERT_TRUE(format);
    // A parsed format gives its own spelling back, width included, which is what messages about
    // the option quote.
    EXPECT_EQ(SerialFormatName(*format), c.format);
    std::string why;
    const std::optional<SerialNumber> serial = FormatSerialNumber(*format, c.number, why);
    ASSERT_TRUE(serial) << why;
    EXPECT_EQ(serial->text, c.text);
    EXPECT_EQ(serial->bytes, c.bytes);
    EXPECT_EQ(serial->number, c.number);
  }
}

TEST(SerialFormats, ANumberThatDoesNotFitIsRefusedWithWhy) {
  // Four of these are one past the largest value: 0xFFFF for le16, 0xFFFFFFFF for be32, 999999 for
  // dec:6 and 0xFF for hex:2. A negative number fits nowhere, and bytes has no form for a counted
  // number.
  const std::vector<std::pair<const char*, long long>> cases = {
      {"le16", 0x10000}, {"be32", 0x100000000}, {"dec:6", 1000000}, {"hex:2", 0x100}, {"le32", -1}, {"bytes", 5}};
  for (const auto& [name, number] : cases) {
    SCOPED_TRACE(name);
    std::string why;
    // The parse result is dereferenced unchecked, so every name in the table has to be a known
    // format. That includes "bytes", which parses although it refuses numbers.
    EXPECT_FALSE(FormatSerialNumber(*ParseSerialFormat(name), number, why));
    EXPECT_FALSE(why.empty());
  }
  // A width is needed, zero is refused, and so is 19: nineteen nines would go past what a long
  // long holds. The names are taken in lower case.
  for (const char* wrong : {"le64", "dec:", "dec:0", "dec:19", "hex:x", "DEC:6", ""}) {
    EXPECT_FALSE(ParseSerialFormat(wrong)) << wrong;
  }
}

TEST(SerialFormats, ListValuesAreHexadecimalBytesWithOrWithoutSeparators) {
  // Each entry is the text given, the text shown and the bytes. Letters are shown in upper case,
  // the separators stay as typed, and blanks around the value are dropped.
  const std::vector<std::tuple<std::string, std::string, std::vector<std::uint8_t>>> good = {
      {"00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
      {"001a2b3c4d5e", "001A2B3C4D5E", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
      {"  de-ad-be-ef \t", "DE-AD-BE-EF", {0xDE, 0xAD, 0xBE, 0xEF}},
      {"7f", "7F", {0x7F}},
  };
  for (const auto& [text, shown, bytes] : good) {
    SCOPED_TRACE(text);
    const std::optional<SerialNumber> value = ParseSerialBytes(text);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->text, shown);
    EXPECT_EQ(value->bytes, bytes);
    // A value from a list is not a count, so it carries no number, unlike those from
    // FormatSerialNumber.
    EXPECT_FALSE(value->number);
  }
  // Refused are an odd digit out ("0", "001A2", "00:1A:2"), a separator with nothing after it, two
  // kinds of separator in one value, a letter past F, and a blank between bytes.
  for (const char* bad : {"", "0", "00:1A:2", "00:1A:", "00:1A-2B", "0G", "00 1A", "001A2"}) {
    EXPECT_FALSE(ParseSerialBytes(bad)) << bad;
  }
}

TEST(SerialListFile, LinesAreNumberedAsInTheFileAndABadLineIsNamed) {
  std::string error;
  const auto lines = ParseSerialList("# MACs of batch 7\n00:1A:2B:3C:4D:5E\r\n\n001A2B3C4D5F\n", "macs.txt", error);
  ASSERT_TRUE(lines) << error;
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].line, 2);
  EXPECT_EQ((*lines)[1].line, 4);
  EXPECT_EQ((*lines)[1].value.bytes, (std::vector<std::uint8_t>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F}));
  // One bad line refuses the whole list, even though the line before it is good, so no board is
  // programmed from half a list.
  EXPECT_FALSE(ParseSerialList("00:1A\nnot a mac\n", "macs.txt", error));
  EXPECT_TRUE(Contains(error, "macs.txt, line 2: \"not a mac\"")) << error;
  // A list with nothing but comments and empty lines is an error too, not an empty success.
  EXPECT_FALSE(ParseSerialList("# nothing\n\n", "macs.txt", error));
  EXPECT_TRUE(Contains(error, "holds no value")) << error;
}

TEST(SerialCounting, InTheProcessNumbersCountOnByTheStepAndAListRunsOut) {
  SerialOptions options;
  options.at = "0x0FF800";
  options.format = "dec:4";
  // With a step of 5 the numbers are 9990, 9995 and then 10000, which has five digits and no
  // longer fits dec:4. The options pass their check because the first number fits.
  options.start = 9990;
  options.step = 5;
  std::string error;
  const std::optional<SerialPlan> plan = CheckSerialOptions(options, SerialCommand::Program, false, error);
  ASSERT_TRUE(plan) << error;
  SerialCounter counter(*plan);
  // Take hands out a number and moves on, while Next shows the coming one without using it up.
  // That is why 9995 appears in Next and again in the Take after it.
  EXPECT_EQ(counter.Take(error)->text, "9990");
  EXPECT_EQ(counter.Next(), "9995");
  EXPECT_EQ(counter.Take(error)->text, "9995");
  EXPECT_FALSE(counter.Take(error));  // 10000 does not fit dec:4
  EXPECT_TRUE(Contains(error, "does not fit --serial-format dec:4")) << error;

  SerialOptions list;
  list.at = "0x0FF800";
  // No format is given here; the plan settles on "bytes" by itself for a list.
  list.list = WriteText("serial_list", "01:02\n03:04\n");
  const std::optional<SerialPlan> listed = CheckSerialOptions(list, SerialCommand::Program, false, error);
  ASSERT_TRUE(listed) << error;
  EXPECT_EQ(SerialFormatName(listed->format), "bytes");
  SerialCounter lines(*listed);
  // For a list, Next names the line of the coming value instead of the value. When the list is
  // used up it says "none" without an error, and the failure comes with the next Take.
  EXPECT_EQ(lines.Next(), "line 1");
  EXPECT_EQ(lines.Take(error)->text, "01:02");
  EXPECT_EQ(lines.Take(error)->text, "03:04");
  EXPECT_EQ(lines.Next(), "none");
  EXPECT_FALSE(lines.Take(error));
  EXPECT_TRUE(Contains(error, "has no value left")) << error;
}

// --- the patched image ----------------------------------------------------------------------

// One data record of a fixture: its address and bytes.
using Record = std::pair<std::uint32_t, std::vector<std::uint8_t>>;

std::string RecordsText(const std::vector<Record>& records) {
  std::string text = kS0;
  for (const auto& [address, data] : records) text += S2(address, data);
  return text + kS8;
}

std::unique_ptr<quillon::FirmwareImage> ImageOf(const std::string& text) {
  quillon::TextSource source(text);
  quillon::ImageRead read = quillon::ReadSRecordFile(source, *quillon::FindProcessor(3));
  EXPECT_EQ(read.report.status, 0) << text;
  return std::move(read.image);
}

// The file of `records` as it would be written with `bytes` at `address`:
// the number's bytes in place of those its records hold there, and those
// no record holds as records of their own after the file's, one per run.
std::vector<Record> WithNumberRecords(std::vector<Record> records, std::uint32_t address,
                                      const std::vector<std::uint8_t>& bytes) {
  std::vector<bool> placed(bytes.size(), false);
  for (auto& [start, data] : records) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::uint32_t at = address + static_cast<std::uint32_t>(i);
      if (at >= start && at - start < data.size()) {
        data[at - start] = bytes[i];
        placed[i] = true;
      }
    }
  }
  for (std::size_t i = 0; i < bytes.size();) {
    if (placed[i]) {
      ++i;
      continue;
    }
    Record run{address + static_cast<std::uint32_t>(i), {}};
    for (; i < bytes.size() && !placed[i]; ++i) run.second.push_back(bytes[i]);
    records.push_back(run);
  }
  return records;
}

// Every field of two images, and every byte of their windows.
void ExpectSameImage(const quillon::FirmwareImage& got, const quillon::FirmwareImage& expected) {
  ASSERT_EQ(got.rangeCount, expected.rangeCount);
  for (std::uint32_t r = 0; r < expected.rangeCount; ++r) {
    EXPECT_EQ(got.rangeStart[r], expected.rangeStart[r]) << "range " << r;
    EXPECT_EQ(got.rangeEnd[r], expected.rangeEnd[r]) << "range " << r;
  }
  EXPECT_EQ(got.programLength, expected.programLength);
  EXPECT_EQ(got.blockMask, expected.blockMask);
  EXPECT_TRUE(got.pageFlags == expected.pageFlags) << "the pages flagged as holding data";
  EXPECT_EQ(got.PagesBlankOnceErased(), expected.PagesBlankOnceErased());
  std::vector<std::uint8_t> gotWindow(quillon::kImageSize), expectedWindow(quillon::kImageSize);
  got.CopyWindow(gotWindow.data());
  expected.CopyWindow(expectedWindow.data());
  EXPECT_TRUE(gotWindow == expectedWindow) << "the window's bytes";
}

// The number's bytes, as free bytes of a range and outside every range.
const std::vector<Record> kRecords = {{0x0FF000, Bytes(16, 0x21)}, {0x0FF010, Bytes(8, 0xFF)},
                                      {0x0FF018, Bytes(8, 0x42)},  {0x0F8000, Bytes(24, 0x17)},
                                      {0x0F8018, Bytes(8, 0xFF)}};

TEST(PatchedImage, IsWhatTheReadersMakeOfTheFileWithTheNumbersRecordsInEveryRangePageAndBlock) {
  const std::vector<std::uint8_t> four = {0xA1, 0xB2, 0xC3, 0xD4};
  const std::vector<std::uint8_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    std::vector<Record> records;
    std::uint32_t at;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Record> lastFirst = kRecords;
  std::rotate(lastFirst.begin(), lastFirst.begin() + 3, lastFirst.end());
  const std::vector<Case> cases = {
      {"inside the free bytes of a range", kRecords, 0x0FF012, four},
      {"a page of its own", kRecords, 0x0FF800, four},
      {"the flash's last bytes", kRecords, 0x0FFFFC, four},
      {"right after a range the file does not end with", kRecords, 0x0FF020, four},
      {"across the end of the range the file ends with: it grows", kRecords, 0x0F801C, eight},
      {"across the end of an earlier range: one of its own", lastFirst, 0x0F801C, eight},
      {"across a page and a block boundary", kRecords, 0x0EFFFE, four},
      {"right before a range", kRecords, 0x0F7FFC, four},
      {"a number of 0xFF bytes", kRecords, 0x0FE000, Bytes(4, 0xFF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<quillon::FirmwareImage> file = ImageOf(RecordsText(c.records));
    const std::unique_ptr<quillon::FirmwareImage> expected = ImageOf(RecordsText(WithNumberRecords(c.records, c.at, c.bytes)));
    std::string error;
    const std::unique_ptr<quillon::FirmwareImage> patched = ImageWithSerial(*file, 3, c.at, c.bytes, error);
    ASSERT_TRUE(patched) << error;
    ExpectSameImage(*patched, *expected);
    for (std::size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(patched->ByteAt(c.at + i), c.bytes[i]);
    // The file's own image is left as it was read.
    ExpectSameImage(*file, *ImageOf(RecordsText(c.records)));
  }
}

TEST(PatchedImage, ANumberThatWouldOpenARangeBeyondTheLoadersIsRefusedAsTheReaderRefusesIt) {
  // 256 ranges, every other 16 bytes; the last one ends with free bytes.
  std::vector<Record> records;
  for (std::uint32_t r = 0; r < 255; ++r) records.push_back({0x0F0000 + 32 * r, Bytes(16, 0x11)});
  records.push_back({0x0F0000 + 32 * 255, Bytes(16, 0xFF)});
  const std::unique_ptr<quillon::FirmwareImage> file = ImageOf(RecordsText(records));
  ASSERT_EQ(file->rangeCount, quillon::kMaxRanges);
  const std::uint32_t lastEnd = 0x0F0000 + 32 * 255 + 15;
  std::string error;
  // A range of its own: the reader refuses the file with it.
  quillon::TextSource withRun(RecordsText(WithNumberRecords(records, 0x0FF800, Bytes(4, 1))));
  EXPECT_EQ(quillon::ReadSRecordFile(withRun, *quillon::FindProcessor(3)).report.cause,
            quillon::LoadCause::kTooManyRanges);
  EXPECT_TRUE(Contains(SerialPlaceProblem(*file, 3, 0x0FF800, 4), "would need more than the 256 the loader holds"))
      << SerialPlaceProblem(*file, 3, 0x0FF800, 4);
  EXPECT_FALSE(ImageWithSerial(*file, 3, 0x0FF800, Bytes(4, 1), error));
  EXPECT_TRUE(Contains(error, "256 address ranges")) << error;
  // Across the end of the last range it grows; inside the free bytes nothing opens.
  for (const std::uint32_t at : {lastEnd - 1, lastEnd - 5}) {
    SCOPED_TRACE(at);
    const std::unique_ptr<quillon::FirmwareImage> patched = ImageWithSerial(*file, 3, at, Bytes(4, 1), error);
    ASSERT_TRUE(patched) << error;
    ExpectSameImage(*patched, *ImageOf(RecordsText(WithNumberRecords(records, at, Bytes(4, 1)))));
  }
}

TEST(PatchedImage, ThePagesToWriteCountTheNumbersPage) {
  // Two pages with data; a page of the file that holds only 0xFF.
  const std::unique_ptr<quillon::FirmwareImage> file = ImageOf(kFirmware);
  const std::unique_ptr<quillon::FirmwareImage> blank =
      ImageOf(kS0 + S2(0x0FE000, Bytes(16, 0xFF)) + kFirmware.substr(kS0.size()));
  const std::vector<std::tuple<const quillon::FirmwareImage*, std::uint32_t, std::size_t, std::uint32_t, std::uint32_t>>
      cases = {
          {file.get(), 0x0FF800, 6, 3, 0},   // a page of its own
          {file.get(), 0x0FF010, 4, 2, 0},   // inside the file's page
          {file.get(), 0x0FF0FE, 4, 3, 0},   // across into the next page
          {blank.get(), 0x0FE004, 4, 3, 0},  // the blank page holds it: blank no more
          {blank.get(), 0x0FF800, 4, 4, 1},
      };
  for (const auto& [image, at, width, withData, blankPages] : cases) {
    SCOPED_TRACE(at);
    const ImagePages pages = SerialPatchedPages(*image, at, width);
    EXPECT_EQ(pages.withData, withData);
    EXPECT_EQ(pages.blank, blankPages);
    // The same count as the patched image's own, with a number of no byte 0xFF.
    std::string error;
    const std::unique_ptr<quillon::FirmwareImage> patched = ImageWithSerial(*image, 3, at, Bytes(width, 0x30), error);
    ASSERT_TRUE(patched) << error;
    std::uint32_t flagged = 0;
    for (const std::uint8_t flags : patched->pageFlags) flagged += (flags & quillon::kPageHasData) != 0;
    EXPECT_EQ(flagged, withData);
    EXPECT_EQ(patched->PagesBlankOnceErased(), blankPages);
  }
}

TEST(PatchedImage, APlaceTheFirmwareHoldsOrOutsideTheFlashIsRefusedByName) {
  const std::unique_ptr<quillon::FirmwareImage> file = ImageOf(kFirmware);
  const std::vector<std::tuple<std::uint32_t, std::size_t, std::string>> cases = {
      {0x0FF014, 6, "the firmware holds 0x42 at 0x0FF018 where the serial number goes"},
      {0x0FF00E, 4, "the firmware holds 0x21 at 0x0FF00E"},
      {0x0FFFFE, 4, "reach outside the flash of the M16C/62P (0x080000 to 0x0FFFFF)"},
      {0x000400, 4, "reach outside the flash"},
  };
  for (const auto& [at, width, words] : cases) {
    SCOPED_TRACE(words);
    const std::string problem = SerialPlaceProblem(*file, 3, at, width);
    EXPECT_TRUE(Contains(problem, words)) << problem;
    std::string error;
    EXPECT_FALSE(ImageWithSerial(*file, 3, at, std::vector<std::uint8_t>(width, 1), error));
    EXPECT_EQ(error, problem);
  }
  EXPECT_EQ(SerialPlaceProblem(*file, 3, 0x0FF010, 8), "");
}

// --- program and verify ---------------------------------------------------------------------

class SerialConsole : public quillon::testing::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    MakeDevice({});
    // A temporary folder of the test's own, and the firmware's folder, are
    // watched for any file a pass would make there.
    const std::string folder = UniqueTempPath("serial_console");
    temporary_ = folder + "/tmp";
    std::filesystem::create_directories(temporary_);
    firmware_ = folder + "/firmware.mot";
    std::ofstream(firmware_, std::ios::binary) << kFirmware;
    setenv("TMPDIR", temporary_.c_str(), 1);
    events_.WatchFolder(temporary_);
    events_.WatchFolder(folder);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    DeviceTest::TearDown();
  }
  int Vintrax(std::vector<std::string> args) {
    out_.str({});
    err_.str({});
    args.insert(args.begin(), "vintrax");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    // A session of its own, as a vintrax just started has.
    SessionLibrary library;
    ConsoleContext context{out_, err_, library, clock_, false, false};
    return RunVintrax(static_cast<int>(argv.size()), argv.data(), context);
  }
  bool FlashHolds(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    return Device().Flash().Read(address, bytes.size()) == bytes;
  }
  // No copy of the image was written: nothing but the tests' own records
  // was made in the temporary folder, nor beside the firmware.
  bool TemporaryEmpty() {
    bool none = true;
    for (const std::string& name : events_.Made()) {
      // The tests' --json records (UniqueTempPath follows TMPDIR), and the
      // names they are written under first.
      if (name.find(".json") != std::string::npos) continue;
      ADD_FAILURE() << "made while the pass ran: " << name;
      none = false;
    }
    return none;
  }

  std::ostringstream out_;
  std::ostringstream err_;
  vintrax::testing::Journal journal_;
  vintrax::testing::FakeStepClock clock_{journal_};
  std::string temporary_;
  std::string firmware_;
  quillon::testing::FileEvents events_;
};

TEST_F(SerialConsole, ProgramWritesTheNumberAtItsAddressTheFileElsewhereAndSaysSo) {
  const std::string record = UniqueTempPath("serial_record") + ".json";
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--serial-at", "0x0FF800", "--serial-format", "dec:6",
                     "--serial-start", "1000", "--json", record}),
            0)
      << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "Serial number 001000 at 0x0FF800\n")) << out_.str();
  // The six digits fill 0x0FF800 to 0x0FF805, and the bytes on either side, 0x0FF7FF and 0x0FF806,
  // have to stay erased.
  EXPECT_TRUE(FlashHolds(0x0FF800, Ascii("001000")));
  EXPECT_TRUE(FlashHolds(0x0FF7FF, {0xFF}));
  EXPECT_TRUE(FlashHolds(0x0FF806, {0xFF}));
  EXPECT_TRUE(FlashHolds(0x0FF000, Bytes(16, 0x21)));
  EXPECT_TRUE(FlashHolds(0x0FF010, Bytes(8, 0xFF)));
  EXPECT_TRUE(FlashHolds(0x0FF018, Bytes(8, 0x42)));
  EXPECT_TRUE(FlashHolds(0x0F8000, Bytes(32, 0x17)));
  // The log names the file as given; the record holds the number as text and bytes.
  EXPECT_TRUE(Contains(ReadFileText(record),
                       "\"serial\": \"001000\", \"serial_bytes\": \"303031303030\", \"serial_at\": \"0x0FF800\""))
      << ReadFileText(record);
  // The number goes into the copy, so the user's file has to be the same text as before.
  EXPECT_EQ(ReadFileText(firmware_), kFirmware);
  EXPECT_TRUE(TemporaryEmpty());

  // A value of its own, in a place inside the file's range, then verified.
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--serial-at", "0x0FF010", "--serial-format", "be32",
                     "--serial-value", "3735928559"}),
            0)
      << err_.str();
  // 3735928559 is 0xDEADBEEF, laid down highest byte first. It takes the first four of the eight
  // free bytes, and the other four stay 0xFF.
  EXPECT_TRUE(FlashHolds(0x0FF010, {0xDE, 0xAD, 0xBE, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(FlashHolds(0x0FF018, Bytes(8, 0x42)));
  EXPECT_EQ(Vintrax({"verify", firmware_, "--port", "3", "--serial-at", "0x0FF010", "--serial-format", "be32",
                     "--serial-value", "3735928559"}),
            0)
      << err_.str() << out_.str();
  // One more is 0xDEADBEF0, so the comparison has to notice a difference in a single byte.
  EXPECT_EQ(Vintrax({"verify", firmware_, "--port", "3", "--serial-at", "0x0FF010", "--serial-format", "be32",
                     "--serial-value", "3735928560"}),
            1);
  EXPECT_TRUE(Contains(out_.str(), "Serial number 3735928560 at 0x0FF010")) << out_.str();
  // Without the number the board does not hold the file.
  EXPECT_EQ(Vintrax({"verify", firmware_, "--port", "3"}), 1);
  EXPECT_TRUE(TemporaryEmpty());
}

// --preverify compares the board with the image as patched for its number:
// a board that holds the file with that number is left alone, one with
// another number gets the new one, and the rest of the file stays as it was.
TEST_F(SerialConsole, PreverifyComparesWithTheImagePatchedForTheNumber) {
  const std::vector<std::string> serial = {"--serial-at", "0x0FF800", "--serial-format", "dec:6"};
  // Only the number differs between the three runs, so any change in behaviour comes from it.
  const auto program = [&](const char* value) {
    std::vector<std::string> args = {"program", firmware_, "--port", "3", "--preverify", "--serial-value", value};
    args.insert(args.end(), serial.begin(), serial.end());
    return Vintrax(args);
  };
  ASSERT_EQ(program("1000"), 0) << err_.str() << out_.str();
  EXPECT_TRUE(FlashHolds(0x0FF800, Ascii("001000")));
  EXPECT_TRUE(FlashHolds(0x0FF000, Bytes(16, 0x21)));

  // The same number again gives an image equal to the board, so the run succeeds without
  // programming and still reports the number.
  ASSERT_EQ(program("1000"), 0) << err_.str() << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "The device already holds the file")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "Serial number 001000 at 0x0FF800\n")) << out_.str();

  // 001001 differs from 001000 in one bit of the last digit, 0x30 to 0x31. Flash sets a bit back
  // to 1 by an erase alone, so the rest of the file is looked at again below.
  ASSERT_EQ(program("1001"), 0) << err_.str() << out_.str();
  EXPECT_FALSE(Contains(out_.str(), "The device already holds the file")) << out_.str();
  EXPECT_TRUE(FlashHolds(0x0FF800, Ascii("001001")));
  EXPECT_TRUE(FlashHolds(0x0FF000, Bytes(16, 0x21)));
  EXPECT_TRUE(FlashHolds(0x0FF018, Bytes(8, 0x42)));
  EXPECT_TRUE(FlashHolds(0x0F8000, Bytes(32, 0x17)));
  EXPECT_TRUE(TemporaryEmpty());
}

TEST_F(SerialConsole, APlaceTheFirmwareHoldsIsRefusedBeforeAnyByteReachesTheDevice) {
  // Four bytes at 0x0FF016 reach the occupied 0x0FF018. The third case has two bytes, so the width
  // comes from the value itself and not from a number format.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--serial-at", "0x0FF016", "--serial-format", "le32", "--serial-start", "1"},
       "the firmware holds 0x42 at 0x0FF018"},
      {{"--serial-at", "0x0FFFFE", "--serial-start", "1"}, "reach outside the flash of the M16C/62P"},
      {{"--serial-at", "0x0FF000", "--serial-format", "bytes", "--serial-value", "01:02"},
       "the firmware holds 0x21 at 0x0FF000"},
  };
  for (const auto& [options, words] : cases) {
    SCOPED_TRACE(words);
    std::vector<std::string> args = {"program", firmware_, "--port", "3"};
    args.insert(args.end(), options.begin(), options.end());
    const std::string record = UniqueTempPath("serial_refused") + ".json";
    // A refused pass still leaves its record, with the result "failed", for whoever collects them.
    args.insert(args.end(), {"--json", record});
    EXPECT_EQ(Vintrax(args), 1);
    EXPECT_TRUE(Contains(err_.str(), words)) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), "no device was touched")) << err_.str();
    EXPECT_TRUE(Contains(ReadFileText(record), "\"result\": \"failed\"")) << ReadFileText(record);
    // No write at all went out on the line, not even a probe for the board.
    EXPECT_TRUE(Writes().empty());
  }
}

TEST_F(SerialConsole, OptionsThatDoNotGoTogetherAreUsageErrorsBeforeTheDevice) {
  // The first line is a good value and the second is not, so the list case shows that the whole
  // file is read before a pass starts.
  const std::string list = WriteText("serial_list", "00:11\nno value\n");
  // Each entry breaks one rule and names words of its message. A start of 1000 with dec:3 is found
  // while the options are checked, hence a usage error and not a failed pass.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--serial-start", "5"}, "need --serial-at ADDR"},
      {{"--serial-at", "0x0FF800"}, "exactly one source"},
      {{"--serial-at", "0x0FF800", "--serial-start", "1", "--serial-value", "2"}, "exactly one source"},
      {{"--serial-at", "0x0FF800", "--serial-from-history"}, "needs --history"},
      {{"--serial-at", "nowhere", "--serial-start", "1"}, "is not an address"},
      {{"--serial-at", "0x0FF800", "--serial-format", "dec:3", "--serial-start", "1000"},
       "1000 does not fit --serial-format dec:3"},
      {{"--serial-at", "0x0FF800", "--serial-format", "le64", "--serial-start", "1"}, "--serial-format le64 is none"},
      {{"--serial-at", "0x0FF800", "--serial-format", "bytes", "--serial-start", "1"}, "is for --serial-list"},
      {{"--serial-at", "0x0FF800", "--serial-format", "le32", "--serial-list", list}, "give --serial-format bytes"},
      {{"--serial-at", "0x0FF800", "--serial-list", list}, "line 2: \"no value\""},
      {{"--serial-at", "0x0FF800", "--serial-start", "1", "--serial-step", "0"}, "--serial-step must be 1 or more"},
      {{"--serial-at", "0x0FF800", "--serial-value", "12ab"}, "is not a decimal number"},
  };
  for (const auto& [options, words] : cases) {
    SCOPED_TRACE(words);
    std::vector<std::string> args = {"program", firmware_, "--port", "3"};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(Vintrax(args), 2);
    EXPECT_TRUE(Contains(err_.str(), words)) << err_.str();
    EXPECT_TRUE(Writes().empty());
  }
  // Verify compares one board with one number, so it wants the value itself. A place alone is not
  // enough, and a start to count from is refused as well.
  EXPECT_EQ(Vintrax({"verify", firmware_, "--port", "3", "--serial-at", "0x0FF800"}), 2);
  EXPECT_TRUE(Contains(err_.str(), "needs --serial-value V")) << err_.str();
  EXPECT_EQ(Vintrax({"verify", firmware_, "--port", "3", "--serial-at", "0x0FF800", "--serial-start", "1"}), 2);
}

// The number is patched in memory: a pass needs no temporary folder, and
// one that is not there changes nothing.
TEST_F(SerialConsole, APassNeedsNoTemporaryFolder) {
  const std::string record = UniqueTempPath("serial_record") + ".json";
  setenv("TMPDIR", (temporary_ + "/missing").c_str(), 1);
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--serial-at", "0x0FF800", "--serial-start", "7", "--json",
                     record}),
            0)
      << err_.str();
  EXPECT_TRUE(FlashHolds(0x0FF800, {7, 0, 0, 0}));
  EXPECT_TRUE(Contains(ReadFileText(record), "\"result\": \"success\"")) << ReadFileText(record);
  EXPECT_TRUE(TemporaryEmpty());
}

TEST_F(SerialConsole, AFailedPassLeavesNothingBehind) {
  devsim::DeviceSettings settings;
  settings.programErrorPages = {0x0FF8};
  MakeDevice(settings);
  EXPECT_EQ(Vintrax({"program", firmware_, "--port", "3", "--serial-at", "0x0FF800", "--serial-start", "7"}), 1);
  EXPECT_TRUE(Contains(out_.str(), "Serial number 7 at 0x0FF800")) << out_.str();
  EXPECT_TRUE(Contains(err_.str(), "KVBOOT_Program failed")) << err_.str();
  EXPECT_TRUE(TemporaryEmpty());
}

}  // namespace
}  // namespace vintrax::console
