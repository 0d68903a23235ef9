#include "pass_record.h"

#include <cstdio>
#include <ostream>

#include "console_text.h"
#include "status_text.h"

namespace vintrax::console {

namespace {

std::string JsonOptional(const std::optional<std::string>& text) { return text ? JsonString(*text) : "null"; }

}  // namespace

const char* ResultName(PassResult result) {
  switch (result) {
    case PassResult::Success: return "success";
    case PassResult::Failed: return "failed";
    case PassResult::Interrupted: return "interrupted";
  }
  return "failed";
}

void PassRecorder::BootVersion(const std::string& version) {
  // Kept as the console shows it: the device may send control characters.
  bootVersion_ = EscapeControls(version);
}

void PassRecorder::Box(const std::string& caption, const std::string& text) {
  boxShown_ = true;
  caption_ = caption;
  text_ = text;
}

void PassRecorder::Fill(PassRecord& record) const {
  record.programLength = programLength_;
  record.bootVersion = bootVersion_;
  record.boxShown = boxShown_;
  record.boxCaption = caption_;
  record.boxText = text_;
  record.failedStep.clear();
  record.failedCall.reset();
  record.status.reset();
  if (record.result == PassResult::Success) {
    record.status = 0;
  } else if (outcome_ && !outcome_->succeeded) {
    record.failedStep = StepName(outcome_->failedStep);
    record.failedCall = outcome_->failedCall;
    record.status = outcome_->status;
  } else {
    // The run told no failure: its end is unknown, or what failed came
    // after it (a child that did not end well).
    record.failedStep = step_;
  }
}

void PassRecordingOwner::StepStarted(RunStep step) {
  {
    std::lock_guard lock(mutex_);
    recorder_.StepStarted(StepName(step));
  }
  inner_.StepStarted(step);
}

void PassRecordingOwner::BootVersionReceived(const std::string& version) {
  {
    std::lock_guard lock(mutex_);
    recorder_.BootVersion(version);
  }
  inner_.BootVersionReceived(version);
}

void PassRecordingOwner::ProgramLengthKnown(int length) {
  {
    std::lock_guard lock(mutex_);
    recorder_.ProgramLength(length);
  }
  inner_.ProgramLengthKnown(length);
}

void PassRecordingOwner::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
  {
    std::lock_guard lock(mutex_);
    recorder_.Box(caption, text);
  }
  inner_.ShowMessage(text, caption, icon);
}

void PassRecordingOwner::RunEnded(const RunOutcome& outcome) {
  {
    std::lock_guard lock(mutex_);
    recorder_.Outcome(outcome);
  }
  inner_.RunEnded(outcome);
}

void FillPageCounts(PassRecord& record, const ImagePages& pages) {
  record.pagesWritten.reset();
  record.pagesSkipped.reset();
  if (record.operation != "program") return;
  const std::optional<RunStep> failed = StepNamed(record.failedStep);
  const bool written = record.result == PassResult::Success ||
                       (failed && (*failed == RunStep::VerifyFlash || *failed == RunStep::ResetDevice));
  if (!written) return;
  const std::uint32_t skipped = record.pacing == "fast" ? pages.blank : 0;
  record.pagesWritten = pages.withData - skipped;
  record.pagesSkipped = skipped;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    char escaped[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20) {
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      out += escaped;
    } else if (byte >= 0x80) {
      const std::size_t length = Utf8Length(text, i, 0x80);
      if (length == 0) {
        std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
        out += escaped;
      } else {
        out.append(text, i, length);
        i += length;
        continue;
      }
    } else {
      out += c;
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string IsoUtc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()), static_cast<long>(clock.subseconds().count()));
  return text;
}

// The serial number's fields, when the pass took one: its text, its bytes
// in hexadecimal, and its address.
static std::string SerialJson(const PassRecord& r) {
  if (!r.serial) return "";
  char address[16];
  std::snprintf(address, sizeof address, "0x%06lX", static_cast<unsigned long>(r.serialAddress));
  return ", \"serial\": " + JsonString(r.serial->text) + ", \"serial_bytes\": " +
         JsonString(SerialBytesHex(r.serial->bytes).substr(2)) + ", \"serial_at\": " + JsonString(address);
}

void WriteJsonRecords(std::ostream& out, const std::vector<PassRecord>& records) {
  out << "[\n";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const PassRecord& r = records[i];
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", r.Seconds());
    out << "  {\"port\": " << JsonString(r.port) << ", \"device\": " << JsonString(r.device)
        << ", \"operation\": " << JsonString(r.operation) << ", \"file\": " << JsonString(r.file)
        << ", \"program_length\": " << (r.programLength ? std::to_string(*r.programLength) : "null")
        << ", \"processor\": " << JsonString(r.processor) << ", \"pacing\": " << JsonString(r.pacing)
        << ", \"pages_written\": " << (r.pagesWritten ? std::to_string(*r.pagesWritten) : "null")
        << ", \"pages_skipped\": " << (r.pagesSkipped ? std::to_string(*r.pagesSkipped) : "null")
        << (r.preverified ? ", \"preverified\": " + JsonString(*r.preverified) : std::string())
        << ", \"boot_version\": " << JsonOptional(r.bootVersion)
        << ", \"result\": " << JsonString(ResultName(r.result))
        << ", \"failed_step\": " << (r.failedStep.empty() ? "null" : JsonString(r.failedStep))
        << ", \"failed_call\": " << (r.failedCall ? JsonString(ExportName(*r.failedCall)) : "null")
        << ", \"status\": " << (r.status ? std::to_string(*r.status) : "null")
        << ", \"status_name\": " << (r.status ? JsonString(quillon::StatusName(*r.status)) : "null")
        << ", \"box_caption\": " << (r.boxShown ? JsonString(r.boxCaption) : "null")
        << ", \"box_text\": " << (r.boxShown ? JsonString(r.boxText) : "null")
        << ", \"remark\": " << (r.remark.empty() ? "null" : JsonString(r.remark))
        << ", \"start\": " << JsonString(IsoUtc(r.start)) << ", \"end\": " << JsonString(IsoUtc(r.end))
        << ", \"duration_s\": " << duration << SerialJson(r) << "}" << (i + 1 < records.size() ? "," : "") << "\n";
  }
  out << "]\n";
  out.flush();
}

}  // namespace vintrax::console
