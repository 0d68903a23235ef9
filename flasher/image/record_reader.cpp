#include "record_reader.h"

#include "Quillon.h"

namespace quillon {

bool RecordReader::StoreData(std::uint32_t address, std::size_t n, RecordFields& fields) {
  const LoadCause stored = image_.Store(address, n, fields);
  if (stored == LoadCause::kLoaded) return true;
  report_.address = stored == LoadCause::kOutsideFlash ? FirstAddressOutside(image_.Processor(), address, n) : address;
  return Refuse(ERR_FILE, stored);
}

bool RecordReader::Checksum(RecordFields& fields, std::uint8_t expected) {
  const std::uint8_t stored = fields.Byte(false);
  if (stored == expected) return true;
  report_.storedChecksum = stored;
  report_.expectedChecksum = expected;
  return Refuse(ERR_CHECKSUM, LoadCause::kChecksum);
}

ImageRead RecordReader::Read() {
  std::string_view line;
  while (lines_.Next(line)) {
    if (!StartsRecord(line)) {
      if (report_.otherFormatLine == 0 && StartsOtherRecord(line)) report_.otherFormatLine = lines_.Number();
      continue;
    }
    ++report_.records;
    report_.line = lines_.Number();
    if (lines_.Truncated()) {  // longer than any record can be
      Refuse(ERR_CHECKSUM, LoadCause::kLineTooLong);
      return Result();
    }
    switch (Record(line)) {
      case Step::kNext: continue;
      case Step::kRefused: return Result();
      case Step::kEnd:
        image_.Finish();
        if (!image_.HoldsData()) Refuse(ERR_FILE, LoadCause::kNoData);
        return Result();
    }
  }
  report_.line = lines_.Number();
  Refuse(ERR_FILE, LoadCause::kNoEndRecord);
  return Result();
}

}  // namespace quillon
