#include "pass_record.h"

#include <cstdio>
#include <ostream>

#include "console_text.h"

namespace vintrax::console {

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr char kStepMark[] = "...\r\n";
constexpr char kLengthLead[] = "Program length: ";
constexpr char kLengthTail[] = " Bytes\r\n";

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The length in "%d Bytes\r\n".
std::optional<long long> LengthOf(const std::string& text) {
  if (!EndsWith(text, kLengthTail)) return std::nullopt;
  const std::string digits = text.substr(0, text.size() - (sizeof kLengthTail - 1));
  std::size_t first = digits.empty() || digits[0] != '-' ? 0 : 1;
  if (first == digits.size() || digits.size() > 12) return std::nullopt;
  for (std::size_t i = first; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
  }
  return std::stoll(digits);
}

// Length of the UTF-8 sequence at `at`, or 0 when the bytes there are not one.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

// Absent text becomes a bare null, while text that is present but empty becomes "", so a reader
// can tell the two apart.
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

void PassRecorder::Log(const std::string& text) {
  if (EndsWith(text, kStepMark)) {
    // The step is the last line: "-------\r\nTry to open device...\r\n" opens "Try to open device".
    const std::size_t end = text.size() - (sizeof kStepMark - 1);
    const std::size_t previous = text.rfind(kLineEnd, end == 0 ? 0 : end - 1);
    const std::size_t begin = previous == std::string::npos || previous >= end ? 0 : previous + 2;
    step_ = text.substr(begin, end - begin);
  }
  // Kept as the console shows it: the device may send control characters.
  if (const auto version = BootVersionIn(text)) bootVersion_ = EscapeControls(*version);
  if (EndsWith(lastText_, kLengthLead)) {
    if (const auto length = LengthOf(text)) programLength_ = length;
  }
  lastText_ = text;
}

// A later box replaces an earlier one. The flag is kept apart from the texts so that a box with
// empty caption and text still differs from no box.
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
  record.failedStep = record.result == PassResult::Success ? std::string() : step_;
}

void RecordingOwner::AppendLog(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    recorder_.Log(text);
  }
  inner_.AppendLog(text);
}

void RecordingOwner::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
  {
    std::lock_guard lock(mutex_);
    recorder_.Box(caption, text);
  }
  inner_.ShowMessage(text, caption, icon);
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
      const std::size_t length = Utf8Length(text, i);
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
  // floor rounds towards the past even before 1970, so the time of day left after taking off `day`
  // is never negative. Milliseconds are cut, not rounded: 1.4999 s after the epoch gives
  // 1970-01-01T00:00:01.499Z.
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
        << ", \"boot_version\": " << JsonOptional(r.bootVersion)
        << ", \"result\": " << JsonString(ResultName(r.result))
        << ", \"failed_step\": " << (r.failedStep.empty() ? "null" : JsonString(r.failedStep))
        << ", \"box_caption\": " << (r.boxShown ? JsonString(r.boxCaption) : "null")
        << ", \"box_text\": " << (r.boxShown ? JsonString(r.boxText) : "null")
        << ", \"remark\": " << (r.remark.empty() ? "null" : JsonString(r.remark))
        << ", \"start\": " << JsonString(IsoUtc(r.start)) << ", \"end\": " << JsonString(IsoUtc(r.end))
        << ", \"duration_s\": " << duration << "}" << (i + 1 < records.size() ? "," : "") << "\n";
  }
  out << "]\n";
  out.flush();
}

}  // namespace vintrax::console
