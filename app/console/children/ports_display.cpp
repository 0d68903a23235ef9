/*
 * Turns what each port's pass tells into console output, with one Row of state per port. Log text
 * goes through the row's ShownRunLog, and what that gives back goes to Lines(), which prints whole
 * lines and keeps an unfinished rest in the row. On a terminal, Clear() takes the block of rows
 * away before anything is printed and Draw() puts it back below; drawn_ tells whether it stands.
 * The port argument indexes the rows in the order of the labels, without a check, and nothing
 * locks, so one thread must make all the calls.
 */
#include "ports_display.h"

#include <algorithm>
#include <ostream>
#include <string_view>

#include "console_text.h"
#include "progress_bar.h"

namespace vintrax::console {

PortsDisplay::PortsDisplay(DisplayStreams streams, const std::vector<std::string>& labels) : s_(streams) {
  for (const std::string& label : labels) {
    Row row;
    row.label = label;
    rows_.push_back(std::move(row));
  }
  if (s_.terminal) Draw();
}

// Clear() counts one screen line per row, so the text is cut to one less than the terminal's
// width. With labels COM3 and COM12 on 80 columns, the limit is 79, the label part takes 5 + 1,
// and the bar gets a room of 73.
std::string PortsDisplay::RowText(const Row& row) const {
  std::size_t width = 0;
  for (const Row& other : rows_) width = std::max(width, other.label.size());
  // A line that wrapped would spoil the redrawing.
  const std::size_t limit = s_.columns > 1 ? static_cast<std::size_t>(s_.columns - 1) : 79;
  std::string text = row.label + std::string(width - row.label.size(), ' ') + " ";
  if (row.ended) {
    text += EscapeControls(row.state);
  } else {
    const int room = limit > text.size() ? static_cast<int>(limit - text.size()) : 0;
    text += ProgressBar(row.position, room, kWidestRowBarBody) + "  " + EscapeControls(row.state);
  }
  if (text.size() > limit) text.resize(limit);
  return text;
}

void PortsDisplay::Clear() {
  if (!drawn_) return;
  // Goes up one line per row and erases to the end of the screen; the cursor must still stand just
  // below the last row.
  s_.out << "\r\x1b[" << rows_.size() << "A\x1b[J";
  drawn_ = false;
}

void PortsDisplay::Draw() {
  for (const Row& row : rows_) s_.out << RowText(row) << '\n';
  s_.out.flush();
  drawn_ = true;
}

void PortsDisplay::Lines(std::size_t port, const std::string& text) {
  Row& row = rows_[port];
  row.partial += text;
  std::string complete;
  std::size_t start = 0;
  // With "a\nb\nc" in the row, this prints two lines and leaves "c" for the next call.
  for (std::size_t end; (end = row.partial.find('\n', start)) != std::string::npos; start = end + 1) {
    // Escaped once more: nothing raw reaches the terminal (a shown text stays as it is).
    complete += row.label + "| " + EscapeControls(std::string_view(row.partial).substr(start, end - start)) + "\n";
  }
  row.partial.erase(0, start);
  if (complete.empty()) return;
  if (s_.terminal) Clear();
  s_.out << complete;
  if (s_.terminal) {
    Draw();
  } else {
    s_.out.flush();
  }
}

void PortsDisplay::Release(std::size_t port) { Lines(port, rows_[port].log.Release()); }

void PortsDisplay::EndPartial(std::size_t port) {
  Release(port);
  // The lone newline completes the kept text, so Lines() prints it.
  if (!rows_[port].partial.empty()) Lines(port, "\n");
}

void PortsDisplay::Log(std::size_t port, const std::string& text) { Lines(port, rows_[port].log.Log(text)); }

void PortsDisplay::Step(std::size_t port, RunStep step) {
  Lines(port, rows_[port].log.StepStarted(step));
  State(port, StepName(step));
}

void PortsDisplay::Version(std::size_t port, const std::string& version) {
  Lines(port, rows_[port].log.Version(version));
}

void PortsDisplay::Progress(std::size_t port, int position) {
  Release(port);
  Row& row = rows_[port];
  // On a terminal an unchanged position needs no redraw; elsewhere it is still printed.
  if (position == row.position && s_.terminal) return;
  row.position = position;
  if (s_.terminal) {
    Clear();
    Draw();
    return;
  }
  EndPartial(port);
  s_.out << row.label << "| progress: " << position << "%\n" << std::flush;
}

void PortsDisplay::Box(std::size_t port, const std::string& caption, const std::string& text) {
  EndPartial(port);
  Lines(port, ConsoleText(caption + ": " + text + "\n"));
}

void PortsDisplay::Note(std::size_t port, const std::string& line) {
  Release(port);
  if (s_.terminal) Clear();
  // What went to `out` is flushed first, so that it comes before the note when both streams show
  // on one console.
  s_.out.flush();
  std::string_view shown = line;
  if (!shown.empty() && shown.back() == '\r') shown.remove_suffix(1);  // a Windows child's line end
  s_.err << rows_[port].label << "| " << EscapeControls(shown) << '\n' << std::flush;
  if (s_.terminal) Draw();
}

void PortsDisplay::State(std::size_t port, const std::string& state) {
  Row& row = rows_[port];
  // After Ended(), even the same words must pass, since they bring the progress bar back.
  if (row.state == state && !row.ended) return;
  row.state = state;
  row.ended = false;
  if (s_.terminal) {
    Clear();
    Draw();
  }
}

void PortsDisplay::Ended(std::size_t port, const std::string& state) {
  Release(port);
  Row& row = rows_[port];
  row.ended = true;
  row.state = state;
  if (s_.terminal) {
    Clear();
    Draw();
  }
}

void PortsDisplay::Finish() {
  for (std::size_t port = 0; port < rows_.size(); ++port) EndPartial(port);
  s_.out.flush();
}

}  // namespace vintrax::console
