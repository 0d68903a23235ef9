// The text of the line's trace, written to its file as it happens. Every
// event is one line (a long run of bytes goes on over further lines of 16
// bytes), flushed at once, so that a crash leaves everything before it in
// the file. The columns are those of vintrax-devsim's trace, so that the
// two read side by side: the time in ms since the trace began, the
// direction, the line speed, the bytes in hexadecimal (or what happened),
// and the export it belongs to.
//
//        2108 ms  host->dev   115200  41 00 F8                                         KVBOOT_Program
//        2108 ms  host->dev   115200  FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF  KVBOOT_Program
//                                     FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF
//        2131 ms  dev->host   115200  80 80                                            KVBOOT_Program
//        2131 ms  host        115200  purge                                            KVBOOT_Program
//
// Writing never fails loudly: a file that stops taking text is given up
// and the rest of the trace is lost, nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "trace_scope.h"

namespace quillon {

class TraceFile {
 public:
  // Opens `path` emptied (`fresh`) or to append to; nullptr when it cannot
  // be opened.
  static std::unique_ptr<TraceFile> Open(const std::string& path, bool fresh) noexcept;

  // Bytes that crossed the line; those in `hidden` appear as "**".
  void Bytes(std::uint32_t ms, const char* direction, int baud, const std::uint8_t* data, std::size_t n,
             SecretBytes hidden, const std::string& note) noexcept;
  // Anything else the host did to the line: opens, closes, speed changes,
  // purges.
  void Event(std::uint32_t ms, int baud, const std::string& what, const std::string& note) noexcept;
  // True once a write has failed: nothing more is written.
  bool Broken() const { return broken_; }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  explicit TraceFile(std::FILE* file) : file_(file) {}
  void Put(const std::string& text) noexcept;

  std::unique_ptr<std::FILE, Closer> file_;
  bool broken_ = false;
};

// The text of one line's columns up to the bytes: "   2108 ms  host->dev   115200  ".
std::string TraceLineHead(std::uint32_t ms, const char* direction, int baud);

}  // namespace quillon
