// The main dialog of KIVO_Vintrax (dialog 102): processor, COM port, baud
// rate, Boot Mode and firmware file; "Program device" starts a programming
// run on a worker thread, which reports through the dialog's log, progress
// bar and message boxes and ends by posting WM_RUN_FINISHED.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dialog_framework.h"
#include "dialog_run_owner.h"
#include "programming_run.h"
#include "control_requests.h"

// Posted by a run as its last act; the dialog then waits for the run's
// thread and enables its controls again.
constexpr UINT WM_RUN_FINISHED = vintrax::ui::kRunFinishedMessage;

class CKIVO_VintraxDlg : public vintrax::ui::Dialog {
 public:
  // The pass that "Program device" runs on the run's thread; it ends with
  // the owner's RunFinished.
  using RunPass = std::function<void(const vintrax::RunSettings&, vintrax::RunOwner&)>;
  // Starts `body` on a thread of its own; throws std::system_error when no
  // thread can be started.
  using ThreadStart = std::function<std::thread(std::function<void()> body)>;

  // Empty `pass` and `startThread` stand for vintrax::ProgrammingRun and a
  // plain std::thread.
  explicit CKIVO_VintraxDlg(HWND parent = nullptr, RunPass pass = {}, ThreadStart startThread = {});
  ~CKIVO_VintraxDlg() override;

 protected:
  void DoDataExchange(vintrax::ui::DataExchange& exchange) override;
  BOOL OnInitDialog() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

 private:
  // Event handlers.
  void OnSelectFile();
  void OnProgramDevice();
  void OnQuit();
  void OnComPortDropDown();
  void OnBootMode();
  LRESULT OnRunFinished();
  // The run's thread could not be started: the error box, then idle again.
  void OnRunNotStarted();
  void OnCloseRequest();
  bool OnSysCommand(WPARAM command);
  bool OnPaint();

  // Carries out the run's requests that the queue holds, oldest first.
  void CarryOutControlRequests();
  // The run's operations on the dialog's controls, carried out on the
  // dialog's thread (see DialogRunOwner).
  void ClearLog();
  void AppendLog(const std::string& text);
  // Positions outside 0..100 are taken as the nearer end.
  void SetProgress(int position);
  void Refresh();

  // Enumerates the COM ports into portList and appends one "COM%d:" entry
  // per port to the COM list.
  void FillComPortList();
  void ShowTitle();
  // Enables or disables, in this order, Program, Quit, Select file, the COM
  // list, Boot Mode, the baud list and the processor list.
  void EnableRunControls(bool enable);
  // After a run: the controls enabled, the progress bar at 0.
  void ReturnToIdle();
  // True while the run's thread is running, or while the box of a run that
  // could not start is open; a request to end the dialog is refused then.
  bool RunActive() const;
  // Waits for the run's thread when it has ended but its completion message
  // has not been handled yet, so that the dialog can end.
  void JoinEndedRun();
  vintrax::RunSettings TakeRunSettings();

  std::string firmwarePath;
  std::string fileLabelText;
  std::vector<std::int32_t> portList;  // port numbers behind the COM list's entries 1..portCount
  std::int32_t portCount = 0;
  int bootMode = 0;
  RunPass runPass;
  ThreadStart startRunThread;
  // Requests of the run's thread to the controls.
  vintrax::ui::ControlRequestQueue controlRequests;
  // The run's thread, kept after its end until OnRunFinished has waited for it.
  std::thread workerThread;
  std::atomic<bool> workerRunning{false};
  // Set by the run when it posts WM_RUN_FINISHED, its last act; taken back
  // by the dialog when it handles that message.
  std::atomic<bool> runFinishPosted{false};
  // The box of a run whose thread could not be started is open.
  bool startFailureShown = false;
  HICON icon = nullptr;
  HICON smallIcon = nullptr;
};
