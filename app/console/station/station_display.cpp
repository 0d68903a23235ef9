#include "station_display.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "console_text.h"
#include "progress_bar.h"

namespace vintrax::console {

namespace {

constexpr std::size_t kStateWidth = 42;  // "PROGRAMMING  42%  [....................]" and a blank

// Select Graphic Rendition sequences: bold black on green, bold white on
// red, bold yellow, bold magenta; and back to normal.
constexpr char kPassColour[] = "\x1b[1;30;42m";
constexpr char kFailColour[] = "\x1b[1;97;41m";
constexpr char kBusyColour[] = "\x1b[1;33m";
constexpr char kWarnColour[] = "\x1b[1;35m";
constexpr char kNormal[] = "\x1b[0m";

// The state's words; `colour` gets the colour of its lead word, if any, and
// `lead` its length.
std::string StateWords(const StationRow& row, bool inPlace, int room, const char*& colour, std::size_t& lead) {
  colour = nullptr;
  std::string words;
  switch (row.state) {
    case PortState::Starting: words = "starting"; break;
    case PortState::Waiting: words = "waiting for a board"; break;
    case PortState::NoAdapter:
      words = "NO ADAPTER";
      colour = kWarnColour;
      break;
    case PortState::Programming: {
      char percent[8];
      std::snprintf(percent, sizeof percent, "%3d%%", std::clamp(row.percent, 0, 100));
      words = "PROGRAMMING";
      colour = kBusyColour;
      lead = words.size();
      words += std::string("  ") + percent;
      if (inPlace) {
        // The bar's own percentage (" 100%") is left out: the words hold it.
        const int barRoom = room - static_cast<int>(words.size()) - 2 + 5;
        std::string bar = ProgressBar(row.percent, barRoom, kWidestRowBarBody);
        const std::size_t close = bar.find(']');
        if (close != std::string::npos && barRoom > 8) words += "  " + bar.substr(0, close + 1);
      }
      return words;
    }
    // On a terminal PASS and FAIL stand in a block of colour, a blank each side.
    case PortState::Passed:
      words = inPlace ? " PASS " : "PASS";
      colour = kPassColour;
      break;
    case PortState::Failed:
      words = inPlace ? " FAIL " : "FAIL";
      colour = kFailColour;
      lead = words.size();
      if (!row.step.empty()) words += "  " + EscapeControls(row.step);
      return words;
    case PortState::Stopped:
      words = "STOPPED";
      colour = kWarnColour;
      lead = words.size();
      if (!row.step.empty()) words += "  " + EscapeControls(row.step);
      return words;
    case PortState::Stopping: words = "stopping"; break;
    case PortState::Done: words = "done"; break;
    case PortState::Trouble:
      words = "ERROR (retrying)";
      colour = kWarnColour;
      break;
  }
  lead = words.size();
  return words;
}

std::string Counts(const PortTally& tally) {
  std::string counts = std::to_string(tally.successes) + " passed  " + std::to_string(tally.failures) + " failed";
  if (tally.interrupted > 0) counts += "  " + std::to_string(tally.interrupted) + " stopped";
  return counts;
}

}  // namespace

std::string StationRowText(const StationRow& row, std::size_t labelWidth, int columns, bool inPlace) {
  // A line that wrapped would spoil the redrawing.
  const std::size_t limit = columns > 1 ? static_cast<std::size_t>(columns - 1) : 79;
  std::string label = row.label;
  if (label.size() < labelWidth) label += std::string(labelWidth - label.size(), ' ');
  const std::string counts = Counts(row.tally);
  const std::size_t fixed = label.size() + 2 + 2 + counts.size();
  const std::size_t stateWidth = limit > fixed ? std::min(kStateWidth, limit - fixed) : 0;

  const char* colour = nullptr;
  std::size_t lead = 0;
  std::string words = StateWords(row, inPlace, static_cast<int>(stateWidth), colour, lead);
  if (words.size() < stateWidth) words += std::string(stateWidth - words.size(), ' ');
  // Plain: the counts follow the words; the words are never cut there.
  std::string text = label + "  " + words + "  " + counts;
  if (!inPlace) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  if (text.size() > limit) text.resize(limit);
  // The colour goes round the lead word, as far as it is shown.
  const std::size_t start = label.size() + 2;
  if (colour == nullptr || text.size() <= start) return text;
  const std::size_t end = std::min(text.size(), start + lead);
  return text.substr(0, start) + colour + text.substr(start, end - start) + kNormal + text.substr(end);
}

StationDisplay::StationDisplay(DisplayStreams streams, const std::vector<std::string>& labels) : s_(streams) {
  for (const std::string& label : labels) {
    StationRow row;
    row.label = label;
    rows_.push_back(row);
    labelWidth_ = std::max(labelWidth_, label.size());
  }
  printed_.resize(rows_.size());
  if (s_.terminal) Draw();
}

void StationDisplay::Clear() {
  if (!drawn_) return;
  s_.out << "\r\x1b[" << rows_.size() << "A\x1b[J";
  drawn_ = false;
}

void StationDisplay::Draw() {
  for (const StationRow& row : rows_) s_.out << StationRowText(row, labelWidth_, s_.columns, true) << '\n';
  s_.out.flush();
  drawn_ = true;
}

void StationDisplay::Changed(std::size_t port) {
  if (s_.terminal) {
    Clear();
    Draw();
    return;
  }
  const std::string text = StationRowText(rows_[port], labelWidth_, s_.columns, false);
  if (text == printed_[port]) return;
  printed_[port] = text;
  s_.out << text << '\n' << std::flush;
}

void StationDisplay::Set(std::size_t port, PortState state, const std::string& step) {
  StationRow& row = rows_[port];
  if (row.state == state && row.step == step) return;
  row.state = state;
  row.step = step;
  row.percent = 0;
  Changed(port);
}

void StationDisplay::Progress(std::size_t port, int percent) {
  StationRow& row = rows_[port];
  percent = std::clamp(percent, 0, 100);
  // Plain lines come in steps of ten.
  const int shown = s_.terminal ? percent : percent / 10 * 10;
  if (row.state == PortState::Programming && row.percent == shown) return;
  row.state = PortState::Programming;
  row.step.clear();
  row.percent = shown;
  Changed(port);
}

void StationDisplay::Tally(std::size_t port, const PortTally& tally) { rows_[port].tally = tally; }

void StationDisplay::Above(std::ostream& stream, const std::string& line) {
  if (s_.terminal) Clear();
  s_.out.flush();
  stream << line << '\n' << std::flush;
  if (s_.terminal) Draw();
}

void StationDisplay::Line(std::size_t port, const std::string& text) {
  Above(s_.out, rows_[port].label + "| " + EscapeControls(text));
}

void StationDisplay::Note(std::size_t port, const std::string& text) {
  std::string_view shown = text;
  if (!shown.empty() && shown.back() == '\r') shown.remove_suffix(1);  // a Windows child's line end
  Above(s_.err, rows_[port].label + "| " + EscapeControls(shown));
}

void StationDisplay::Message(const std::string& text) { Above(s_.err, EscapeControls(text)); }

void StationDisplay::Finish() { s_.out.flush(); }

}  // namespace vintrax::console
