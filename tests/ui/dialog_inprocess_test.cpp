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
// Prints PASS/FAIL lines; the exit status is 1 when one failed.
#include <windows.h>
#include <commctrl.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kivo_vintrax_dlg.h"
#include "window_driver.h"

using namespace uitest;

namespace {

constexpr int kProcessor = 1000;
constexpr int kSelectFile = 1003;
constexpr int kComPort = 1008;
constexpr int kBaudrate = 1009;
constexpr int kProgram = 1011;
constexpr int kBootMode = 1015;
constexpr UINT kAboutCommand = 0x10;
constexpr DWORD kTimeoutMs = 60000;

// The order of disabling at the start of a run and of enabling at its end.
const std::vector<int> kRunOrder = {kProgram, IDOK, kSelectFile, kComPort, kBootMode, kBaudrate, kProcessor};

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

// Works the dialog from the second thread; ends it with `endCommand`.
void Drive(WPARAM endCommand) {
  HWND dialog = FindOwnWindow("KIVO Vintrax V1.5.2");
  if (!Check(dialog != nullptr, "the dialog appears")) {
    std::fflush(stdout);
    ExitProcess(1);  // nothing could end the modal dialog
  }
  g_dialog = dialog;
  if (endCommand == IDCANCEL) {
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
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(endCommand, BN_CLICKED), 0);
}

// One dialog, worked by Drive; returns its result.
INT_PTR RunDialog(WPARAM endCommand) {
  CKIVO_VintraxDlg dialog;
  std::thread driver(&Drive, endCommand);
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
  const INT_PTR cancelled = RunDialog(IDCANCEL);
  Check(cancelled == IDCANCEL, "Escape ends the dialog with the cancel result");
  Check(LibraryCalls() == 0, "no library call from a dialog ended with Escape");

  const INT_PTR quit = RunDialog(IDOK);
  Check(quit == IDOK, "Quit ends the dialog with IDOK");
  Check(g_calls[kResetIndex] == 1 && LibraryCalls() == 1, "Quit calls KVBOOT_Reset once and nothing else");
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  std::printf("dialog in process: %d failed\n", Failures());
  return Failures() > 0 ? 1 : 0;
}
