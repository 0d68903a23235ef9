/*
 * Translates between ChildEvent values and the tab-separated lines that carry them from a child to
 * its parent. On the child's side EventOwner turns each report into an event, and Send encodes it
 * and writes it out under a lock. On the parent's side LineSplitter cuts the received bytes into
 * lines and DecodeEvent turns a line back into an event, or into nothing when it is malformed.
 * Both sides share the kind words and the escaping, so EncodeEvent and DecodeEvent must change
 * together.
 */
#include "child_protocol.h"

#include <charconv>
#include <utility>
#include <ostream>

namespace vintrax::console {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Lower-case digits are accepted too, although EscapeField writes upper-case ones; -1 marks a
// character that is no digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Gives at least one field, even for an empty line, which is why DecodeEvent may read fields[0]
// unchecked. Empty fields are kept: "log\t" gives "log" and "", a log event with an empty text.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// A decimal number that fills the whole field.
std::optional<int> Number(const std::string& field) {
  int value = 0;
  const char* end = field.data() + field.size();
  const auto [at, error] = std::from_chars(field.data(), end, value);
  // from_chars takes a minus sign but no plus sign or leading blank, and reports a value that
  // overflows int. It stops quietly at the first other character, so "12x" is caught only by
  // comparing `at` with the end.
  if (field.empty() || error != std::errc() || at != end) return std::nullopt;
  return value;
}

// The first word of an event's line.
const char* KindName(EventKind kind) {
  switch (kind) {
    case EventKind::Log: return "log";
    case EventKind::Note: return "note";
    case EventKind::Progress: return "progress";
    case EventKind::Box: return "box";
    case EventKind::Interrupted: return "interrupted";
    case EventKind::End: return "end";
    case EventKind::Step: return "step";
    case EventKind::Version: return "version";
    case EventKind::Length: return "length";
    case EventKind::Outcome: return "outcome";
    case EventKind::Look: return "look";
    case EventKind::Board: return "board";
    case EventKind::Preverified: return "preverified";
  }
  return "";
}

}  // namespace

// Makes any text fit into one field: "50%\n" becomes "50%25%0A". The '%' itself has to be escaped,
// or a text that already holds "%0A" would come back as a line end.
std::string EscapeField(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below 0x20;
    // the cast lets them through unescaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      out += '%';
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

// Undoes EscapeField in a single pass, so a decoded '%' is not looked at again: "%2541" gives
// "%41", not "A". One bad escape refuses the whole field.
std::optional<std::string> UnescapeField(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto byte = static_cast<unsigned char>(field[i]);
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;  // never written raw
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    // With "%4" and i = 0, 0 + 2 >= 2 refuses the field; with "%41", 0 + 2 >= 3 is false and both
    // digits can be read.
    if (i + 2 >= field.size()) return std::nullopt;  // two digits must follow
    const int high = HexValue(field[i + 1]);
    const int low = HexValue(field[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high << 4 | low);
    // Skips to the second digit; the loop's own ++i then steps past it.
    i += 2;
  }
  return out;
}

namespace {

// "success<TAB>RESET" or "failed<TAB>STEP<TAB>CALL<TAB>STATUS".
std::string OutcomeFields(const RunOutcome& outcome) {
  if (outcome.succeeded) return "success\t" + std::to_string(outcome.resetStatus);
  return std::string("failed\t") + StepToken(outcome.failedStep) + "\t" + ExportName(outcome.failedCall) + "\t" +
         std::to_string(outcome.status);
}

std::optional<RunOutcome> DecodeOutcome(const std::vector<std::string>& fields) {
  RunOutcome outcome;
  // The counts include the kind word in fields[0]: 3 fields for a success, 5 for a failure.
  if (fields.size() == 3 && fields[1] == "success") {
    const auto reset = Number(fields[2]);
    if (!reset) return std::nullopt;
    outcome.succeeded = true;
    outcome.resetStatus = *reset;
    return outcome;
  }
  if (fields.size() != 5 || fields[1] != "failed") return std::nullopt;
  const auto step = StepOfToken(fields[2]);
  const auto call = CallNamed(fields[3]);
  const auto status = Number(fields[4]);
  if (!step || !call || !status) return std::nullopt;
  outcome.failedStep = *step;
  outcome.failedCall = *call;
  outcome.status = *status;
  return outcome;
}

}  // namespace

ChildEvent StepEvent(RunStep step) {
  ChildEvent event;
  event.kind = EventKind::Step;
  event.step = step;
  return event;
}

ChildEvent PreverifiedEvent(Preverified verdict, std::optional<std::uint32_t> pagesWritten) {
  ChildEvent event;
  event.kind = EventKind::Preverified;
  event.preverified = verdict;
  event.pagesWritten = pagesWritten;
  return event;
}

ChildEvent OutcomeEvent(const RunOutcome& outcome) {
  ChildEvent event;
  event.kind = EventKind::Outcome;
  event.outcome = outcome;
  return event;
}

// Only free texts go through EscapeField; tokens, fixed words and numbers are written as they are.
// The order of the fields here is the order in which DecodeEvent reads them by index.
std::string EncodeEvent(const ChildEvent& event) {
  const std::string name = KindName(event.kind);
  switch (event.kind) {
    case EventKind::Outcome:
      return name + "\t" + OutcomeFields(event.outcome) + "\n";
    case EventKind::Step:
      return name + "\t" + StepToken(event.step) + "\n";
    case EventKind::Preverified:
      // The page count is left out when it is not known, so that "no count" stays different from a
      // count of 0.
      return name + "\t" + PreverifiedName(event.preverified) +
             (event.pagesWritten ? "\t" + std::to_string(*event.pagesWritten) : std::string()) + "\n";
    case EventKind::Box:
      return name + "\t" + (event.icon == MessageIcon::Error ? "error" : "none") + "\t" + EscapeField(event.caption) +
             "\t" + EscapeField(event.text) + "\n";
    case EventKind::Interrupted:
    case EventKind::Board:
      return name + "\n";
    case EventKind::Progress:
    case EventKind::End:
    case EventKind::Length:
      return name + "\t" + std::to_string(event.number) + "\n";
    case EventKind::Log:
    case EventKind::Note:
    case EventKind::Version:
    case EventKind::Look:
      return name + "\t" + EscapeField(event.text) + "\n";
  }
  return {};
}

// Each kind is accepted only with its exact number of fields. A known word with the wrong number
// matches no branch and ends at the last return, just as an unknown word does.
std::optional<ChildEvent> DecodeEvent(const std::string& rawLine) {
  std::string line = rawLine;
  // The '\r' has to go before the split: left on the last field, it would make UnescapeField and
  // Number refuse it.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::vector<std::string> fields = SplitFields(line);
  const std::string& kind = fields[0];
  ChildEvent event;
  // The kinds whose one field is a text.
  const std::pair<const char*, EventKind> texts[] = {{"log", EventKind::Log},
                                                     {"note", EventKind::Note},
                                                     {"version", EventKind::Version},
                                                     {"look", EventKind::Look}};
  for (const auto& [name, textKind] : texts) {
    if (kind != name || fields.size() != 2) continue;
    const auto text = UnescapeField(fields[1]);
    if (!text) return std::nullopt;
    event.kind = textKind;
    event.text = *text;
    return event;
  }
  if (kind == "step" && fields.size() == 2) {
    const std::optional<RunStep> step = StepOfToken(fields[1]);
    if (!step) return std::nullopt;
    return StepEvent(*step);
  }
  if (kind == "preverified" && (fields.size() == 2 || fields.size() == 3)) {
    std::optional<Preverified> verdict;
    for (const Preverified known : {Preverified::Identical, Preverified::Differed}) {
      if (fields[1] == PreverifiedName(known)) verdict = known;
    }
    std::optional<int> pages;
    if (fields.size() == 3) pages = Number(fields[2]);
    // A negative count is refused before the cast below, which would turn -1 into 4294967295.
    if (!verdict || (fields.size() == 3 && (!pages || *pages < 0))) return std::nullopt;
    return PreverifiedEvent(*verdict, pages ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*pages))
                                            : std::nullopt);
  }
  if (kind == "progress" && fields.size() == 2) {
    const auto position = Number(fields[1]);
    if (!position || *position < 0 || *position > 100) return std::nullopt;
    event.kind = EventKind::Progress;
    event.number = *position;
    return event;
  }
  if (kind == "box" && fields.size() == 4) {
    const auto caption = UnescapeField(fields[2]);
    const auto text = UnescapeField(fields[3]);
    if (!caption || !text || (fields[1] != "error" && fields[1] != "none")) return std::nullopt;
    event.kind = EventKind::Box;
    event.icon = fields[1] == "error" ? MessageIcon::Error : MessageIcon::None;
    event.caption = *caption;
    event.text = *text;
    return event;
  }
  if (kind == "outcome") {
    const std::optional<RunOutcome> outcome = DecodeOutcome(fields);
    if (!outcome) return std::nullopt;
    return OutcomeEvent(*outcome);
  }
  if ((kind == "interrupted" || kind == "board") && fields.size() == 1) {
    event.kind = kind == "board" ? EventKind::Board : EventKind::Interrupted;
    return event;
  }
  // Unlike progress, these numbers have no range check: any value that fits an int is taken,
  // negative ones included.
  if ((kind == "end" || kind == "length") && fields.size() == 2) {
    const auto number = Number(fields[1]);
    if (!number) return std::nullopt;
    event.kind = kind == "end" ? EventKind::End : EventKind::Length;
    event.number = *number;
    return event;
  }
  return std::nullopt;
}

// Keeps its state between calls, so a line may arrive in any number of pieces: "lo" and then
// "g\tx\n" gives the one line "log\tx".
void LineSplitter::Add(const char* data, std::size_t size, std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == '\n') {
      if (!dropping_) lines.push_back(std::move(pending_));
      // A string that was moved from has an unspecified content, so it is emptied before the next
      // line starts.
      pending_.clear();
      dropping_ = false;
      continue;
    }
    if (dropping_) continue;
    // The line end is tested first, so a line of exactly kMaxLine bytes (1048576) still passes;
    // one more byte drops it. From then on bytes are skipped up to the next '\n', which ends the
    // dropping without giving out a line.
    if (pending_.size() == kMaxLine) {
      pending_.clear();
      dropping_ = true;
      continue;
    }
    pending_ += c;
  }
}

// The header goes out on construction, ahead of any event, because ChildTracker takes no line as
// an event until it has seen it.
EventOwner::EventOwner(std::ostream& out) : out_(out) { out_ << kEventsHeader << '\n' << std::flush; }

void EventOwner::Send(const ChildEvent& event) {
  // One write per line: the parent reads whole lines or nothing.
  const std::string line = EncodeEvent(event);
  // The lock covers both write and flush, so lines from several threads cannot mix. The encoding
  // needs no shared state and is done before it.
  std::lock_guard lock(mutex_);
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
}

// The braces fill ChildEvent's constructor in order: kind, text, caption, icon, number.
void EventOwner::AppendLog(const std::string& text) { Send({EventKind::Log, text, {}, MessageIcon::None, 0}); }

void EventOwner::Note(const std::string& line) { Send({EventKind::Note, line, {}, MessageIcon::None, 0}); }

// Clamps to 0..100, the range DecodeEvent accepts, and sends only changes: 42, 42, 120, 130 gives
// two events, 42 and 100. position_ starts at -1, so a first report of 0 is sent as well.
void EventOwner::SetProgress(int position) {
  if (position < 0) position = 0;
  if (position > 100) position = 100;
  if (position == position_) return;
  position_ = position;
  Send({EventKind::Progress, {}, {}, MessageIcon::None, position});
}

void EventOwner::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) {
  Send({EventKind::Box, text, caption, icon, 0});
}

void EventOwner::StepStarted(RunStep step) { Send(StepEvent(step)); }

void EventOwner::BootVersionReceived(const std::string& version) {
  Send({EventKind::Version, version, {}, MessageIcon::None, 0});
}

void EventOwner::ProgramLengthKnown(int length) { Send({EventKind::Length, {}, {}, MessageIcon::None, length}); }

void EventOwner::RunEnded(const RunOutcome& outcome) { Send(OutcomeEvent(outcome)); }

void EventOwner::Interrupted() { Send({EventKind::Interrupted, {}, {}, MessageIcon::None, 0}); }

void EventOwner::End(int exitCode) { Send({EventKind::End, {}, {}, MessageIcon::None, exitCode}); }

void EventOwner::Look(const std::string& sign) { Send({EventKind::Look, sign, {}, MessageIcon::None, 0}); }

void EventOwner::Board() { Send({EventKind::Board, {}, {}, MessageIcon::None, 0}); }

void EventOwner::Preverify(Preverified verdict, std::optional<std::uint32_t> pagesWritten) {
  Send(PreverifiedEvent(verdict, pagesWritten));
}

}  // namespace vintrax::console
