// The run's log texts as the console shows them (ConsoleText), with the boot
// loader's version escaped whole, its line ends included, so that whatever
// the device sent stays on its line.
//
// Where the version stands is known from the run's facts, not from the
// log's words: the run tells the version right after the text that shows it
// (at the text's end, before its last line end), and that text is the first
// one it logs after the step that opens the boot connection has begun. So
// that one text waits for the next report; every other text is shown at
// once. One of these serves one pass's reports, in their order.
#pragma once

#include <string>

#include "programming_run.h"

namespace vintrax::console {

class ShownRunLog {
 public:
  // Each returns what is to be shown now, as ConsoleText gives it; empty
  // when nothing is.
  // A step has begun.
  std::string StepStarted(RunStep step);
  // A log text.
  std::string Log(const std::string& text);
  // The boot loader's version text, as the device sent it.
  std::string Version(const std::string& version);
  // Any other report, or the end: the text that waits, if any.
  std::string Release();

 private:
  bool versionNext_ = false;  // the next text shows the version
  bool holding_ = false;
  std::string held_;
};

}  // namespace vintrax::console
