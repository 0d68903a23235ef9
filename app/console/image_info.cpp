/*
 * Loads a firmware file through the library for its listing and figures, and explains a failed
 * load by a separate look at the text. LoadImageInfo drives the loader's shared state and copies
 * the results out. ExplainLoadFailure has SurveyFile walk the lines and note the first bad record,
 * the first one outside the flash and the end record, then lets the loader's status decide which
 * finding to tell.
 */
#include "image_info.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "Quillon.h"
#include "library_state.h"
#include "operations.h"
#include "processor_definitions.h"

namespace vintrax::console {

namespace {

std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*lX", digits, static_cast<unsigned long>(value));
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes that the hexadecimal digits of `text` spell, or nothing when a
// character is no digit or one is left over.
std::optional<std::vector<std::uint8_t>> HexBytes(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// What a look at the records of a file shows, up to its end record.
struct Survey {
  bool opened = false;
  std::string openError;
  long sRecordLines = 0;
  long intelHexLines = 0;
  long endLine = 0;  // line of the end record; 0: none
  long badLine = 0;  // first record that is malformed or fails its checksum
  std::string badWhy;
  long outsideLine = 0;  // first data record reaching outside the flash
  std::uint32_t outsideAddress = 0;
};

// Keeps the first complaint, so the line named is the earliest one.
void Bad(Survey& survey, long line, std::string why) {
  if (survey.badLine == 0) {
    survey.badLine = line;
    survey.badWhy = std::move(why);
  }
}

void Outside(Survey& survey, long line, std::uint32_t address, std::size_t n, std::uint32_t base, std::uint32_t top) {
  if (survey.outsideLine != 0 || n == 0) return;
  // Worked out in 64 bits, since address + n - 1 can pass the end of 32 bits with an S3 address.
  const std::uint64_t last = std::uint64_t{address} + n - 1;
  if (address < base || last > top) {
    survey.outsideLine = line;
    // The first byte outside: below the flash that is the record's own address. With top 0x0FFFFF,
    // 32 bytes from 0x0FFFF0 run to 0x10000F, and 0x100000 is named.
    survey.outsideAddress = address < base ? address : static_cast<std::uint32_t>(std::max<std::uint64_t>(address, top + 1));
  }
}

void SurveySRecord(Survey& survey, const std::string& line, long number, std::uint32_t base, std::uint32_t top) {
  ++survey.sRecordLines;
  const char type = line.size() > 1 ? line[1] : '\0';
  const auto bytes = HexBytes(line.substr(line.size() > 2 ? 2 : line.size()));
  // The count byte does not count itself, hence the + 1: S804000000FB has count 4 and five bytes
  // in all.
  if (!bytes || bytes->empty() || bytes->size() != static_cast<std::size_t>((*bytes)[0]) + 1) {
    Bad(survey, number, "the record's length does not match its count, or it holds a character that is no hexadecimal digit");
    return;
  }
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < bytes->size(); ++i) sum += (*bytes)[i];
  const auto expected = static_cast<std::uint8_t>(~sum);
  // End records pass here whatever their checksum says.
  if (bytes->back() != expected && type != '7' && type != '8' && type != '9') {
    Bad(survey, number, "checksum " + Hex(bytes->back(), 2) + " where the record's bytes give " + Hex(expected, 2));
    return;
  }
  const unsigned addressBytes = type == '1' ? 2 : type == '2' ? 3 : type == '3' ? 4 : 0;
  // Only S1, S2 and S3 are tested against the flash. The 2 stands for the count and checksum
  // bytes; a record too short to hold its address is passed over as well.
  if (addressBytes == 0 || bytes->size() < addressBytes + 2) return;
  std::uint32_t address = 0;
  for (unsigned i = 0; i < addressBytes; ++i) address = (address << 8) | (*bytes)[1 + i];
  // A full S2 record has 37 bytes; less 3 address bytes, the count and the checksum, 32 data bytes
  // are left.
  Outside(survey, number, address, bytes->size() - addressBytes - 2, base, top);
}

// `segmentBase` belongs to the caller, because a type 02 record sets it for the data records on
// later lines.
void SurveyIntelHex(Survey& survey, const std::string& line, long number, std::uint32_t& segmentBase,
                    std::uint32_t base, std::uint32_t top) {
  ++survey.intelHexLines;
  const auto bytes = HexBytes(line.substr(1));
  // Count, two address bytes, type and checksum make the fixed five.
  if (!bytes || bytes->size() < 5 || bytes->size() != static_cast<std::size_t>((*bytes)[0]) + 5) {
    Bad(survey, number, "the record's length does not match its count, or it holds a character that is no hexadecimal digit");
    return;
  }
  unsigned sum = 0;
  for (std::uint8_t byte : *bytes) sum += byte;
  const std::uint8_t type = (*bytes)[3];
  // With its checksum a whole record sums to 0 modulo 256: in :00000001FF, 01 + FF = 0x100. Type
  // 01 is let through regardless.
  if ((sum & 0xFF) != 0 && type != 0x01) {
    Bad(survey, number, "the record's bytes do not sum to 0 with its checksum " + Hex(bytes->back(), 2));
    return;
  }
  // A segment value counts in units of 16 bytes, so F000 puts the base at 0xF0000.
  if (type == 0x02 && (*bytes)[0] >= 2) segmentBase = (std::uint32_t{(*bytes)[4]} << 8 | (*bytes)[5]) * 16;
  if (type == 0x00) {
    const std::uint32_t address = segmentBase + (std::uint32_t{(*bytes)[1]} << 8 | (*bytes)[2]);
    Outside(survey, number, address, (*bytes)[0], base, top);
  }
}

Survey SurveyFile(const std::string& path, FileFormat format, std::uint32_t base, std::uint32_t top) {
  Survey survey;
  std::error_code error;
  // A path that does not exist passes this test, so that the failed opening below gives the
  // system's reason.
  if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error)) {
    survey.openError = path + " is not a regular file";
    return survey;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    survey.openError = "cannot open " + path + ": " + std::strerror(errno);
    return survey;
  }
  survey.opened = true;
  std::string line;
  std::uint32_t segmentBase = 0;
  // Blank lines count too, so `number` is the line an editor shows.
  for (long number = 1; std::getline(in, line); ++number) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.empty()) continue;
    const bool sRecord = line[0] == 'S';
    const bool intelHex = line[0] == ':';
    if (sRecord && format == FileFormat::SRecord) {
      SurveySRecord(survey, line, number, base, top);
      if (line.size() > 1 && (line[1] == '7' || line[1] == '8' || line[1] == '9')) {
        survey.endLine = number;
        break;
      }
    } else if (intelHex && format == FileFormat::IntelHex) {
      SurveyIntelHex(survey, line, number, segmentBase, base, top);
      // After the colon, two count digits and four address digits, the type stands at positions 7
      // and 8.
      if (line.size() >= 9 && line[7] == '0' && line[8] == '1') {
        survey.endLine = number;
        break;
      }
    } else if (sRecord) {
      // Records of the other format are counted but not checked; ExplainLoadFailure uses the count
      // to suggest that format.
      ++survey.sRecordLines;
    } else if (intelHex) {
      ++survey.intelHexLines;
    }
  }
  return survey;
}

}  // namespace

std::string ProcessorName(int processorCode) {
  switch (processorCode) {
    case 1: return "M16C/62A";
    case 2: return "M32C/83_5";
    case 3: return "M16C/62P";
    case 4: return "M32C/83_3";
    case 5: return "M16C/26";
    case 6: return "M32C/87";
    default: return "processor " + std::to_string(processorCode);
  }
}

std::uint32_t FlashBase(int processorCode) {
  const quillon::ProcessorDefinition* definition = quillon::FindProcessor(processorCode);
  return definition != nullptr ? definition->flashBase : 0;
}

// Follows from the base: one above 0x0FFFFF means flash that ends at 0xFFFFFF. An unknown code has
// base 0 and so gets 0x0FFFFF.
std::uint32_t FlashTop(int processorCode) { return FlashBase(processorCode) > 0x0FFFFF ? 0xFFFFFF : 0x0FFFFF; }

ImageInfo LoadImageInfo(const std::string& path, int processorCode, FileFormat format) {
  quillon::LibraryState& state = quillon::State();
  state.processorCode = static_cast<std::uint16_t>(processorCode);
  ImageInfo info;
  info.status = quillon::SelectProcessor();
  // When this step or the next fails, the caller gets the status alone, with the other fields at
  // their defaults.
  if (info.status != 0) return info;
  info.status = quillon::ops::LoadImageFile(path.c_str(), format == FileFormat::SRecord ? 0 : 1);
  if (info.status != 0) return info;
  // One char beyond the size the library gives, and filled with zeros, so that the assignment
  // below finds an end.
  std::vector<char> listing(static_cast<std::size_t>(quillon::ops::RangeListingSize()) + 1, '\0');
  quillon::ops::WriteRangeListing(listing.data());
  info.listing = listing.data();
  info.programLength = state.programLength;
  info.blockMask = state.blockMask;
  info.rangeCount = state.rangeCount;
  for (std::uint8_t flags : state.pageFlags) {
    if ((flags & quillon::kPageHasData) != 0) ++info.pagesWithData;
  }
  return info;
}

std::string ExplainLoadFailure(const std::string& path, int processorCode, FileFormat format, int status) {
  const std::uint32_t base = FlashBase(processorCode);
  const std::uint32_t top = FlashTop(processorCode);
  const Survey survey = SurveyFile(path, format, base, top);
  const bool srec = format == FileFormat::SRecord;
  if (!survey.opened) return survey.openError;
  const std::string flash = "the flash of the " + ProcessorName(processorCode) + " (" + Hex(base, 6) + " to " +
                            Hex(top, 6) + ")";
  if (status == ERR_CHECKSUM) {
    if (survey.badLine != 0) {
      return path + ", line " + std::to_string(survey.badLine) + ": " + survey.badWhy;
    }
    return path + ": a record is malformed or fails its checksum";
  }
  if (status == ERR_FILE) {
    // Data outside the flash is told before a missing end record, as it can name a line.
    if (survey.outsideLine != 0) {
      return path + ", line " + std::to_string(survey.outsideLine) + ": data at " + Hex(survey.outsideAddress, 6) +
             " lies outside " + flash + "; is --processor right?";
    }
    if (survey.endLine == 0) {
      // The other format is suggested only if none of the expected records turned up and some of
      // the other kind did.
      if (srec && survey.sRecordLines == 0 && survey.intelHexLines > 0) {
        return path + " holds Intel HEX records, not S-records: give --format ihex";
      }
      if (!srec && survey.intelHexLines == 0 && survey.sRecordLines > 0) {
        return path + " holds S-records, not Intel HEX: give --format srec";
      }
      if (srec) {
        return path + " has no end record (S7, S8 or S9), and the loader takes a file only up to its end record. "
                      "srec_cat writes one only when given -execution-start-address=ADDRESS.";
      }
      return path + " has no end record (:00000001FF), and the loader takes a file only up to its end record.";
    }
    // Reached when the survey found an end record and no data outside the flash, so no line can be
    // named.
    return path + ": more than 256 separate address ranges, or data outside " + flash;
  }
  return path + ": " + (status == ERR_PROCESSOR ? std::string("processor code outside 1 to 6") : "the loader failed");
}

}  // namespace vintrax::console
