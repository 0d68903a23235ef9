// The base of the console's owners of the run: there is no window, so there
// is no log to clear, nothing to repaint and nothing to bring to the front.
#pragma once

#include "programming_run.h"

namespace vintrax::console {

class WindowlessOwner : public RunOwner {
 public:
  void ClearLog() override {}
  void Refresh() override {}
  void BringToFront() override {}
  void RunFinished() override {}
};

}  // namespace vintrax::console
