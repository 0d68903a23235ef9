// The terminal's line on which a progress bar stands, and every line written
// to the console while one may stand there. A line written on either stream
// (standard output and standard error may be one terminal) first erases the
// bar, and the bar is drawn again below it, so nothing is glued to the bar.
#pragma once

#include <functional>
#include <iosfwd>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace vintrax::console {

class BarLine {
 public:
  // Draws `bar` at the start of the current line of `terminal`, in place of
  // the bar shown; that line holds nothing else. Nothing after Close().
  void Show(std::ostream& terminal, const std::string& bar);
  // Erases the bar; the next Show() brings it back.
  void Hide();
  // Erases the bar for good: the program is about to end.
  void Close();
  // Writes `line` and a line end on `stream`, its control characters
  // escaped; a bar shown is erased first and drawn again below the line.
  void WriteLine(std::ostream& stream, std::string_view line);

 private:
  void Erase();
  void Draw();

  std::mutex mutex_;
  std::ostream* terminal_ = nullptr;
  std::string bar_;     // the bar as drawn; empty when none stands
  bool closed_ = false;
};

// An output stream that hands every line written to it, without its line
// end, to `sink`; a last line left unfinished is handed over when the
// stream goes. A line written in one piece is handed over whole even when
// several threads write.
class LineStream final : public std::ostream {
 public:
  explicit LineStream(std::function<void(const std::string&)> sink);
  ~LineStream() override;

 private:
  class Buffer final : public std::streambuf {
   public:
    explicit Buffer(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}
    void Finish();

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;

   private:
    void Take(const char* data, std::size_t size);  // with mutex_ held
    std::function<void(const std::string&)> sink_;
    std::mutex mutex_;
    std::string pending_;
  };
  Buffer buffer_;
};

}  // namespace vintrax::console
