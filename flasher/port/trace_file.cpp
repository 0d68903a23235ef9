/*
 * Writes serial traffic and host events to a file as aligned text. Bytes and Event each format a
 * complete entry, from a head, a text column and an optional note, and pass it to Put, which
 * writes and flushes it. The first failure sets broken_, and from then on entries are dropped
 * silently, so tracing never throws into its caller.
 */
#include "trace_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>

namespace quillon {

namespace {

constexpr std::size_t kBytesPerLine = 16;
constexpr std::size_t kByteColumnWidth = kBytesPerLine * 3;

// The text column padded to the width of 16 bytes, then the note.
std::string WithNote(std::string text, const std::string& note) {
  if (note.empty()) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text + '\n';
  }
  if (text.size() < kByteColumnWidth) text.append(kByteColumnWidth - text.size(), ' ');
  // A full row is 48 characters and already ends in a space; longer event text is not padded and
  // gets one here, so two spaces precede every note.
  if (text.empty() || text.back() != ' ') text += ' ';
  return text + ' ' + note + '\n';
}

}  // namespace

std::string TraceLineHead(std::uint32_t ms, const char* direction, int baud) {
  char head[64];
  // The head is 35 characters wide while the values fit their columns; a baud of 0 or less leaves
  // its column blank.
  std::snprintf(head, sizeof head, "%11lu ms  %-9s  %6s  ", static_cast<unsigned long>(ms), direction,
                baud > 0 ? std::to_string(baud).c_str() : "");
  return head;
}

namespace {

#ifdef _WIN32
std::FILE* OpenForTrace(const std::string& path, bool fresh) { return std::fopen(path.c_str(), fresh ? "wb" : "ab"); }
#else
// Opened without waiting: a FIFO that nobody reads is no trace (rather than
// a pass that hangs before its first byte), and a terminal device does not
// wait for its carrier nor become anybody's controlling terminal. The
// writes then block as a file's do.
std::FILE* OpenForTrace(const std::string& path, bool fresh) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (fresh ? O_TRUNC : O_APPEND),
                      0666);
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  std::FILE* file = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, fresh ? "wb" : "ab") : nullptr;
  // fdopen takes over the descriptor only when it succeeds, so on failure it is still ours to
  // close.
  if (file == nullptr) close(fd);
  return file;
}
#endif

}  // namespace

std::unique_ptr<TraceFile> TraceFile::Open(const std::string& path, bool fresh) noexcept {
  std::FILE* file = OpenForTrace(path, fresh);
  if (file == nullptr) return nullptr;
  try {
    return std::unique_ptr<TraceFile>(new TraceFile(file));
  } catch (...) {
    std::fclose(file);
    return nullptr;
  }
}

void TraceFile::Bytes(std::uint32_t ms, const char* direction, int baud, const std::uint8_t* data, std::size_t n,
                      SecretBytes hidden, const std::string& note) noexcept {
  if (broken_) return;
  try {
    const std::string head = TraceLineHead(ms, direction, baud);
    std::string text;
    // The test for row 0 gives an empty transfer its one line. With 20 bytes the rows hold 16 and
    // 4, the second indented by the head's width.
    for (std::size_t row = 0; row == 0 || row < n; row += kBytesPerLine) {
      std::string bytes = row == 0 && n == 0 ? "(nothing)" : "";
      for (std::size_t i = row; i < std::min(n, row + kBytesPerLine); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", data[i]);
        // The index counts from the start of the transfer, not of the row; the mask is as wide as
        // a hex byte, which keeps the columns aligned.
        bytes += hidden.Covers(i) ? "** " : hex;
      }
      text += row == 0 ? head + WithNote(bytes, note) : std::string(head.size(), ' ') + WithNote(bytes, {});
    }
    Put(text);
  } catch (...) {
    broken_ = true;
  }
}

void TraceFile::Event(std::uint32_t ms, int baud, const std::string& what, const std::string& note) noexcept {
  if (broken_) return;
  try {
    Put(TraceLineHead(ms, "host", baud) + WithNote(what, note));
  } catch (...) {
    broken_ = true;
  }
}

void TraceFile::Put(const std::string& text) noexcept {
  if (broken_) return;
  // Flushing after each entry keeps it out of the stdio buffer, where a crash would lose it.
  if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size() || std::fflush(file_.get()) != 0) {
    broken_ = true;
  }
}

}  // namespace quillon
