/*
 * Keeps a progress bar and whole lines of output apart on one terminal, and turns characters
 * written to a stream into lines. Every public BarLine method locks mutex_ before it calls the
 * private Erase and Draw, which count on that lock. LineStream gathers characters in its buffer's
 * pending_ until a '\n' sends the line to the sink; the destructor sends what is left.
 */
#include "bar_line.h"

#include "console_text.h"

namespace vintrax::console {

// --- BarLine -------------------------------------------------------------------------------

void BarLine::Erase() {
  // A bar that is not empty was stored by Show together with its terminal, so past this check
  // terminal_ is not null.
  if (bar_.empty()) return;
  *terminal_ << '\r' << std::string(bar_.size(), ' ') << '\r' << std::flush;
}

void BarLine::Draw() {
  if (bar_.empty()) return;
  *terminal_ << '\r' << bar_ << std::flush;
}

void BarLine::Show(std::ostream& terminal, const std::string& bar) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  const std::string shown = EscapeControls(bar);
  // A shorter bar, or one on another stream, would leave part of the old one.
  if (!bar_.empty() && (shown.size() < bar_.size() || &terminal != terminal_)) Erase();
  terminal_ = &terminal;
  bar_ = shown;
  Draw();
}

void BarLine::Hide() {
  std::lock_guard lock(mutex_);
  Erase();
  bar_.clear();
}

void BarLine::Close() {
  std::lock_guard lock(mutex_);
  Erase();
  bar_.clear();
  closed_ = true;
}

void BarLine::WriteLine(std::ostream& stream, std::string_view line) {
  std::lock_guard lock(mutex_);
  Erase();
  stream << EscapeControls(line) << '\n' << std::flush;
  Draw();
}

// --- LineStream ----------------------------------------------------------------------------

LineStream::LineStream(std::function<void(const std::string&)> sink) : std::ostream(nullptr), buffer_(std::move(sink)) {
  // The base is built before buffer_ and so starts with a null buffer, which sets badbit; rdbuf()
  // puts the buffer in place and clears that state.
  rdbuf(&buffer_);
}

LineStream::~LineStream() { buffer_.Finish(); }

void LineStream::Buffer::Take(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') {
      pending_ += data[i];
      continue;
    }
    const std::string line = std::move(pending_);
    pending_.clear();
    // mutex_ is still held here, so the sink must not write to this same stream.
    sink_(line);
  }
}

LineStream::Buffer::int_type LineStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  std::lock_guard lock(mutex_);
  Take(&byte, 1);
  return c;
}

std::streamsize LineStream::Buffer::xsputn(const char* data, std::streamsize size) {
  std::lock_guard lock(mutex_);
  Take(data, static_cast<std::size_t>(size));
  return size;
}

void LineStream::Buffer::Finish() {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return;
  const std::string line = std::move(pending_);
  pending_.clear();
  sink_(line);
}

}  // namespace vintrax::console
