// What a load of a firmware file came to, and where: filled by the file and
// by the readers as they go, so that a refusal can be told in words without
// reading the file a second time. The exports hand on only its status.
//
// Every line of a file is accounted for: up to its end record each line is
// blank or a whole record of the file's format, and after it only blank
// lines and the DOS end-of-file mark (0x1A) may follow. A refusal names the
// first line that breaks this.
#pragma once

#include <cstdint>

namespace quillon {

enum class LoadCause {
  kLoaded,          // the image holds the file
  // The file itself.
  kCannotOpen,      // systemError: the platform's error number
  kNotRegularFile,  // a directory, a FIFO, a device
  kTooLarge,        // fileSize: more than kMaxFirmwareFileBytes
  // One record, at `line` (status ERR_CHECKSUM).
  kLineTooLong,     // longer than any record can be
  kNotHexadecimal,  // a field holds a character that is no hexadecimal digit
  kShortRecord,     // the line ends before the bytes its count announces
  kCountTooSmall,   // the count leaves no room for the address and checksum
  kBadAddressRecord,  // an Intel HEX 02 or 04 record without its two bytes
  kChecksum,        // storedChecksum, expectedChecksum
  kCountDoesNotFit, // recordType, count: the count is not the one the record's type takes
  kTrailingCharacters,  // the line goes on after the record's checksum
  // The file's contents (status ERR_FILE).
  kNotARecord,      // line: neither blank nor a record of the format
  kOtherFormat,     // line: a record of the other format
  kUndefinedType,   // line, recordType: S4, or an Intel HEX type above 05
  kDataAfterEnd,    // line: more than blank lines after the end record (endLine)
  kCountMismatch,   // line: an S5/S6 record; counted (its value), found (data records before it)
  kOutsideFlash,    // line, address: the first byte outside the flash
  kTooManyRanges,   // line, address: the record would open a range the lists cannot hold
  kNoEndRecord,     // line: the last line read
  kNoData,          // line: the end record; no record held a data byte
};

struct LoadReport {
  int status = 0;  // the exports' status code: 0, ERR_CHECKSUM or ERR_FILE
  LoadCause cause = LoadCause::kLoaded;
  long line = 0;                // 1 for the file's first line; 0 when no line is concerned
  std::uint32_t address = 0;    // kOutsideFlash, kTooManyRanges
  std::uint64_t fileSize = 0;   // the size at open (kTooLarge)
  int systemError = 0;          // kCannotOpen
  std::uint32_t counted = 0;    // kCountMismatch: the count record's value
  std::uint32_t found = 0;      // kCountMismatch: data records read before it
  std::uint8_t storedChecksum = 0;    // kChecksum: the record's checksum
  std::uint8_t expectedChecksum = 0;  // kChecksum: what its bytes give
  long records = 0;             // records of the format read (each line with its mark)
  long otherFormatLine = 0;     // kOtherFormat: the line, which starts like a record of the other format
  long endLine = 0;             // the end record's line, once it was read
  int recordType = 0;           // kUndefinedType, kCountDoesNotFit: the type digit ('0' to '9') or Intel HEX type
  unsigned count = 0;           // kCountDoesNotFit: the record's count
};

// A few words for a cause, for messages that have no room for more
// ("checksum mismatch", "data after the end record").
const char* LoadCauseText(LoadCause cause);

}  // namespace quillon
