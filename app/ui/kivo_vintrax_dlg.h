// The main dialog of KIVO_Vintrax (dialog 102): processor, COM port, baud
// rate, Boot Mode and firmware file; "Program device" starts a programming
// run on a worker thread, which reports through the dialog's log, progress
// bar and message boxes and ends by posting WM_RUN_FINISHED.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "dialog_framework.h"
#include "programming_run.h"

// Posted by a run as its last act; the dialog then waits for the run's
// thread and enables its controls again.
constexpr UINT WM_RUN_FINISHED = 0x500;

class CKIVO_VintraxDlg : public vintrax::ui::Dialog {
 public:
  explicit CKIVO_VintraxDlg(HWND parent = nullptr);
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
  void OnCloseRequest();
  bool OnSysCommand(WPARAM command);
  bool OnPaint();

  // The run's operations on the dialog's controls, carried out on the
  // dialog's thread (see DialogRunOwner).
  void ClearLog();
  void AppendLog(const std::string& text);
  void SetProgress(int position);
  void Refresh();

  // Enumerates the COM ports into portList and appends one "COM%d:" entry
  // per port to the COM list.
  void FillComPortList();
  void ShowTitle();
  // Enables or disables, in this order, Program, Quit, Select file, the COM
  // list, Boot Mode, the baud list and the processor list.
  void EnableRunControls(bool enable);
  // True while the run's thread is running; a request to end the dialog is
  // refused then.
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
  // The run's thread, kept after its end until OnRunFinished has waited for it.
  std::thread workerThread;
  std::atomic<bool> workerRunning{false};
  // Set by the run when it posts WM_RUN_FINISHED, its last act.
  std::atomic<bool> runFinishPosted{false};
  HICON icon = nullptr;
  HICON smallIcon = nullptr;
};
