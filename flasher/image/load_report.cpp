/*
 * Turns the cause in a LoadReport into a short fixed phrase for messages; the line, address and
 * checksums that belong to it stay in the report's own fields. The phrases are string literals, so
 * a caller may keep the pointer and must not free it.
 */
#include "load_report.h"

namespace quillon {

const char* LoadCauseText(LoadCause cause) {
  switch (cause) {
    case LoadCause::kLoaded: return "loaded";
    case LoadCause::kCannotOpen: return "cannot be opened";
    case LoadCause::kNotRegularFile: return "not a regular file";
    case LoadCause::kTooLarge: return "larger than any firmware file";
    case LoadCause::kLineTooLong: return "line longer than any record";
    case LoadCause::kNotHexadecimal: return "a character that is no hexadecimal digit";
    case LoadCause::kShortRecord: return "record shorter than its count";
    case LoadCause::kCountTooSmall: return "count too small for the record's address and checksum";
    case LoadCause::kBadAddressRecord: return "extended address record without its two bytes";
    case LoadCause::kChecksum: return "checksum mismatch";
    case LoadCause::kCountDoesNotFit: return "count does not fit the record's type";
    case LoadCause::kTrailingCharacters: return "characters after the record's checksum";
    case LoadCause::kNotARecord: return "a line that is no record";
    case LoadCause::kOtherFormat: return "a record of the other format";
    case LoadCause::kUndefinedType: return "undefined record type";
    case LoadCause::kDataAfterEnd: return "data after the end record";
    case LoadCause::kCountMismatch: return "count record differs from the data records";
    case LoadCause::kOutsideFlash: return "data outside the flash";
    // The number is kMaxRanges written out, so the two have to change together.
    case LoadCause::kTooManyRanges: return "more than 256 address ranges";
    case LoadCause::kNoEndRecord: return "no end record";
    case LoadCause::kNoData: return "no data";
  }
  // Reached only by a value that is no enumerator; without a default case, compilers can warn when
  // a new cause lacks its phrase.
  return "refused";
}

}  // namespace quillon
