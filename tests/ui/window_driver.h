// Working another process's windows from outside, as a user would: finding
// its dialogs and message boxes, reading texts and states of controls,
// clicking, and waiting for things to happen. Everything goes through window
// messages that the system carries between processes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace uitest {

// PASS/FAIL lines on standard output; the driver's exit status counts FAILs.
bool Check(bool condition, const std::string& what);
// A FAIL line with `expected` and `actual` when they differ.
bool CheckEqual(const std::string& actual, const std::string& expected, const std::string& what);
int Failures();

// Shows control characters ("\r", "\n") in a text for the log.
std::string Visible(const std::string& text);

// Polls `condition` every 50 ms until it holds or `timeoutMs` has passed.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs);
void Pause(DWORD ms);

// A program started by the driver. Killed on destruction when still running.
class Program {
 public:
  Program() = default;
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Starts `exe` with the command-line arguments `arguments` ("" for none).
  bool Start(const std::string& exe, const std::string& arguments);
  DWORD Id() const { return processId_; }
  // Its main dialog: a visible top-level dialog without owner.
  HWND WaitForMainDialog(DWORD timeoutMs) const;
  // True when the process ended within `timeoutMs`; `exitCode` gets its status.
  bool WaitForExit(DWORD timeoutMs, DWORD& exitCode) const;
  bool Running() const;
  void Kill();

 private:
  HANDLE process_ = nullptr;
  DWORD processId_ = 0;
};

// Visible top-level windows of a process with the window class "#32770"
// (dialogs and message boxes), optionally with an exact title.
std::vector<HWND> ProcessDialogs(DWORD processId);
HWND WaitForDialog(DWORD processId, const std::string& title, DWORD timeoutMs);

// A dialog of the process owned by `owner` (a file-open dialog, say).
HWND WaitForOwnedDialog(DWORD processId, HWND owner, DWORD timeoutMs);

// Types `path` (a Windows path; "/" is taken for "\\") into the file name
// field of the system's file-open dialog and presses Open. Checks each step;
// true when the dialog has closed.
bool OpenInFileDialog(HWND fileDialog, const std::string& path, DWORD timeoutMs);

// The text of a window or control (WM_GETTEXT, which reaches into edits).
std::string Text(HWND window);
std::string ClassOf(HWND window);
// Children in creation order (the dialog manager's z-order).
std::vector<HWND> Children(HWND parent);
// The first visible descendant of a class, or nullptr.
HWND FindDescendant(HWND parent, const std::string& className);

std::vector<std::string> ComboEntries(HWND combo);
int ComboSelection(HWND combo);

// A button click as the button itself reports it to its dialog.
void Click(HWND dialog, int controlId);

// A message box's parts.
struct MessageBoxView {
  HWND window = nullptr;
  std::string caption;
  std::string text;
  bool iconShown = false;
  HWND owner = nullptr;
};
MessageBoxView ReadMessageBox(HWND box);
// Closes a message box with its OK button.
void PressOk(HWND box);

// The screen area of a window as a 24-bit PNG file.
bool SaveWindowPng(HWND window, const std::string& path);

}  // namespace uitest
