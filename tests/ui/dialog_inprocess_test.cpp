// The main dialog built in the test's own process, for what another process
// cannot observe: the order in which a run disables and enables the
// controls (watched by a hook on the dialog's thread), the dialog's icons,
// the icon offered for dragging, the About item of the system menu, and the
// library calls of the dialog and of refused runs (the test's import slots
// for Quillon.dll are pointed at counters, so no device is needed).
//
//   dialog_inprocess_test FILE      FILE: a firmware file (Windows path)
//
// The dialog runs modally on the main thread; a second thread works it.
// "Program device" without a file, and then without a port, starts runs that
// are refused at once, which disable and enable the controls like any run.
// A scripted pass put into the dialog in place of the programming pass
// reports through the dialog's own run owner and checks the controls after
// each request; a thread start put in that throws stands for a system that
// has no thread to spare.
// Prints PASS/FAIL lines; the exit status is 1 when one failed.
#include <windows.h>
#include <commctrl.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kivo_vintrax_dlg.h"
#include "main_dialog.h"
#include "window_driver.h"

using namespace uitest;

namespace {

constexpr UINT kSendTimeoutMs = 5000;
constexpr DWORD kTimeoutMs = 60000;

// The order of disabling at the start of a run and of enabling at its end.
const std::vector<int> kRunOrder(std::begin(kRunControls), std::end(kRunControls));

// The library's exports as the program imports them, each replaced by a
// counter that fails (any argument list may be ignored on x86-64).
constexpr const char* kExports[] = {"VUZA_InitFix",   "KVBOOT_Jump",       "VUZA_Close",   "KVBOOT_Init",
                                    "KVBOOT_Vers",    "KVBOOT_IDcheck",    "KVBOOT_ReadFile", "KVBOOT_ProgLength",
                                    "KVBOOT_Erase",   "KVBOOT_Program",    "KVBOOT_Verify",   "KVBOOT_Reset"};
constexpr std::size_t kResetIndex = 11;
std::atomic<int> g_calls[std::size(kExports)];

template <std::size_t N>
int Counted() {
  ++g_calls[N];
  return -1;
}

template <std::size_t... N>
constexpr auto MakeCounters(std::index_sequence<N...>) {
  return std::array<int (*)(), sizeof...(N)>{&Counted<N>...};
}
constexpr auto kCounters = MakeCounters(std::make_index_sequence<std::size(kExports)>());

// Points this program's import slots for Quillon.dll at the counters;
// returns how many of the twelve names were found there.
int DivertLibraryImports() {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  int diverted = 0;
  for (auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       import->Name != 0; ++import) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + import->Name), "Quillon.dll") != 0) continue;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      for (std::size_t i = 0; i < std::size(kExports); ++i) {
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), kExports[i]) != 0) continue;
        DWORD previous = 0;
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &previous);
        slots->u1.Function = reinterpret_cast<ULONG_PTR>(kCounters[i]);
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, previous, &previous);
        ++diverted;
      }
    }
  }
  return diverted;
}

int LibraryCalls() {
  int total = 0;
  for (const auto& calls : g_calls) total += calls.load();
  return total;
}

std::string g_firmware;
std::atomic<HWND> g_dialog{nullptr};
std::mutex g_lock;
std::vector<std::pair<int, bool>> g_enables;  // control id, enabled

// WM_ENABLE reaches a control when EnableWindow changes its state.
LRESULT CALLBACK RecordEnable(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    HWND dialog = g_dialog.load();
    if (call->message == WM_ENABLE && dialog != nullptr && GetParent(call->hwnd) == dialog) {
      std::lock_guard<std::mutex> hold(g_lock);
      g_enables.emplace_back(GetDlgCtrlID(call->hwnd), call->wParam != 0);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

std::vector<std::pair<int, bool>> Enables() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_enables;
}

std::string Sequence(const std::vector<std::pair<int, bool>>& enables) {
  std::string text;
  for (const auto& [id, enabled] : enables) text += (enabled ? "+" : "-") + std::to_string(id) + " ";
  return text;
}

std::vector<std::pair<int, bool>> Expected(bool enabled) {
  std::vector<std::pair<int, bool>> expected;
  for (const int id : kRunOrder) expected.emplace_back(id, enabled);
  return expected;
}

int IconWidth(HICON icon) {
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  GetObjectA(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

HWND FindOwnWindow(const std::string& title) {
  HWND found = nullptr;
  WaitFor(
      [&] {
        for (HWND window : ProcessDialogs(GetCurrentProcessId())) {
          if (Text(window) == title) found = window;
        }
        return found != nullptr;
      },
      kTimeoutMs);
  return found;
}

void CheckIcons(HWND dialog) {
  const auto big = reinterpret_cast<HICON>(SendMessageA(dialog, WM_GETICON, ICON_BIG, 0));
  const auto small = reinterpret_cast<HICON>(SendMessageA(dialog, WM_GETICON, ICON_SMALL, 0));
  Check(big != nullptr && IconWidth(big) == GetSystemMetrics(SM_CXICON),
        "the large icon is set, " + std::to_string(GetSystemMetrics(SM_CXICON)) + " pixels wide");
  Check(small != nullptr && IconWidth(small) == GetSystemMetrics(SM_CXSMICON),
        "the small icon is set, " + std::to_string(GetSystemMetrics(SM_CXSMICON)) + " pixels wide");
  const auto dragged = reinterpret_cast<HICON>(SendMessageA(dialog, WM_QUERYDRAGICON, 0, 0));
  Check(dragged != nullptr && dragged == big, "the application icon is offered as the drag cursor");
}

void CheckSystemMenu(HWND dialog) {
  HMENU menu = GetSystemMenu(dialog, FALSE);
  const int count = menu != nullptr ? GetMenuItemCount(menu) : 0;
  if (!Check(count >= 2, "the dialog has a system menu")) return;
  char text[128] = "";
  GetMenuStringA(menu, static_cast<UINT>(count - 1), text, sizeof text, MF_BYPOSITION);
  Check(GetMenuItemID(menu, count - 1) == kAboutCommand, "the system menu's last item has the command id 0x10");
  CheckEqual(text, "&Info about KIVO Vintrax...", "the system menu's last item's text");
  Check((GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR) != 0,
        "a separator stands before it");
}

// "Program device" with the dialog as it is; the run is refused with the
// box `caption`. Checks the order of disabling and enabling and that no
// library call was made.
void CheckRefusedRun(HWND dialog, const std::string& caption, const std::string& what) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_enables.clear();
  }
  const int callsBefore = LibraryCalls();
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(kProgram, BN_CLICKED), 0);
  HWND box = FindOwnWindow(caption);
  if (!Check(box != nullptr, what + " ends in the \"" + caption + "\" box")) return;
  const auto disabled = Enables();
  if (!Check(disabled == Expected(false),
             what + ": the run disables Program, Quit, Select file, COM list, Boot Mode, baud list, processor list "
                    "in this order")) {
    std::printf("     seen: %s\n", Sequence(disabled).c_str());
  }
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  WaitFor([] { return Enables().size() >= 2 * kRunOrder.size(); }, kTimeoutMs);
  const auto all = Enables();
  const std::vector<std::pair<int, bool>> enabled(all.begin() + static_cast<std::ptrdiff_t>(disabled.size()), all.end());
  if (!Check(enabled == Expected(true), what + ": its completion enables them again in the same order")) {
    std::printf("     seen: %s\n", Sequence(enabled).c_str());
  }
  Check(LibraryCalls() == callsBefore, what + ": no library call");
}

int Progress(HWND dialog) { return static_cast<int>(SendDlgItemMessageA(dialog, kProgress, PBM_GETPOS, 0, 0)); }

bool RunControlsAre(HWND dialog, bool enabled) {
  for (const int id : kRunOrder) {
    if ((IsWindowEnabled(GetDlgItem(dialog, id)) != 0) != enabled) return false;
  }
  return true;
}

void ClearEnables() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_enables.clear();
}

// Sends `message` and tells whether the dialog answered in time.
bool Forge(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutA(dialog, message, wParam, lParam, SMTO_NORMAL, kSendTimeoutMs, &result) != 0;
}

// WM_APP+1..+4 with junk in both parameters, as anyone may send them: the
// log and the bar stay as they are.
void CheckForgedRequests(HWND dialog, const std::string& when) {
  const std::string log = Text(GetDlgItem(dialog, kLog));
  const int position = Progress(dialog);
  bool answered = true;
  for (UINT message = kFirstAppMessage; message <= kLastAppMessage; ++message) {
    answered = Forge(dialog, message, 77, kJunk) && answered;
  }
  Check(answered && IsWindow(dialog), when + ": WM_APP+1..+4 with lParam 0x1234 are answered");
  CheckEqual(Text(GetDlgItem(dialog, kLog)), log, when + ": the log stays as it was");
  Check(Progress(dialog) == position, when + ": the bar stays at " + std::to_string(position));
}

// While idle, with the log, the bar and the processor list set by the test:
// forged requests and a completion notice that no run posted change nothing.
void CheckForgedWhileIdle(HWND dialog) {
  HWND processor = GetDlgItem(dialog, kProcessor);
  SetDlgItemTextA(dialog, kLog, "kept\r\n");
  SendDlgItemMessageA(dialog, kProgress, PBM_SETPOS, 40, 0);
  EnableWindow(processor, FALSE);
  ClearEnables();
  CheckForgedRequests(dialog, "idle");
  Check(Forge(dialog, WM_RUN_FINISHED, 0, 0), "idle: a completion notice that no run posted is answered");
  Check(Enables().empty() && !IsWindowEnabled(processor) && IsWindowEnabled(GetDlgItem(dialog, kProgram)),
        "idle: it enables and disables nothing");
  Check(Progress(dialog) == 40, "idle: it leaves the bar at 40");
  CheckEqual(Text(GetDlgItem(dialog, kLog)), "kept\r\n", "idle: it leaves the log");
  EnableWindow(processor, TRUE);
  SetDlgItemTextA(dialog, kLog, "");
  SendDlgItemMessageA(dialog, kProgress, PBM_SETPOS, 0, 0);
}

// The texts of the scripted pass, appended one at a time.
const std::vector<std::string> kScriptedTexts = {"-------\r\n", "Try to open device...\r\n", "part", "",
                                                 " of a line\r\n", "[ERROR] last line\r\n"};

// The scripted pass, on the run's thread: each request has been carried out
// when the owner returns, in order; what another thread sends meanwhile
// changes nothing.
void ScriptedPass(const vintrax::RunSettings&, vintrax::RunOwner& owner) {
  HWND dialog = g_dialog.load();
  HWND log = GetDlgItem(dialog, kLog);
  owner.ClearLog();
  CheckEqual(Text(log), "", "scripted run: the log is empty after ClearLog");
  std::string expected;
  bool inOrder = true;
  for (const std::string& text : kScriptedTexts) {
    owner.AppendLog(text);
    expected += text;
    if (Text(log) != expected) inOrder = false;
  }
  Check(inOrder, "scripted run: every AppendLog has its text in the log when it returns");
  CheckEqual(Text(log), expected, "scripted run: the log holds exactly the texts in order");

  owner.SetProgress(150);
  Check(Progress(dialog) == 100, "scripted run: a position of 150 sets the bar to 100");
  owner.SetProgress(-7);
  Check(Progress(dialog) == 0, "scripted run: a position of -7 sets the bar to 0");
  owner.SetProgress(63);
  Check(Progress(dialog) == 63, "scripted run: a position of 63 sets the bar to 63");
  owner.Refresh();
  CheckForgedRequests(dialog, "during a run");

  // Were it waited for, the dialog would wait on this thread: the send
  // would time out.
  Check(Forge(dialog, WM_RUN_FINISHED, 0, 0), "during a run: a completion notice that the run did not post is answered");
  Check(RunControlsAre(dialog, false), "during a run: it leaves the controls disabled");
  Check(Progress(dialog) == 63, "during a run: it leaves the bar at 63");
  owner.RunFinished();
}

void CheckScriptedRun(HWND dialog) {
  CheckForgedWhileIdle(dialog);
  SetDlgItemTextA(dialog, kLog, "old text\r\n");
  ClearEnables();
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(kProgram, BN_CLICKED), 0);
  const bool ended = WaitFor([] { return Enables().size() >= 2 * kRunOrder.size(); }, kTimeoutMs);
  Check(ended, "the scripted run ends");
  if (!Check(Enables() == [] {
        auto both = Expected(false);
        const auto enabled = Expected(true);
        both.insert(both.end(), enabled.begin(), enabled.end());
        return both;
      }(),
             "the scripted run disables the controls and its completion enables them again, in order")) {
    std::printf("     seen: %s\n", Sequence(Enables()).c_str());
  }
  Check(Progress(dialog) == 0, "after the scripted run the bar is at 0");
  std::string all;
  for (const std::string& text : kScriptedTexts) all += text;
  CheckEqual(Text(GetDlgItem(dialog, kLog)), all, "after the scripted run the log holds its texts");
  CheckForgedWhileIdle(dialog);
}

std::atomic<int> g_threadStarts{0};

std::thread NoThread(std::function<void()>) {
  ++g_threadStarts;
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
}

// "Program device" when no thread can be started: the error box, then idle.
void CheckThreadStartFailure(HWND dialog) {
  SendDlgItemMessageA(dialog, kProgress, PBM_SETPOS, 30, 0);
  ClearEnables();
  const int callsBefore = LibraryCalls();
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(kProgram, BN_CLICKED), 0);
  HWND box = FindOwnWindow("ERROR");
  if (!Check(box != nullptr, "no thread: the \"ERROR\" box appears")) return;
  const MessageBoxView view = ReadMessageBox(box);
  CheckEqual(view.text, "An error occured!\n See the log for more information.", "no thread: the box's text");
  Check(view.iconShown, "no thread: the box shows the error icon");
  Check(view.owner == dialog, "no thread: the box is owned by the dialog");
  Check(g_threadStarts == 1, "no thread: one thread start was tried");
  if (!Check(Enables() == Expected(false), "no thread: the controls are disabled in the usual order")) {
    std::printf("     seen: %s\n", Sequence(Enables()).c_str());
  }
  // The box belongs to the run: the dialog does not end under it.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  PostMessageA(dialog, WM_RUN_FINISHED, 0, 0);
  Pause(300);
  Check(RunControlsAre(dialog, false) && IsWindow(box), "no thread: the controls stay disabled while the box is open");
  ClearEnables();
  PressOk(box);
  WaitFor([] { return Enables().size() >= kRunOrder.size(); }, kTimeoutMs);
  if (!Check(Enables() == Expected(true), "no thread: OK enables the controls again in the usual order")) {
    std::printf("     seen: %s\n", Sequence(Enables()).c_str());
  }
  Check(Progress(dialog) == 0, "no thread: the bar is at 0 afterwards");
  Pause(300);
  Check(IsWindow(dialog) && IsWindowVisible(dialog), "no thread: a request to end during the box did not end the dialog");
  CheckEqual(Text(GetDlgItem(dialog, kLog)), "", "no thread: the log is empty");
  Check(LibraryCalls() == callsBefore, "no thread: no library call");
}

void CheckIconsMenuAndRefusals(HWND dialog) {
  CheckIcons(dialog);
  CheckSystemMenu(dialog);
  CheckRefusedRun(dialog, "Error", "no file");
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(kSelectFile, BN_CLICKED), 0);
  HWND fileDialog = WaitForOwnedDialog(GetCurrentProcessId(), dialog, kTimeoutMs);
  if (Check(fileDialog != nullptr, "\"Select file...\" opens the file-open dialog") &&
      OpenInFileDialog(fileDialog, g_firmware, kTimeoutMs)) {
    CheckRefusedRun(dialog, "ERROR", "no port");
  }
}

// Works the dialog from the second thread with `work`, then ends it with
// `endCommand`.
void Drive(const std::function<void(HWND)>& work, WPARAM endCommand) {
  HWND dialog = FindOwnWindow("KIVO Vintrax V1.5.2");
  if (!Check(dialog != nullptr, "the dialog appears")) {
    std::fflush(stdout);
    ExitProcess(1);  // nothing could end the modal dialog
  }
  g_dialog = dialog;
  if (work) work(dialog);
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(endCommand, BN_CLICKED), 0);
}

// One dialog, worked by Drive; returns its result.
INT_PTR RunDialog(WPARAM endCommand, const std::function<void(HWND)>& work,
                  CKIVO_VintraxDlg::RunPass pass = {}, CKIVO_VintraxDlg::ThreadStart startThread = {}) {
  CKIVO_VintraxDlg dialog(nullptr, std::move(pass), std::move(startThread));
  std::thread driver(&Drive, work, endCommand);
  const INT_PTR result = dialog.DoModal();
  driver.join();
  g_dialog = nullptr;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dialog_inprocess_test FIRMWARE\n");
    return 2;
  }
  g_firmware = argv[1];
  Check(DivertLibraryImports() == static_cast<int>(std::size(kExports)),
        "the program's twelve imports from Quillon.dll are diverted to counters");
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);

  HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, &RecordEnable, nullptr, GetCurrentThreadId());
  Check(hook != nullptr, "a hook watches the dialog's thread");
  const INT_PTR cancelled = RunDialog(IDCANCEL, &CheckIconsMenuAndRefusals);
  Check(cancelled == IDCANCEL, "Escape ends the dialog with the cancel result");
  Check(LibraryCalls() == 0, "no library call from a dialog ended with Escape");

  const INT_PTR scripted = RunDialog(IDCANCEL, &CheckScriptedRun, &ScriptedPass);
  Check(scripted == IDCANCEL, "the dialog of the scripted run ends with Escape");
  const INT_PTR noThread = RunDialog(IDCANCEL, &CheckThreadStartFailure, {}, &NoThread);
  Check(noThread == IDCANCEL, "the dialog whose run could not start ends with Escape");
  Check(LibraryCalls() == 0, "no library call from the scripted run or the run without thread");

  const INT_PTR quit = RunDialog(IDOK, {});
  Check(quit == IDOK, "Quit ends the dialog with IDOK");
  Check(g_calls[kResetIndex] == 1 && LibraryCalls() == 1, "Quit calls KVBOOT_Reset once and nothing else");
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  std::printf("dialog in process: %d failed\n", Failures());
  return Failures() > 0 ? 1 : 0;
}
