#include "record_target.h"

#include <sstream>

#include "record_json.h"

namespace vintrax::console {

bool OpenRecordTarget(const std::string& option, std::ostream& out, const std::vector<FileClaim>& claims,
                      RecordTarget& target, std::string& error) {
  if (option == "-") {
    target.stream = &out;
  } else if (!option.empty()) {
    target.file = RecordFile::Open(option, claims, RecordFile::Streams::Allowed, error);
    if (!target.file) return false;
  }
  return true;
}

bool WriteRecordTarget(RecordTarget& target, const std::vector<PassRecord>& passes, std::string& error) {
  if (target.stream == nullptr && !target.file) return true;
  std::ostringstream text;
  WriteJsonRecords(text, passes);
  if (target.file) return target.file->Commit(text.str(), error);
  *target.stream << text.str() << std::flush;
  if (target.stream->good()) return true;
  error = "cannot write the record to standard output";
  return false;
}

}  // namespace vintrax::console
