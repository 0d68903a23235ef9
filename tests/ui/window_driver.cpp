/*
 * Drives another process's dialogs through window messages and records the outcome of each check.
 * A test starts a Program, gets window handles from the wait functions, then passes them to the
 * functions that read text, post button clicks or save a picture. The waits all go through
 * WaitFor, which polls a condition and handles the driver's own messages between tries. Results go
 * to standard output, and the failure count is shared by every check in the process.
 */
#include "window_driver.h"

#include <cstdio>

#include "png_file.h"

namespace uitest {

namespace {

// Raised only by Check, so CheckEqual and the checks inside OpenInFileDialog count here too, once
// each.
int g_failures = 0;

// Messages to another process may wait on it; none should take this long.
constexpr UINT kSendTimeoutMs = 10000;

// Returns -1 when the send fails or times out. CB_ERR is also -1, so callers cannot tell a hung
// window from a control's own error; they treat any negative result as no answer.
LRESULT SendTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(window, message, wParam, lParam, SMTO_NORMAL, kSendTimeoutMs, &result)) return -1;
  return static_cast<LRESULT>(result);
}

// Carries the wanted process id into the EnumWindows callback and the matches back out, in
// enumeration order.
struct DialogSearch {
  DWORD processId;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectDialog(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<DialogSearch*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // "#32770" is the system's window class for dialogs, which message boxes share. Hidden dialogs
  // are left out, so a wait does not return one before it is shown.
  if (owner == search->processId && IsWindowVisible(window) && ClassOf(window) == "#32770") {
    search->found.push_back(window);
  }
  // Returning FALSE would end the enumeration at this window.
  return TRUE;
}

std::string Narrow(const std::wstring& wide) {
  std::string text;
  for (const wchar_t c : wide) text += c < 0x80 ? static_cast<char>(c) : '?';
  return text;
}

}  // namespace

bool Check(bool condition, const std::string& what) {
  std::printf("%s %s\n", condition ? "PASS" : "FAIL", what.c_str());
  // Flushed at once so that the lines already printed survive if the driver is stopped or crashes
  // later.
  std::fflush(stdout);
  if (!condition) ++g_failures;
  return condition;
}

bool CheckEqual(const std::string& actual, const std::string& expected, const std::string& what) {
  const bool same = actual == expected;
  Check(same, what);
  if (!same) {
    // Line breaks are shown as escapes, which keeps each value on one line and makes a difference
    // between "\r\n" and "\n" visible.
    std::printf("     expected: \"%s\"\n     actual:   \"%s\"\n", Visible(expected).c_str(), Visible(actual).c_str());
    std::fflush(stdout);
  }
  return same;
}

int Failures() { return g_failures; }

std::string Visible(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Waits up to `ms`, handling the driver's own messages meanwhile.
void PumpFor(DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    // Read once for both the test and the subtraction: past the return, end - now is above zero
    // and cannot wrap around.
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return;
    // Wakes early when a message arrives; the loop then dispatches it and waits only for the time
    // left.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
  }
}

// The condition runs at least once, even with a timeout of 0, and again about every 50 ms. It may
// run many times, so it should be cheap to repeat.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (condition()) return true;
    // One last try catches a condition that came true during the final pump.
    if (GetTickCount64() - start >= timeoutMs) return condition();
    PumpFor(50);
  }
}

void Pause(DWORD ms) { PumpFor(ms); }



Program::~Program() {
  // Kill needs the process handle, so it must run before the handle is closed.
  Kill();
  if (process_ != nullptr) CloseHandle(process_);
}

bool Program::Start(const std::string& exe, const std::string& arguments) {
  // The quotes keep a path with spaces as one token, since the program name is taken from the
  // command line. For example, C:\my app\a.exe with the argument /x gives "C:\my app\a.exe" /x.
  std::string commandLine = "\"" + exe + "\"";
  if (!arguments.empty()) commandLine += " " + arguments;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    std::printf("     cannot start %s (error %lu)\n", commandLine.c_str(), GetLastError());
    return false;
  }
  // The thread handle is not needed; the process handle is kept for waiting and killing until the
  // destructor closes it.
  CloseHandle(started.hThread);
  process_ = started.hProcess;
  processId_ = started.dwProcessId;
  // Gives the program up to 30 seconds to reach its message loop. The result is not examined, so a
  // true return means only that the process was created.
  WaitForInputIdle(process_, 30000);
  return true;
}

HWND Program::WaitForMainDialog(DWORD timeoutMs) const {
  HWND dialog = nullptr;
  WaitFor(
      [&] {
        for (HWND window : ProcessDialogs(processId_)) {
          // A main dialog has no owner, which sets it apart from message boxes and file dialogs
          // opened on top of it.
          if (GetWindow(window, GW_OWNER) == nullptr) {
            dialog = window;
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return dialog;
}

// Returns false for a program not started or still running at the timeout, and then leaves
// exitCode untouched.
bool Program::WaitForExit(DWORD timeoutMs, DWORD& exitCode) const {
  if (process_ == nullptr || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
  return GetExitCodeProcess(process_, &exitCode) != 0;
}

bool Program::Running() const { return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

void Program::Kill() {
  if (Running()) {
    TerminateProcess(process_, 99);
    // TerminateProcess only begins the ending, so this waits for the process to be gone.
    WaitForSingleObject(process_, 10000);
  }
}

std::vector<HWND> ProcessDialogs(DWORD processId) {
  DialogSearch search{processId, {}};
  EnumWindows(&CollectDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitForDialog(DWORD processId, const std::string& title, DWORD timeoutMs) {
  HWND dialog = nullptr;
  WaitFor(
      [&] {
        for (HWND window : ProcessDialogs(processId)) {
          if (Text(window) == title) {
            dialog = window;
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return dialog;
}

// Finds a dialog by its owner rather than its title, for boxes whose caption is itself under test.
// Returns null on timeout.
HWND WaitForOwnedDialog(DWORD processId, HWND owner, DWORD timeoutMs) {
  HWND found = nullptr;
  WaitFor(
      [&] {
        for (HWND window : ProcessDialogs(processId)) {
          if (window != owner && GetWindow(window, GW_OWNER) == owner) {
            found = window;
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

namespace {

// The file name field of the file-open dialog: an edit (edt1), or the edit
// inside a combo box (cmb13), or else its first edit.
HWND FileNameEdit(HWND fileDialog) {
  constexpr int kFileNameEdit = 0x480;
  constexpr int kFileNameCombo = 0x47C;
  HWND edit = GetDlgItem(fileDialog, kFileNameEdit);
  if (edit != nullptr && IsWindowVisible(edit)) return edit;
  HWND combo = GetDlgItem(fileDialog, kFileNameCombo);
  if (combo != nullptr) {
    if (HWND inner = FindDescendant(combo, "Edit")) return inner;
  }
  return FindDescendant(fileDialog, "Edit");
}

}  // namespace

bool OpenInFileDialog(HWND fileDialog, const std::string& path, DWORD timeoutMs) {
  HWND edit = FileNameEdit(fileDialog);
  if (!Check(edit != nullptr, "the file-open dialog has a file name field")) return false;
  std::string typed = path;
  // The field gets backslashes, so a path written as C:/data/a.txt is typed as C:\data\a.txt.
  for (char& c : typed) c = c == '/' ? '\\' : c;
  SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
  CheckEqual(Text(edit), typed, "the path is typed into the file name field");
  // Posted rather than sent, so the driver does not block while the dialog handles the button, for
  // instance by showing a message box of its own.
  PostMessageA(fileDialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(fileDialog, IDOK)));
  if (Check(WaitFor([&] { return !IsWindow(fileDialog); }, timeoutMs), "the file-open dialog closes")) return true;
  // The dialog is still open: list the process's dialogs and their direct children, so that the
  // log shows what is holding it up.
  DWORD processId = 0;
  GetWindowThreadProcessId(fileDialog, &processId);
  for (HWND window : ProcessDialogs(processId)) {
    std::printf("     open window \"%s\"\n", Text(window).c_str());
    for (HWND child : Children(window)) {
      const std::string text = Text(child);
      if (!text.empty()) std::printf("       %s \"%s\"\n", ClassOf(child).c_str(), Visible(text).c_str());
    }
  }
  return false;
}

std::string Text(HWND window) {
  const LRESULT length = SendTo(window, WM_GETTEXTLENGTH, 0, 0);
  if (length <= 0) return std::string();
  // One extra character for the terminating null. For "Save" the length is 4, the buffer 5 and the
  // copied count 4, to which the string is then cut.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const LRESULT copied = SendTo(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
  return text;
}

std::string ClassOf(HWND window) {
  char name[128] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

HWND FindDescendant(HWND parent, const std::string& className) {
  for (HWND child : Children(parent)) {
    // Skipping a hidden child skips everything inside it as well.
    if (!IsWindowVisible(child)) continue;
    if (ClassOf(child) == className) return child;
    if (HWND inner = FindDescendant(child, className)) return inner;
  }
  return nullptr;
}

// Read as UTF-16: Wine hands the ANSI form of CB_GETLBTEXT between
// processes back in UTF-16 all the same.
std::vector<std::string> ComboEntries(HWND combo) {
  std::vector<std::string> entries;
  const LRESULT count = SendTo(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT index = 0; index < count; ++index) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0, SMTO_NORMAL, kSendTimeoutMs,
                             &length) ||
        static_cast<LRESULT>(length) < 0) {
      // A placeholder keeps positions in step with the combo box, so an index from ComboSelection
      // still names the right entry.
      entries.emplace_back("<unreadable>");
      continue;
    }
    std::wstring wide(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(wide.data()),
                        SMTO_NORMAL, kSendTimeoutMs, &copied);
    // An error result is negative once read as signed, and leaves an empty entry.
    wide.resize(static_cast<LRESULT>(copied) > 0 ? copied : 0);
    entries.push_back(Narrow(wide));
  }
  return entries;
}

int ComboSelection(HWND combo) { return static_cast<int>(SendTo(combo, CB_GETCURSEL, 0, 0)); }

void Click(HWND dialog, int controlId) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(controlId, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, controlId)));
}

MessageBoxView ReadMessageBox(HWND box) {
  MessageBoxView view;
  view.window = box;
  view.caption = Text(box);
  view.owner = GetWindow(box, GW_OWNER);
  for (HWND child : Children(box)) {
    if (ClassOf(child) != "Static") continue;
    const LONG style = GetWindowLongA(child, GWL_STYLE);
    if ((style & SS_TYPEMASK) == SS_ICON) {
      // An icon shows when its control is visible and holds one.
      view.iconShown = view.iconShown || (IsWindowVisible(child) && SendTo(child, STM_GETICON, 0, 0) > 0);
    } else {
      const std::string text = Text(child);
      // With several non-empty text controls, the last one wins.
      if (!text.empty()) view.text = text;
    }
  }
  return view;
}

void PressOk(HWND box) {
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

bool SaveWindowPng(HWND window, const std::string& path) {
  RECT area;
  if (!GetWindowRect(window, &area)) return false;
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return false;

  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height asks for a top-down bitmap, the row order the loop below passes on.
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool copied = false;
  if (bitmap != nullptr) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    // Copies from the screen, not from the window, so whatever covers the window appears in the
    // picture.
    copied = BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY) != 0;
    // GDI may batch drawing; the flush completes it before the pixels are read directly from
    // memory.
    GdiFlush();
    // A bitmap cannot be deleted while it is selected into a device context.
    SelectObject(memory, previous);
  }
  std::vector<std::uint8_t> rgb;
  if (copied) {
    const auto* pixels = static_cast<const std::uint8_t*>(bits);
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int i = 0; i < width * height; ++i) {
      // Pixels are stored as blue, green, red and an unused byte, so this reorders them to RGB.
      // Pixel 1 reads bytes 6, 5 and 4. At 32 bits a row has no padding, so one index runs over
      // the whole image.
      rgb.push_back(pixels[i * 4 + 2]);
      rgb.push_back(pixels[i * 4 + 1]);
      rgb.push_back(pixels[i * 4 + 0]);
    }
  }
  // The pixel memory belongs to the bitmap, so this must come after the copy into rgb.
  if (bitmap != nullptr) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return copied && WritePng(path, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), rgb);
}

}  // namespace uitest
