// Firmware files in which some line is not what a whole, well-formed file of
// its format holds: files joined together, records whose type was damaged,
// reserved types, the other format's lines, comments and characters after a
// checksum. A reader that passed over such a line would load less than the
// file holds and still succeed; each must be refused, naming the line. A few
// files that only look odd (blank lines and the DOS end-of-file mark after
// the end record) load.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Quillon.h"
#include "load_report.h"
#include "firmware_text.h"

namespace quillon::testing {

struct AccountedCase {
  const char* name;
  std::string text;
  int format;       // QUILLON_FORMAT_SRECORD or QUILLON_FORMAT_INTEL_HEX
  int status;       // what the load returns
  LoadCause cause;  // kLoaded for the files that load
  long line;        // the line named: the refused one, or the end record's
  const char* says; // what the console's account of the refusal holds besides the line
  std::uint32_t programLength = 0;  // of the files that load
};

// `line` with the characters from `at` on replaced by `with`.
inline std::string Damaged(std::string line, std::size_t at, const std::string& with) {
  return line.replace(at, with.size(), with);
}

// A record line with `tail` put between its last field and its line end.
inline std::string WithTail(const std::string& record, const std::string& tail) {
  return record.substr(0, record.size() - 1) + tail + "\n";
}

inline std::vector<AccountedCase> AccountedCases() {
  const int srec = QUILLON_FORMAT_SRECORD;
  const int ihex = QUILLON_FORMAT_INTEL_HEX;
  // Four lines: a header, two data records of 16 bytes each, the end record.
  const std::string file = kS0 + S2(0x0F0000, Bytes(16)) + S2(0x0F0010, Bytes(16, 16)) + kS8;
  // Three lines: the segment, one data record of 16 bytes, then the end.
  const std::string segment = HexRecord(2, 0, {0xF0, 0x00});
  const std::string hexData = HexRecord(0, 0x0000, Bytes(16));
  const std::string hexNext = HexRecord(0, 0x0010, Bytes(16, 16));
  return {
      // Refused: each would once have loaded part of the file in silence.
      {"TwoFilesJoinedWithCat", file + file, srec, ERR_FILE, LoadCause::kDataAfterEnd, 5,
       "data after the end record on line 5"},
      {"S2RecordWhoseTypeBecameS8", kS0 + S2(0x0F0000, Bytes(16)) + Damaged(S2(0x0F0010, Bytes(16, 16)), 1, "8") +
                                        S2(0x0F0020, Bytes(16, 32)) + kS8,
       srec, ERR_CHECKSUM, LoadCause::kCountDoesNotFit, 3, "does not fit an S8 record"},
      {"IntelHexDataTypeDamagedInto08", segment + hexData + Damaged(hexNext, 7, "08") + kHexEnd, ihex, ERR_CHECKSUM,
       LoadCause::kChecksum, 3, "checksum"},
      {"IntelHexDataTypeDamagedInto06", segment + hexData + Damaged(hexNext, 7, "06") + kHexEnd, ihex, ERR_CHECKSUM,
       LoadCause::kChecksum, 3, "checksum"},
      {"S4RecordInTheMiddle", kS0 + S2(0x0F0000, Bytes(16)) + SRecord('4', 0x0F0010, Bytes(32)) +
                                  S2(0x0F0030, Bytes(16)) + kS8,
       srec, ERR_FILE, LoadCause::kUndefinedType, 3, "S4 is reserved"},
      {"IntelHexTypeAbove05", segment + HexRecord(6, 0, {0x01, 0x02}) + hexData + kHexEnd, ihex, ERR_FILE,
       LoadCause::kUndefinedType, 2, "type 06 is not defined"},
      {"IntelHexLineAmongSRecords", kS0 + S2(0x0F0000, Bytes(16)) + hexNext + kS8, srec, ERR_FILE,
       LoadCause::kOtherFormat, 3, "an Intel HEX record among S-records"},
      {"SRecordAmongIntelHex", segment + hexData + S2(0x0F0010, Bytes(16, 16)) + kHexEnd, ihex, ERR_FILE,
       LoadCause::kOtherFormat, 3, "an S-record among Intel HEX records"},
      {"IntelHexEndRecordWithAWrongChecksum", segment + hexData + ":00000001FE\n" + hexNext, ihex, ERR_CHECKSUM,
       LoadCause::kChecksum, 3, "checksum 0xFE where the record's bytes give 0xFF"},
      {"SRecordEndRecordWithAWrongChecksum", kS0 + S2(0x0F0000, Bytes(16)) + SRecord('8', 0, {}, 3, 1), srec,
       ERR_CHECKSUM, LoadCause::kChecksum, 3, "checksum"},
      {"HexDigitsAfterAnSRecordChecksum", kS0 + WithTail(S2(0x0F0000, Bytes(16)), "00") + kS8, srec, ERR_CHECKSUM,
       LoadCause::kTrailingCharacters, 2, "characters follow the record's checksum"},
      {"CommentAfterAnSRecordChecksum", kS0 + WithTail(S2(0x0F0000, Bytes(16)), "  ; block 5") + kS8, srec,
       ERR_CHECKSUM, LoadCause::kTrailingCharacters, 2, "characters follow the record's checksum"},
      {"CharactersAfterAnIntelHexChecksum", segment + WithTail(hexData, "X") + kHexEnd, ihex, ERR_CHECKSUM,
       LoadCause::kTrailingCharacters, 2, "characters follow the record's checksum"},
      {"IntelHexEndRecordWithData", segment + hexData + HexRecord(1, 0, {0x00}), ihex, ERR_CHECKSUM,
       LoadCause::kCountDoesNotFit, 3, "does not fit a type 01 record"},
      {"S9RecordWithAByteTooMany", kS0 + S2(0x0F0000, Bytes(16)) + SRecord('9', 0, {0x00}, 2), srec, ERR_CHECKSUM,
       LoadCause::kCountDoesNotFit, 3, "does not fit an S9 record"},
      {"S5RecordWithAByteTooMany", kS0 + S2(0x0F0000, Bytes(16)) + SRecord('5', 1, {0x00}, 2) + kS8, srec,
       ERR_CHECKSUM, LoadCause::kCountDoesNotFit, 3, "does not fit an S5 record"},
      {"LaterHeaderWithABadChecksum", kS0 + S2(0x0F0000, Bytes(16)) + SRecord('0', 0, {'x'}, 2, 1) + kS8, srec,
       ERR_CHECKSUM, LoadCause::kChecksum, 3, "checksum"},
      {"CommentLineBeforeTheRecords", "; made by hand\n" + file, srec, ERR_FILE, LoadCause::kNotARecord, 1,
       "is no S-record"},
      {"CommentLineAmongIntelHexRecords", segment + "# block 5\n" + hexData + kHexEnd, ihex, ERR_FILE,
       LoadCause::kNotARecord, 2, "is no Intel HEX record"},
      {"MarkWithoutARecordType", kS0 + "S\n" + S2(0x0F0000, Bytes(16)) + kS8, srec, ERR_FILE, LoadCause::kNotARecord,
       2, "is no S-record"},
      {"FormFeedBetweenRecords", kS0 + "\f\n" + S2(0x0F0000, Bytes(16)) + kS8, srec, ERR_FILE,
       LoadCause::kNotARecord, 2, "is no S-record"},
      {"ZerosAfterTheEndRecord", file + std::string(64, '\0'), srec, ERR_FILE, LoadCause::kDataAfterEnd, 5,
       "data after the end record on line 5"},
      {"RecordsAfterAnEndOfFileMark", file + "\x1A\n" + S2(0x0F0100, Bytes(16)), srec, ERR_FILE,
       LoadCause::kDataAfterEnd, 6, "data after the end record on line 6"},
      {"EndOfFileMarkAfterADataRecord", kS0 + WithTail(S2(0x0F0000, Bytes(16)), "\x1A") + kS8, srec, ERR_CHECKSUM,
       LoadCause::kTrailingCharacters, 2, "characters follow the record's checksum"},
      // Loaded: only blank lines and end-of-file marks follow the end record.
      {"BlankLinesAfterTheEndRecord", file + "\n\r\n \t\n", srec, 0, LoadCause::kLoaded, 4, "", 32},
      {"EndOfFileMarkOnALineOfItsOwn", file + "\x1A", srec, 0, LoadCause::kLoaded, 4, "", 32},
      {"EndOfFileMarksAfterCrlfLines", segment + hexData + ":00000001FF\r\n\x1A\x1A\x1A", ihex, 0,
       LoadCause::kLoaded, 3, "", 16},
      {"EndOfFileMarkClosingTheEndRecordsLine", kS0 + S2(0x0F0000, Bytes(16)) + "S804000000FB\x1A", srec, 0,
       LoadCause::kLoaded, 3, "", 16},
  };
}

}  // namespace quillon::testing
