/*
 * Collects the user's choices, hands a copy of them to a run on a worker thread and serves that
 * run from the dialog's message loop. Programming disables the controls, sets the run flags and
 * starts the thread; the run's queued requests are then carried out here, and its completion
 * message leads to the join and back to idle. The worker shares the request queue and two atomics,
 * workerRunning and runFinishPosted, with the dialog. Quit and close are refused while a run is
 * active, since this thread must stay free to answer it.
 */
#include "kivo_vintrax_dlg.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>  // __argc, __argv: the command line as the runtime split it
#include <cstring>
#include <system_error>
#include <utility>

#include "Quillon.h"
#include "about_dlg.h"
#include "com_ports.h"
#include "resource.h"

namespace {

constexpr char kTitle[] = "KIVO Vintrax V1.5.2";
constexpr char kBootModeTitle[] = "KIVO Vintrax V1.5.2 | Boot Mode";

void RunProgrammingPass(const vintrax::RunSettings& settings, vintrax::RunOwner& owner) {
  vintrax::ProgrammingRun(settings, owner);
}

std::thread StartThread(std::function<void()> body) { return std::thread(std::move(body)); }

// The controls that a run disables, in the order of disabling and enabling.
constexpr int kRunControls[] = {IDC_PROGRAM,  IDOK,         IDC_SELECT_FILE, IDC_COM_PORT,
                                IDC_BOOT_MODE, IDC_BAUDRATE, IDC_PROCESSOR};

HICON LoadApplicationIcon(int widthMetric, int heightMetric) {
  // Loaded without LR_SHARED, so the dialog owns the icon and its destructor has to destroy it.
  return static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON,
                                       GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric), 0));
}

}  // namespace

CKIVO_VintraxDlg::CKIVO_VintraxDlg(HWND parent, RunPass pass, ThreadStart startThread)
    : Dialog(IDD_KIVO_VINTRAX_DIALOG, parent),
      runPass(pass ? std::move(pass) : RunPass(&RunProgrammingPass)),
      startRunThread(startThread ? std::move(startThread) : ThreadStart(&StartThread)),
      icon(LoadApplicationIcon(SM_CXICON, SM_CYICON)),
      smallIcon(LoadApplicationIcon(SM_CXSMICON, SM_CYSMICON)) {}

CKIVO_VintraxDlg::~CKIVO_VintraxDlg() {
  // Ending is refused while a run is active, and an ended run is collected
  // before the dialog ends; a thread that is left is waited for here.
  if (workerThread.joinable()) workerThread.join();
  if (icon != nullptr) DestroyIcon(icon);
  if (smallIcon != nullptr) DestroyIcon(smallIcon);
}

void CKIVO_VintraxDlg::DoDataExchange(vintrax::ui::DataExchange& exchange) {
  exchange.Text(IDC_FILE_LABEL, fileLabelText);
  exchange.Check(IDC_BOOT_MODE, bootMode);
}

BOOL CKIVO_VintraxDlg::OnInitDialog() {
  // Has to come first: it adds the template's list entries, which the selections below pick by
  // index and the COM ports are appended to.
  Dialog::OnInitDialog();

  HMENU systemMenu = GetSystemMenu(Handle(), FALSE);
  const std::string aboutText = LoadText(IDS_ABOUTBOX);
  if (systemMenu != nullptr && !aboutText.empty()) {
    AppendMenuA(systemMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(systemMenu, MF_STRING, IDM_ABOUTBOX, aboutText.c_str());
  }

  SendMessageA(Handle(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageA(Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));

  SendItem(IDC_PROCESSOR, CB_SETCURSEL, 1);  // "M16P"
  SendItem(IDC_PROGRESS, PBM_SETRANGE32, 0, 100);
  FillComPortList();
  SendItem(IDC_COM_PORT, CB_SETCURSEL, 0);  // "please select..."
  SendItem(IDC_BAUDRATE, CB_SETCURSEL, 0);  // "automatic"

  // The one command-line argument: exactly "boot" starts in Boot Mode.
  if (__argc > 1 && std::strcmp(__argv[1], "boot") == 0) {
    CheckDlgButton(Handle(), IDC_BOOT_MODE, BST_CHECKED);
    bootMode = 1;
  } else {
    CheckDlgButton(Handle(), IDC_BOOT_MODE, BST_UNCHECKED);
    bootMode = 0;
  }
  // Without Boot Mode the window keeps the caption it was created with.
  if (bootMode != 0) ShowTitle();
  return TRUE;
}

bool CKIVO_VintraxDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  result = 0;
  switch (message) {
    case WM_COMMAND: {
      const int notification = HIWORD(wParam);
      switch (LOWORD(wParam)) {
        case IDC_SELECT_FILE:
          if (notification != BN_CLICKED) return false;
          OnSelectFile();
          return true;
        case IDC_PROGRAM:
          if (notification != BN_CLICKED) return false;
          OnProgramDevice();
          return true;
        // IDOK and IDCANCEL count as handled even when refused; passed on to the base, they would
        // end the dialog during a run.
        case IDOK:
          OnQuit();
          return true;
        case IDCANCEL:
          OnCloseRequest();
          return true;
        case IDC_COM_PORT:
          if (notification != CBN_DROPDOWN) return false;
          OnComPortDropDown();
          return true;
        case IDC_BOOT_MODE:
          if (notification != BN_CLICKED) return false;
          OnBootMode();
          return true;
        default:
          return false;
      }
    }
    case WM_RUN_FINISHED:
      result = OnRunFinished();
      return true;
    case WM_SYSCOMMAND:
      return OnSysCommand(wParam);
    case WM_PAINT:
      return OnPaint();
    case WM_QUERYDRAGICON:
      result = reinterpret_cast<LRESULT>(icon);
      return true;
    case vintrax::ui::kControlRequestMessage:
      CarryOutControlRequests();
      return true;
    default:
      return Dialog::OnMessage(message, wParam, lParam, result);
  }
}

void CKIVO_VintraxDlg::OnSelectFile() {
  char path[MAX_PATH * 4] = "";
  OPENFILENAMEA request{};
  request.lStructSize = sizeof request;
  request.hwndOwner = Handle();
  request.lpstrFilter = "Motorola S-Record File (*.mot)\0*.mot\0";
  request.lpstrFile = path;
  request.nMaxFile = sizeof path;
  request.Flags = OFN_EXPLORER | OFN_HIDEREADONLY;
  if (GetOpenFileNameA(&request)) {
    firmwarePath = path;
    // nFileOffset is where the bare name starts: for C:\fw\a.mot it is 6, so the label shows
    // a.mot. After a cancel, the earlier path and label stay.
    fileLabelText = std::string("File '") + (path + request.nFileOffset) + "' selected.\r\n";
  }
  UpdateData(false);
}

void CKIVO_VintraxDlg::OnProgramDevice() {
  if (RunActive()) return;
  // An ended run may still be unjoined here, and assigning to a joinable std::thread would
  // terminate the program.
  JoinEndedRun();
  EnableRunControls(false);
  // Both flags are set before the thread exists; set afterwards, they could overwrite what a short
  // run has already stored. Clearing runFinishPosted also disarms a completion message left over
  // from an earlier run.
  workerRunning = true;
  runFinishPosted = false;
  try {
    // The capture calls TakeRunSettings on the dialog's thread, before the start, so the run works
    // on its own copy and never reads the controls for its settings.
    workerThread = startRunThread([this, settings = TakeRunSettings()] {
      vintrax::ui::DialogRunOwner owner(Handle(), controlRequests, runFinishPosted);
      runPass(settings, owner);
      workerRunning = false;
    });
  } catch (const std::system_error&) {
    // No thread: reported below like a start that returned none.
  }
  if (!workerThread.joinable()) OnRunNotStarted();
}

void CKIVO_VintraxDlg::OnQuit() {
  if (RunActive()) return;
  JoinEndedRun();
  KVBOOT_Reset();  // closes a boot connection left open; its result does not matter here
  portList.clear();
  portCount = 0;
  UpdateData(true);
  EndDialog(IDOK);
}

void CKIVO_VintraxDlg::OnComPortDropDown() {
  HCURSOR previous = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  const int count = static_cast<int>(SendItem(IDC_COM_PORT, CB_GETCOUNT));
  // Deletes from the end so that the remaining indices stay valid: with 4 entries it removes 3, 2
  // and 1. Entry 0 comes from the template and stays.
  for (int index = count - 1; index >= 1; --index) SendItem(IDC_COM_PORT, CB_DELETESTRING, index);
  FillComPortList();
  SendItem(IDC_COM_PORT, CB_SETCURSEL, 0);
  SetCursor(previous);
}

void CKIVO_VintraxDlg::OnBootMode() {
  bootMode = IsDlgButtonChecked(Handle(), IDC_BOOT_MODE) == BST_CHECKED ? 1 : 0;
  ShowTitle();
}

LRESULT CKIVO_VintraxDlg::OnRunFinished() {
  // Only the run's own completion notice counts; one that no run posted
  // changes nothing: waiting on a run that still reports to this thread
  // would block both, and without a run there is nothing to end.
  if (!runFinishPosted.exchange(false)) return 0;
  // Relies on RunFinished being the last act of the pass: only clearing workerRunning is left, so
  // the join is short. JoinEndedRun may already have collected the thread.
  if (workerThread.joinable()) workerThread.join();
  ReturnToIdle();
  return 0;
}

void CKIVO_VintraxDlg::OnRunNotStarted() {
  workerRunning = false;
  // The message box runs its own message loop, so commands can reach this dialog while it is open.
  // The flag makes RunActive refuse a new start, Quit and close until the box is gone.
  startFailureShown = true;
  MessageBoxA(Handle(), vintrax::kRunErrorText, "ERROR", MB_OK | MB_ICONERROR);
  startFailureShown = false;
  ReturnToIdle();
}

void CKIVO_VintraxDlg::OnCloseRequest() {
  if (RunActive()) return;
  JoinEndedRun();
  EndDialog(IDCANCEL);
}

bool CKIVO_VintraxDlg::OnSysCommand(WPARAM command) {
  // The system uses the low four bits, so 0x0013 still matches 0x0010. Other commands are left to
  // default handling.
  if ((command & 0xFFF0) != IDM_ABOUTBOX) return false;
  CAboutDlg about(Handle());
  about.DoModal();
  return true;
}

bool CKIVO_VintraxDlg::OnPaint() {
  // Returns before BeginPaint, so the update region is still there for the default painting.
  if (!IsIconic(Handle())) return false;
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(Handle(), &paint);
  SendMessageA(Handle(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(Handle(), &client);
  // Adding 1 rounds an odd remainder up: a width of 35 with a 32-pixel icon gives (3 + 1) / 2 = 2.
  const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, icon);
  EndPaint(Handle(), &paint);
  return true;
}

void CKIVO_VintraxDlg::CarryOutControlRequests() {
  for (const vintrax::ui::ControlRequest& request : controlRequests.TakeAll()) {
    switch (request.kind) {
      case vintrax::ui::ControlRequest::Kind::ClearLog:
        ClearLog();
        break;
      case vintrax::ui::ControlRequest::Kind::AppendLog:
        AppendLog(request.text);
        break;
      case vintrax::ui::ControlRequest::Kind::SetProgress:
        SetProgress(request.position);
        break;
      case vintrax::ui::ControlRequest::Kind::Refresh:
        Refresh();
        break;
    }
  }
}

void CKIVO_VintraxDlg::ClearLog() { SetDlgItemTextA(Handle(), IDC_LOG, ""); }

void CKIVO_VintraxDlg::AppendLog(const std::string& text) {
  HWND log = Item(IDC_LOG);
  const std::string all = vintrax::ui::WindowText(log) + text;
  SetWindowTextA(log, all.c_str());
  // Replacing the text puts the view back at the top. Scrolling down by the total line count is
  // enough to reach the end, as the edit control stops at its last line. No line break is added;
  // the text brings its own.
  const LRESULT lines = SendMessageA(log, EM_GETLINECOUNT, 0, 0);
  SendMessageA(log, EM_LINESCROLL, 0, lines);
}

void CKIVO_VintraxDlg::SetProgress(int position) {
  // Clamped before the cast, because a negative position would become a huge unsigned value.
  SendItem(IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(std::clamp(position, 0, 100)));
}

void CKIVO_VintraxDlg::Refresh() {
  UpdateData(false);
  RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void CKIVO_VintraxDlg::FillComPortList() {
  portList = vintrax::ui::EnumerateComPorts();
  portCount = static_cast<std::int32_t>(portList.size());
  for (const std::int32_t port : portList) {
    // Fits the longest 32-bit number exactly: 3 letters, 11 characters, the colon and the NUL make
    // 16.
    char entry[16];
    std::snprintf(entry, sizeof entry, "COM%d:", static_cast<int>(port));
    // Entries must keep the order of portList, since the selection is passed on as an index: with
    // ports 3 and 7, entry 2 is COM7 and belongs to portList[1].
    SendItem(IDC_COM_PORT, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
  }
}

void CKIVO_VintraxDlg::ShowTitle() { SetWindowTextA(Handle(), bootMode != 0 ? kBootModeTitle : kTitle); }

void CKIVO_VintraxDlg::EnableRunControls(bool enable) {
  // IDCANCEL is not in the list, so a close request can still arrive during a run; RunActive is
  // what turns it away.
  for (const int control : kRunControls) EnableWindow(Item(control), enable ? TRUE : FALSE);
}

void CKIVO_VintraxDlg::ReturnToIdle() {
  EnableRunControls(true);
  SendItem(IDC_PROGRESS, PBM_SETPOS, 0);
}

bool CKIVO_VintraxDlg::RunActive() const {
  // startFailureShown can be a plain bool because only the dialog's thread uses it; workerRunning
  // is cleared by the worker and has to be atomic.
  return startFailureShown || (workerThread.joinable() && workerRunning.load());
}

void CKIVO_VintraxDlg::JoinEndedRun() {
  // A run still at work is left alone: it may be waiting in SendMessage for this very thread.
  if (workerThread.joinable() && !workerRunning.load()) workerThread.join();
}

vintrax::RunSettings CKIVO_VintraxDlg::TakeRunSettings() {
  UpdateData(true);
  vintrax::RunSettings settings;
  settings.firmwarePath = firmwarePath;
  // The raw list index: 0 is the "please select..." entry, and CB_ERR (-1) means that nothing is
  // selected.
  settings.portIndex = static_cast<std::int32_t>(SendItem(IDC_COM_PORT, CB_GETCURSEL));
  settings.portList = portList;
  settings.processorIndex = static_cast<std::int32_t>(SendItem(IDC_PROCESSOR, CB_GETCURSEL));
  settings.baudIndex = static_cast<std::int32_t>(SendItem(IDC_BAUDRATE, CB_GETCURSEL));
  settings.bootMode = bootMode != 0;
  return settings;
}
