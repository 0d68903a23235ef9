// What a run asks of the dialog's controls, handed from the run's thread to
// the dialog's thread. The run puts a request into the dialog's queue and
// then sends the dialog a message that carries nothing but "look"; the
// dialog's thread takes out everything the queue holds and carries it out in
// order. No message carries data, so a message from anywhere else finds at
// most what a run has put there.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vintrax::ui {

struct ControlRequest {
  enum class Kind { ClearLog, AppendLog, SetProgress, Refresh };
  Kind kind = Kind::Refresh;
  std::string text;  // AppendLog: the text to append
  int position = 0;  // SetProgress: the bar's position

  static ControlRequest ClearLog() { return {Kind::ClearLog, {}, 0}; }
  static ControlRequest AppendLog(std::string text) { return {Kind::AppendLog, std::move(text), 0}; }
  static ControlRequest SetProgress(int position) { return {Kind::SetProgress, {}, position}; }
  static ControlRequest Refresh() { return {Kind::Refresh, {}, 0}; }
};

// The queue between the threads; any thread may put, any may take.
class ControlRequestQueue {
 public:
  void Put(ControlRequest request);
  // Everything put so far, oldest first; the queue is empty afterwards.
  std::vector<ControlRequest> TakeAll();

 private:
  std::mutex lock_;
  std::vector<ControlRequest> requests_;
};

}  // namespace vintrax::ui
