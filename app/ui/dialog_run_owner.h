// The dialog as the owner of a run, used on the run's thread. The controls
// belong to the dialog's thread, so each operation on them is a request put
// into the dialog's queue, followed by kControlRequestMessage sent to the dialog:
// the request has been carried out when SendMessage returns. The message
// boxes and the foreground request run on the run's thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "programming_run.h"
#include "control_requests.h"

namespace vintrax::ui {

// Sent by a run after it has put a request into the dialog's queue; carries
// nothing: the dialog carries out what its queue holds.
constexpr UINT kControlRequestMessage = WM_APP + 1;

// Posted by a run as its last act, after it has set its completion flag; the
// dialog then waits for the run's thread and enables its controls again.
constexpr UINT kRunFinishedMessage = 0x500;

class DialogRunOwner : public vintrax::RunOwner {
 public:
  // `finishPosted` is set just before the completion message is posted.
  DialogRunOwner(HWND dialog, ControlRequestQueue& requests, std::atomic<bool>& finishPosted)
      : dialog_(dialog), requests_(requests), finishPosted_(finishPosted) {}

  void ClearLog() override;
  void AppendLog(const std::string& text) override;
  void SetProgress(int position) override;
  void Refresh() override;
  void ShowMessage(const std::string& text, const std::string& caption, vintrax::MessageIcon icon) override;
  void BringToFront() override;
  void RunFinished() override;

 private:
  // Puts `request` into the queue and waits until the dialog has looked.
  void Ask(ControlRequest request);

  HWND dialog_;
  ControlRequestQueue& requests_;
  std::atomic<bool>& finishPosted_;
};

}  // namespace vintrax::ui
