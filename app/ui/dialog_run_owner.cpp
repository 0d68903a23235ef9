/*
 * Turns a run's log, progress and refresh calls into queued requests, which the dialog carries out
 * while the run's thread waits in SendMessage.
 */
#include "dialog_run_owner.h"

#include <utility>

namespace vintrax::ui {

void DialogRunOwner::ClearLog() { Ask(ControlRequest::ClearLog()); }

void DialogRunOwner::AppendLog(const std::string& text) { Ask(ControlRequest::AppendLog(text)); }

void DialogRunOwner::SetProgress(int position) { Ask(ControlRequest::SetProgress(position)); }

void DialogRunOwner::Refresh() { Ask(ControlRequest::Refresh()); }

void DialogRunOwner::ShowMessage(const std::string& text, const std::string& caption, vintrax::MessageIcon icon) {
  MessageBoxA(dialog_, text.c_str(), caption.c_str(), MB_OK | static_cast<UINT>(icon));
}

void DialogRunOwner::BringToFront() { SetForegroundWindow(dialog_); }

void DialogRunOwner::RunFinished() {
  // The flag is set first, as the dialog ignores a completion message that finds it clear. Posting
  // avoids a deadlock: the handler joins this thread.
  finishPosted_ = true;
  PostMessageA(dialog_, kRunFinishedMessage, 0, 0);
}

void DialogRunOwner::Ask(ControlRequest request) {
  requests_.Put(std::move(request));
  SendMessageA(dialog_, kControlRequestMessage, 0, 0);
}

}  // namespace vintrax::ui
