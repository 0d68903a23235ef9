#include "record_json.h"

#include <cstdio>
#include <ostream>
#include <string>

#include "address_text.h"
#include "iso_time.h"
#include "json_text.h"

namespace vintrax {

namespace {

constexpr char kNull[] = "null";

std::string Text(const std::optional<std::string>& text) { return text ? JsonString(*text) : kNull; }
template <class T>
std::string Number(const std::optional<T>& value) {
  return value ? std::to_string(*value) : kNull;
}
std::string NonEmpty(const std::string& text) { return text.empty() ? kNull : JsonString(text); }

// The serial number's fields, when the pass took one: its text, its bytes
// in hexadecimal, its address and the state the pass left it in.
std::string SerialFields(const PassRecord& r) {
  if (!r.serial) return "";
  const std::optional<SerialState>& state = r.serialState;
  return ", \"serial\": " + JsonString(r.serial->text) +
         ", \"serial_bytes\": " + JsonString(HexDigits(r.serial->bytes)) +
         ", \"serial_at\": " + JsonString(AddressText(r.serialAddress)) +
         ", \"serial_state\": " + (state ? JsonString(SerialStateName(*state)) : kNull);
}

std::string RecordLine(const PassRecord& r) {
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.3f", static_cast<double>(DurationMs(r)) / 1000.0);
  std::string line = "{\"port\": " + JsonString(r.port);
  line += ", \"device\": " + JsonString(r.device);
  line += ", \"operation\": " + JsonString(OperationName(r.operation));
  line += ", \"file\": " + JsonString(r.file);
  line += ", \"program_length\": " + Number(r.programLength);
  line += ", \"processor\": " + JsonString(r.processor);
  line += ", \"pacing\": " + JsonString(PacingName(r.pacing));
  line += ", \"pages_written\": " + Number(r.pagesWritten);
  line += ", \"pages_skipped\": " + Number(r.pagesSkipped);
  if (r.preverified) line += ", \"preverified\": " + JsonString(PreverifiedName(*r.preverified));
  line += ", \"boot_version\": " + Text(r.bootVersion);
  line += ", \"result\": " + JsonString(ResultName(r.result));
  line += ", \"failed_step\": " + (r.failedStep ? JsonString(StepName(*r.failedStep)) : kNull);
  line += ", \"failed_call\": " + (r.failedCall ? JsonString(ExportName(*r.failedCall)) : kNull);
  line += ", \"status\": " + Number(r.status);
  line += ", \"status_name\": " + Text(StatusNameOf(r));
  line += ", \"box_caption\": " + (r.boxShown ? JsonString(r.boxCaption) : kNull);
  line += ", \"box_text\": " + (r.boxShown ? JsonString(r.boxText) : kNull);
  line += ", \"remark\": " + NonEmpty(r.remark);
  line += ", \"start\": " + JsonString(IsoUtc(r.start));
  line += ", \"end\": " + JsonString(IsoUtc(r.end));
  line += std::string(", \"duration_s\": ") + duration;
  line += SerialFields(r);
  line += ", \"file_sha256\": " + Text(r.fileSha256);
  line += ", \"vintrax_version\": " + JsonString(r.vintraxVersion);
  return line + "}";
}

}  // namespace

void WriteJsonRecords(std::ostream& out, const std::vector<PassRecord>& records) {
  out << "[\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    out << "  " << RecordLine(records[i]) << (i + 1 < records.size() ? "," : "") << "\n";
  }
  out << "]\n";
  out.flush();
}

}  // namespace vintrax
