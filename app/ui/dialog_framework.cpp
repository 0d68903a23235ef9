/*
 * Runs modal dialogs on the plain Win32 API. DoModal passes the object's address to the new
 * window, Procedure stores it there at WM_INITDIALOG, and later messages go through it to
 * OnMessage. UpdateData moves values between controls and members, in the direction its flag
 * gives. An Application registers itself in a global pointer on construction, so one must exist
 * before Current or RunApplication is used.
 */
#include "dialog_framework.h"

#include <cstring>

#include "resource.h"

namespace vintrax::ui {

namespace {

Application* g_application = nullptr;

// Messages whose result a dialog procedure returns itself instead of
// through DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
  switch (message) {
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_VKEYTOITEM:
      return true;
    default:
      return false;
  }
}

}  // namespace

Application::Application() { g_application = this; }

Application::~Application() {
  // Another Application constructed later may hold the pointer by now; it must stay registered.
  if (g_application == this) g_application = nullptr;
}

Application& Application::Current() { return *g_application; }

int RunApplication(HINSTANCE instance) {
  if (g_application == nullptr) return -1;
  g_application->instance_ = instance;
  return g_application->Start();
}

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  if (length <= 0) return std::string();
  // One byte more than the text, for the NUL that GetWindowTextA writes: "COM3" needs 5, and the
  // resize below cuts back to the 4 copied.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int copied = GetWindowTextA(window, text.data(), length + 1);
  text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
  return text;
}

void DataExchange::Text(int controlId, std::string& value) const {
  HWND control = GetDlgItem(dialog_, controlId);
  if (reading_) {
    value = WindowText(control);
  } else {
    SetWindowTextA(control, value.c_str());
  }
}

void DataExchange::Check(int controlId, int& value) const {
  if (reading_) {
    value = IsDlgButtonChecked(dialog_, controlId) == BST_CHECKED ? 1 : 0;
  } else {
    CheckDlgButton(dialog_, controlId, value != 0 ? BST_CHECKED : BST_UNCHECKED);
  }
}

Dialog::Dialog(int templateId, HWND parent) : templateId_(templateId), parent_(parent) {}

Dialog::~Dialog() = default;

INT_PTR Dialog::DoModal() {
  // Blocks until the dialog ends, so the object outlives its window; returns the value given to
  // EndDialog, or -1 when the dialog cannot be created.
  return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(templateId_), parent_, &Dialog::Procedure,
                         reinterpret_cast<LPARAM>(this));
}

void Dialog::UpdateData(bool reading) {
  DataExchange exchange(window_, reading);
  DoDataExchange(exchange);
}

// The leading :: reaches the Win32 function, which the member of the same name hides.
void Dialog::EndDialog(INT_PTR result) { ::EndDialog(window_, result); }

void Dialog::DoDataExchange(DataExchange&) {}

BOOL Dialog::OnInitDialog() {
  // The lists are filled first, so that a selection made during the data exchange finds its
  // entries.
  AddListEntries();
  UpdateData(false);
  return TRUE;
}

bool Dialog::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
  if (message != WM_COMMAND) return false;
  switch (LOWORD(wParam)) {
    case IDOK:
      // OK reads the controls while the window still exists; Cancel skips this and leaves the
      // members as they were.
      UpdateData(true);
      EndDialog(IDOK);
      result = 0;
      return true;
    case IDCANCEL:
      EndDialog(IDCANCEL);
      result = 0;
      return true;
    default:
      return false;
  }
}

std::string Dialog::LoadText(UINT stringId) {
  char buffer[512];
  const int copied = LoadStringA(GetModuleHandleA(nullptr), stringId, buffer, sizeof buffer);
  return copied > 0 ? std::string(buffer, static_cast<std::size_t>(copied)) : std::string();
}

// The template's list entries: a 16-bit control id and a NUL-terminated
// text per entry, closed by a control id of 0 (see RT_LIST_ENTRIES).
void Dialog::AddListEntries() {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(templateId_), RT_LIST_ENTRIES);
  if (found == nullptr) return;
  HGLOBAL loaded = LoadResource(module, found);
  const auto* data = static_cast<const char*>(LockResource(loaded));
  const DWORD size = SizeofResource(module, found);
  if (data == nullptr) return;
  DWORD at = 0;
  while (at + 2 <= size) {
    WORD controlId = 0;
    // Entries are packed without padding: "M16P" takes 2 + 5 = 7 bytes, so the next id can start
    // at an odd offset, and memcpy reads it regardless of alignment.
    std::memcpy(&controlId, data + at, sizeof controlId);
    at += 2;
    if (controlId == 0) break;
    const void* end = std::memchr(data + at, '\0', size - at);
    // A text with no NUL before the resource's end stops the loop, which keeps reads inside the
    // resource.
    if (end == nullptr) break;
    const std::string entry(data + at, static_cast<const char*>(end));
    at += static_cast<DWORD>(entry.size() + 1);
    SendItem(controlId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
  }
}

INT_PTR CALLBACK Dialog::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<Dialog*>(lParam);
    SetWindowLongPtrA(window, DWLP_USER, lParam);
    dialog->window_ = window;
    return dialog->OnInitDialog();
  }
  auto* dialog = reinterpret_cast<Dialog*>(GetWindowLongPtrA(window, DWLP_USER));
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is stored yet; FALSE
  // leaves them to default handling.
  if (dialog == nullptr) return FALSE;
  LRESULT result = 0;
  if (!dialog->OnMessage(message, wParam, lParam, result)) return FALSE;
  if (ReturnsResultDirectly(message)) return static_cast<INT_PTR>(result);
  // For other messages the return value only says "handled"; the result itself travels in
  // DWLP_MSGRESULT.
  SetWindowLongPtrA(window, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace vintrax::ui
