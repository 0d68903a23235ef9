/*
 * Puts the outcome of loading a firmware file into the console's terms. InfoOfRead takes over the
 * reader's status and report and, for a loaded image, its listing and page counts. DescribeRefusal
 * turns such a report into words, choosing by its cause: some causes it words itself, the others
 * go to Incomplete, NotOfTheFormat or RecordFault. The format passed along must be the one the
 * load used, because it decides how the record type in the report is read.
 */
#include "image_info.h"

#include <cstdio>
#include <system_error>
#include <vector>

#include "Quillon.h"
#include "firmware_file.h"
#include "firmware_image.h"
#include "processor_table.h"
#include "record_line.h"

namespace vintrax::console {

namespace {

using quillon::LoadCause;
using quillon::LoadReport;

// `digits` is a least width: 0xF0000 with 6 gives 0x0F0000, while a longer value is written in
// full.
std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*lX", digits, static_cast<unsigned long>(value));
  return text;
}

// "S4" or "type 06": a record type as its format writes it.
std::string TypeName(FileFormat format, int type) {
  // For S-records the type is the character from the line, so '5' gives "S5"; for Intel HEX it is
  // a number, so 6 gives "type 06".
  if (format == FileFormat::SRecord) return std::string("S") + static_cast<char>(type);
  char text[16];
  std::snprintf(text, sizeof text, "type %02X", static_cast<unsigned>(type) & 0xFF);
  return text;
}

// The count a record of `type` takes when it holds nothing but its fixed
// fields: the address (or count) and checksum of S5 to S9, the data bytes of
// an Intel HEX end record or start address.
unsigned FittingCount(FileFormat format, int type) {
  if (format == FileFormat::SRecord) {
    switch (type) {
      // Two count or address bytes and one checksum byte make 3. S6 and S8 carry three bytes
      // before the checksum, S7 four.
      case '5':
      case '9': return 3;
      case '6':
      case '8': return 4;
      default: return 5;  // S7
    }
  }
  // The Intel HEX count covers data bytes alone: none in an end record, four in a start address
  // (03 or 05).
  return type == 0x01 ? 0 : 4;
}

std::string CountDoesNotFit(FileFormat format, const LoadReport& report) {
  const unsigned fits = FittingCount(format, report.recordType);
  if (format == FileFormat::SRecord) {
    // The count is shown in hexadecimal, as it stands in the line: an S9 record with count 04 is
    // told that 0x04 does not fit and that it holds 3 bytes.
    return "the count " + Hex(report.count, 2) + " does not fit an " + TypeName(format, report.recordType) +
           " record, which holds " + std::to_string(fits) + " bytes (its address and checksum)";
  }
  return "the count " + std::to_string(report.count) + " does not fit a " + TypeName(format, report.recordType) +
         " record, which holds " + std::to_string(fits) + " data byte" + (fits == 1 ? "" : "s");
}

// A line that is no record of the format, or one of the other format.
std::string NotOfTheFormat(const std::string& path, FileFormat format, const LoadReport& report) {
  const bool srec = format == FileFormat::SRecord;
  const std::string line = std::to_string(report.line);
  // Decided first, since a line that is a record of neither format must not lead to advice about
  // --format.
  if (report.cause == LoadCause::kNotARecord) {
    return path + ", line " + line + " is no " +
           (srec ? "S-record (a line that starts with S and a digit)" : "Intel HEX record (a line that starts with ':')") +
           "; only blank lines may stand between the records";
  }
  // No record of the chosen format came before this line, so the choice of format is the likely
  // mistake and the text names the other option. With records before it, the file mixes formats
  // and another --format would not help.
  if (report.records == 0) {
    return srec ? path + " holds Intel HEX records, not S-records: give --format ihex (the first is on line " + line + ")"
                : path + " holds S-records, not Intel HEX: give --format srec (the first is on line " + line + ")";
  }
  return path + ", line " + line + ": " +
         (srec ? "an Intel HEX record among S-records" : "an S-record among Intel HEX records") +
         "; a firmware file holds one format";
}

// What is wrong with the record on the report's line.
std::string RecordFault(FileFormat format, const LoadReport& report) {
  switch (report.cause) {
    case LoadCause::kLineTooLong: return "the line is longer than any record can be";
    case LoadCause::kNotHexadecimal: return "the record holds a character that is no hexadecimal digit";
    case LoadCause::kShortRecord: return "the record ends before the bytes its count announces";
    case LoadCause::kCountTooSmall: return "the record's count leaves no room for its address and checksum";
    case LoadCause::kBadAddressRecord:
      return "the extended address record (02 or 04) does not hold its two address bytes";
    case LoadCause::kChecksum:
      // The stored value comes first, then the computed one, both as two digits, so the first can
      // be found at the end of the line.
      return "checksum " + Hex(report.storedChecksum, 2) + " where the record's bytes give " +
             Hex(report.expectedChecksum, 2);
    case LoadCause::kCountDoesNotFit: return CountDoesNotFit(format, report);
    case LoadCause::kTrailingCharacters: return "characters follow the record's checksum; only blanks may end a line";
    case LoadCause::kUndefinedType:
      return format == FileFormat::SRecord
                 ? "record type " + TypeName(format, report.recordType) + " is reserved; the loader takes S0 to S3 and S5 to S9"
                 : "record " + TypeName(format, report.recordType) + " is not defined (Intel HEX defines 00 to 05)";
    // `counted` is the number the count record states, `found` the number of data records the
    // reader met before it.
    case LoadCause::kCountMismatch:
      return "the count record says " + std::to_string(report.counted) + " data record" +
             (report.counted == 1 ? "" : "s") + ", but " + std::to_string(report.found) + " came before it";
    // A cause without a text here leaves the message with just the path and line that
    // DescribeRefusal puts in front.
    default: return "";
  }
}

// A file refused for holding too little: no records of the format, no end
// record, or no data byte.
std::string Incomplete(const std::string& path, FileFormat format, const LoadReport& report) {
  const bool srec = format == FileFormat::SRecord;
  // Here the file does have its end record, and the report's line is that record's line; the cases
  // below have none to point to.
  if (report.cause == LoadCause::kNoData) {
    return path + " holds no data: no record up to the end record on line " + std::to_string(report.line) +
           " carries a data byte";
  }
  // Tested before the missing end record: a file without any record lacks that one too, and the
  // advice below would then mislead.
  if (report.records == 0) {
    return path + " holds no " +
           (srec ? "S-record (a line starting with S and a digit)" : "Intel HEX record (a line starting with ':')");
  }
  if (srec) {
    return path + " has no end record (S7, S8 or S9), and the loader takes a file only up to its end record. "
                  "srec_cat writes one only when given -execution-start-address=ADDRESS.";
  }
  return path + " has no end record (:00000001FF), and the loader takes a file only up to its end record.";
}

}  // namespace

// A named format is taken without a look at the bytes. Any other `choice`, not just "auto", is
// settled by the first record mark.
FileFormat FormatOfBytes(const std::string& choice, std::string_view bytes) {
  if (choice == "srec") return FileFormat::SRecord;
  if (choice == "ihex") return FileFormat::IntelHex;
  quillon::TextView text(bytes);
  return quillon::FirstRecordMark(text) == quillon::RecordMark::kIntelHex ? FileFormat::IntelHex
                                                                         : FileFormat::SRecord;
}

const char* FormatOption(FileFormat format) { return format == FileFormat::SRecord ? "srec" : "ihex"; }

const char* FormatName(FileFormat format) {
  return format == FileFormat::SRecord ? "Motorola S-records" : "Intel HEX";
}

int LoaderFormat(FileFormat format) {
  return format == FileFormat::SRecord ? QUILLON_FORMAT_SRECORD : QUILLON_FORMAT_INTEL_HEX;
}

std::string ProcessorName(int processorCode) {
  // A code without a name still gives usable text, such as "processor 9", so messages can be built
  // before the code is checked.
  if (const char* name = quillon::ProcessorName(processorCode)) return name;
  return "processor " + std::to_string(processorCode);
}

// An unknown code gives 0 here and 0x0FFFFF from FlashTop, not an error. DescribeRefusal relies on
// this, as it builds its flash text before it looks at the status.
std::uint32_t FlashBase(int processorCode) {
  const quillon::ProcessorDefinition* definition = quillon::FindProcessor(processorCode);
  return definition != nullptr ? definition->flashBase : 0;
}

std::uint32_t FlashTop(int processorCode) {
  const quillon::ProcessorDefinition* definition = quillon::FindProcessor(processorCode);
  return definition != nullptr ? quillon::FlashTop(*definition) : 0x0FFFFF;
}

ImageInfo InfoOfRead(const quillon::ImageRead& read) {
  ImageInfo info;
  info.report = read.report;
  info.status = info.report.status;
  // A failed load returns here with its status and report; listing, lengths and counts keep their
  // defaults. The test of `image` also guards the dereference below.
  if (info.status != 0 || !read.image) return info;
  const quillon::FirmwareImage& image = *read.image;
  // One char more than the listing needs, all zero at first, so that the text taken from the
  // buffer as a C string ends inside it.
  std::vector<char> listing(
      quillon::RangeListingSize(image.rangeStart.data(), image.rangeEnd.data(), image.rangeCount, image.programLength) +
          1,
      '\0');
  quillon::WriteRangeListing(listing.data(), image.rangeStart.data(), image.rangeEnd.data(), image.rangeCount,
                             image.programLength);
  info.listing = listing.data();
  info.programLength = image.programLength;
  info.blockMask = image.blockMask;
  info.rangeCount = image.rangeCount;
  for (std::uint8_t flags : image.pageFlags) {
    // Counts pages, not bytes: a page with one byte from the file counts as much as a full one.
    if ((flags & quillon::kPageHasData) != 0) ++info.pagesWithData;
  }
  info.blankPages = image.PagesBlankOnceErased();
  return info;
}

std::string DescribeRefusal(const std::string& path, int processorCode, FileFormat format, const ImageInfo& info) {
  const LoadReport& report = info.report;
  const std::string line = path + ", line " + std::to_string(report.line) + ": ";
  const std::string flash = "the flash of the " + ProcessorName(processorCode) + " (" + Hex(FlashBase(processorCode), 6) +
                            " to " + Hex(FlashTop(processorCode), 6) + ")";
  // Decided by the status and ahead of the switch, whatever cause the report holds.
  if (info.status == ERR_PROCESSOR) return path + ": processor code outside 1 to 6";
  switch (report.cause) {
    // The report names no fault. With status 0 the load went well, so there is no refusal to
    // explain; any other status is a failure without a known cause.
    case LoadCause::kLoaded:
      return info.status == 0 ? path + " loads now; it may have changed since it was read"
                              : path + ": the loader failed";
    case LoadCause::kCannotOpen:
      // The error number comes from the report, not from errno, which later calls may have changed
      // since the open failed.
      return "cannot open " + path + ": " + std::system_category().message(report.systemError);
    case LoadCause::kNotRegularFile: return path + " is not a regular file";
    case LoadCause::kTooLarge:
      return path + " is " + std::to_string(report.fileSize) + " bytes long, more than the " +
             std::to_string(quillon::kMaxFirmwareFileBytes / (1024 * 1024)) +
             " MiB limit of the loader for a firmware file";
    case LoadCause::kOutsideFlash:
      // Data outside the flash is often a sign of a file built for another processor, hence the
      // question at the end.
      return line + "data at " + Hex(report.address, 6) + " lies outside " + flash + "; is --processor right?";
    case LoadCause::kTooManyRanges:
      return line + "the data at " + Hex(report.address, 6) + " would begin a 257th address range; the loader "
                    "holds 256";
    case LoadCause::kNoEndRecord:
    case LoadCause::kNoData: return Incomplete(path, format, report);
    case LoadCause::kNotARecord:
    case LoadCause::kOtherFormat: return NotOfTheFormat(path, format, report);
    // Two lines matter here, that of the stray data and that of the end record, so the common
    // prefix with one line is not used.
    case LoadCause::kDataAfterEnd:
      return path + ": data after the end record on line " + std::to_string(report.line) + " (the end record is on line " +
             std::to_string(report.endLine) + "); only blank lines and the end-of-file mark 0x1A may follow it";
    // What remains is a fault within one record, so the text is the line followed by what is wrong
    // with it.
    default: return line + RecordFault(format, report);
  }
}

}  // namespace vintrax::console
