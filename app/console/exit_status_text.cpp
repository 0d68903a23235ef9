#include "exit_status_text.h"

#include <algorithm>
#include <initializer_list>

#include "exit_codes.h"

namespace vintrax::console {

namespace {

// The parts one after the other (appended, never inserted in front: GCC 12
// warns wrongly about `"literal" + std::string`).
std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

std::string Capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string Sentence(std::string_view summary, std::string_view detail) {
  std::string text(summary);
  if (!detail.empty()) text.append(": ").append(detail);
  return text + ".";
}

std::string Joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// "130 for SIGINT, 143 for SIGTERM, ..." in the table's order.
std::string AbandonCodesBySignal() {
  std::vector<std::string> parts;
  for (const auto& signal : StopSignals()) {
    parts.push_back(Concat({std::to_string(kExitSignalBase + signal.number), " for ", signal.name}));
  }
  return Joined(parts, ", ");
}

std::string AbandonCodeList() {
  std::vector<std::string> parts;
  for (int code : AbandonExitCodes()) parts.push_back(std::to_string(code));
  return Joined(parts, ", ");
}

// "SIGINT (Ctrl-C), SIGTERM, ..."; names marked for roff when `marked`.
std::string SignalList(bool marked) {
  std::vector<std::string> parts;
  for (const auto& signal : StopSignals()) {
    const std::string_view mark = marked ? "`" : "";
    std::string part = Concat({mark, signal.name, mark});
    if (!signal.also.empty()) part.append(" (").append(signal.also).append(")");
    parts.push_back(part);
  }
  return Joined(parts, ", ");
}

std::string CodeTag(const ExitCode& entry) {
  return entry.code == kExitSignalBase ? AbandonCodeList() : std::to_string(entry.code);
}

std::string Detail(const ExitCode& entry) {
  if (entry.code != kExitSignalBase) return std::string(entry.detail);
  std::string detail = Concat({"128 and the number of the signal that came second (", AbandonCodesBySignal(), ")"});
  if (!entry.detail.empty()) detail.append("; ").append(entry.detail);
  return detail;
}

}  // namespace

std::vector<int> AbandonExitCodes() {
  std::vector<int> codes;
  for (const auto& signal : StopSignals()) codes.push_back(kExitSignalBase + signal.number);
  std::sort(codes.begin(), codes.end());
  return codes;
}

std::string PlainText(std::string_view text) {
  std::string plain;
  for (char c : text) {
    if (c != '`') plain += c;
  }
  return plain;
}

std::string RoffText(std::string_view text) {
  std::string roff;
  bool bold = false;
  for (char c : text) {
    if ((c == '.' || c == '\'') && (roff.empty() || roff.back() == '\n')) roff += "\\&";
    switch (c) {
      case '`':
        roff += bold ? "\\fR" : "\\fB";
        bold = !bold;
        break;
      case '\\': roff += "\\e"; break;
      case '-': roff += "\\-"; break;
      default: roff += c;
    }
  }
  if (bold) roff += "\\fR";
  return roff;
}

std::string Wrapped(std::string_view text, std::size_t width, std::string_view first, std::string_view rest) {
  std::string out(first);
  std::size_t lineStart = 0;
  bool lineHasWord = false;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end == at) break;
    const std::string_view word = text.substr(at, end - at);
    if (lineHasWord && out.size() - lineStart + 1 + word.size() > width) {
      out += '\n';
      lineStart = out.size();
      out += rest;
      lineHasWord = false;
    }
    if (lineHasWord) out += ' ';
    out += word;
    lineHasWord = true;
    at = end;
  }
  return out;
}

std::string ExitStatusHelp(std::size_t width) {
  std::vector<std::string> summaries;
  for (const auto& entry : ExitCodes()) {
    std::string tag = CodeTag(entry);
    if (entry.code == kExitSignalBase) tag += " (128 + the signal)";
    summaries.push_back(Concat({tag, " ", entry.summary}));
  }
  std::string help = Wrapped(PlainText(Concat({"Exit codes: ", Joined(summaries, "; "), "."})), width, "", "");
  help += '\n';
  for (const auto& entry : ExitCodes()) {
    const std::string detail = Detail(entry);
    if (detail.empty()) continue;
    const std::string first = Concat({"  ", CodeTag(entry), " (", entry.name, "): "});
    help += Wrapped(PlainText(detail) + ".", width, first, "      ");
    help += '\n';
  }
  std::vector<std::string> requests;
  for (const auto& request : StopRequests()) {
    requests.push_back(Concat({"the ", request.which, " ", request.summary}));
  }
  help += '\n';
  help += Wrapped(PlainText(Concat({"Signals: ", SignalList(false), ": ", Joined(requests, "; "), "."})), width, "", "");
  return help;
}

std::string ExitStatusManSections() {
  std::string man =
      "Sections of vintrax(1) made from vintrax's table of exit codes and signals\n"
      "(app/console/exit_codes.cpp), for help2man --include.\n"
      "\n[EXIT STATUS]\n";
  for (const auto& entry : ExitCodes()) {
    man += Concat({".TP\n\\fB", RoffText(CodeTag(entry)), "\\fR (", RoffText(entry.name), ")\n"});
    man += Concat({RoffText(Capitalised(Sentence(entry.summary, Detail(entry)))), "\n"});
  }
  man += Concat({"\n[SIGNALS]\n", RoffText(Concat({SignalPreamble(), "."})), "\n"});
  for (const auto& request : StopRequests()) {
    const bool first = request.which == StopRequests().front().which;
    const std::string tag = first ? RoffText(SignalList(true)) : Concat({"A ", RoffText(request.which), " one"});
    man += Concat({".TP\n", tag, "\n"});
    std::string text = Capitalised(std::string(request.summary)) + ".";
    if (!request.detail.empty()) text.append(" ").append(request.detail).append(".");
    man += Concat({RoffText(text), "\n"});
  }
  for (const auto& note : SignalNotes()) {
    man += Concat({".TP\n", RoffText(note.topic), "\n", RoffText(Concat({Capitalised(std::string(note.text)), "."})), "\n"});
  }
  return man;
}

}  // namespace vintrax::console
