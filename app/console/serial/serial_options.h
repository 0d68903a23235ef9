// The serial-number options of program, verify and station, and what they
// ask for once checked: where the number goes, its format, and where each
// pass's number comes from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial_format.h"

namespace CLI {
class App;
}

namespace vintrax::console {

// As given on the command line.
struct SerialOptions {
  std::string at;      // --serial-at ADDR
  std::string format;  // --serial-format, empty when not given
  std::optional<long long> start;  // --serial-start N
  std::optional<long long> step;   // --serial-step S
  bool fromHistory = false;        // --serial-from-history
  std::string list;                // --serial-list FILE
  std::string value;               // --serial-value V
  bool byParent = false;           // a station's pass child: the value comes with the word to go
};

// Adds them to `command`. `work`: program and station take every source;
// verify takes --serial-value alone.
enum class SerialCommand { Program, Station, Verify };
void AddSerialOptions(CLI::App& command, SerialOptions& options, SerialCommand work);

// One line of a --serial-list file.
struct SerialListLine {
  long long line = 0;  // in the file, from 1
  SerialNumber value;
};

// Where each pass's number comes from.
enum class SerialSourceKind {
  Counted,  // --serial-start: counted in this process
  History,  // --serial-from-history: the history hands them out
  List,     // --serial-list: the file's lines, in order
  Given,    // --serial-value: this one
  Parent,   // a station's pass child: from the station, with the word to go
};

struct SerialPlan {
  std::uint32_t address = 0;
  SerialFormat format;
  SerialSourceKind source = SerialSourceKind::Counted;
  long long start = 1;
  long long step = 1;
  std::string listPath;
  std::string listSha256;
  std::vector<SerialListLine> list;
  std::optional<SerialNumber> given;
  // The most bytes a number takes: what the place must hold free.
  std::size_t Width() const;
};

// The options checked: nothing (and `error` empty) when no serial option
// was given; nothing with the words in `error` when they do not go
// together (no --serial-at, not exactly one source, --serial-from-history
// without a history, a number or value that does not fit the format, a list
// file that cannot be read or holds a line that is no value). The list file
// is read here, once.
std::optional<SerialPlan> CheckSerialOptions(const SerialOptions& options, SerialCommand work, bool history,
                                             std::string& error);

// The lines of a list file's text: one value per line as hexadecimal bytes;
// blank lines and lines that start with '#' are passed over. An error names
// the first line that holds anything else.
std::optional<std::vector<SerialListLine>> ParseSerialList(const std::string& text, const std::string& name,
                                                           std::string& error);

// The options a child pass is given for `number` under `plan`.
std::vector<std::string> SerialChildArguments(const SerialPlan& plan, const SerialNumber& number);

// Numbers counted in this process (--serial-start without the history), or
// a list handed out in order without one.
class SerialCounter {
 public:
  explicit SerialCounter(const SerialPlan& plan) : plan_(plan), next_(plan.start) {}
  // The next pass's number; nothing, with why in `error`, when it does not
  // fit the format or the list has no line left.
  std::optional<SerialNumber> Take(std::string& error);
  // What the next Take would give, in words ("001004", "line 7"), or
  // "none" when the list is used up.
  std::string Next() const;

 private:
  const SerialPlan& plan_;
  long long next_;
  std::size_t listed_ = 0;
};

}  // namespace vintrax::console
