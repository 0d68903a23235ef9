// The records of --json: a JSON array of one object per pass, one object a
// line. Each field of a record is written as the record holds it; what is
// not known is null. "preverified" comes only with program --preverify, the
// serial number's fields ("serial", "serial_bytes", "serial_at",
// "serial_state") only with a serial number.
#pragma once

#include <iosfwd>
#include <vector>

#include "pass_record.h"

namespace vintrax {

void WriteJsonRecords(std::ostream& out, const std::vector<PassRecord>& records);

}  // namespace vintrax
