// Where --json sends the records of a command's passes: standard output
// ("-"), a file that is replaced whole, or nowhere.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "pass_record.h"

namespace vintrax::console {

struct RecordTarget {
  std::ostream* stream = nullptr;
  std::unique_ptr<RecordFile> file;
};

// The target that --json `option` names ("-": `out`), readied before any
// device is touched; false, with why in `error`, when the file cannot be
// written or is one of `claims`.
bool OpenRecordTarget(const std::string& option, std::ostream& out, const std::vector<FileClaim>& claims,
                      RecordTarget& target, std::string& error);

// Writes `passes` as the records (nothing without a target); false, with
// why in `error`, when they could not be written.
bool WriteRecordTarget(RecordTarget& target, const std::vector<PassRecord>& passes, std::string& error);

}  // namespace vintrax::console
