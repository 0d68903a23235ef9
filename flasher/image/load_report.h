// What a load of a firmware file came to, and where: filled by the file and
// by the readers as they go, so that a refusal can be told in words without
// reading the file a second time. The exports hand on only its status.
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
  // The file's contents (status ERR_FILE).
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
  long otherFormatLine = 0;     // first passed-over line that starts like a record of the other format
};

}  // namespace quillon
