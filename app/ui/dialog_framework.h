// A thin framework for a program made of modal dialogs from resource
// templates: one application object whose start-up runs the program, and a
// dialog base class with data exchange between members and controls, list
// entries that come with the template and a message map per dialog.
#pragma once

#include <windows.h>

#include <string>

namespace vintrax::ui {

class Dialog;

// The program's application object. Exactly one exists, as a global object
// constructed before WinMain; WinMain hands the process to its Start().
class Application {
 public:
  Application();
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The one application object of the process.
  static Application& Current();

  // Start-up: runs the program and returns the process's exit status. No
  // message loop runs after it.
  virtual int Start() = 0;

  HINSTANCE Instance() const { return instance_; }
  Dialog* MainWindow() const { return mainWindow_; }

 protected:
  void SetMainWindow(Dialog* dialog) { mainWindow_ = dialog; }

 private:
  friend int RunApplication(HINSTANCE instance);
  HINSTANCE instance_ = nullptr;
  Dialog* mainWindow_ = nullptr;
};

// Called by WinMain.
int RunApplication(HINSTANCE instance);

// One direction of data exchange between a dialog's members and its
// controls: reading takes the controls' values into the members, writing
// shows the members in the controls.
class DataExchange {
 public:
  DataExchange(HWND dialog, bool reading) : dialog_(dialog), reading_(reading) {}
  bool Reading() const { return reading_; }
  // The window text of a control.
  void Text(int controlId, std::string& value) const;
  // The check state of a check box: 1 checked, 0 not.
  void Check(int controlId, int& value) const;

 private:
  HWND dialog_;
  bool reading_;
};

// A modal dialog on a dialog template of the program's resources.
class Dialog {
 public:
  Dialog(int templateId, HWND parent);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Creates the dialog and runs it until EndDialog; returns its result, or
  // -1 when it could not be created.
  INT_PTR DoModal();

  HWND Handle() const { return window_; }
  HWND Item(int controlId) const { return GetDlgItem(window_, controlId); }
  LRESULT SendItem(int controlId, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return SendDlgItemMessageA(window_, controlId, message, wParam, lParam);
  }

  // true: reads the controls into the members; false: shows the members in
  // the controls.
  void UpdateData(bool reading);
  void EndDialog(INT_PTR result);

 protected:
  // The dialog's members that mirror controls.
  virtual void DoDataExchange(DataExchange& exchange);
  // Initialisation: fills the lists with the template's entries and writes
  // the members to the controls. TRUE asks for the default focus.
  virtual BOOL OnInitDialog();
  // The dialog's message map. Returns true when the message was handled,
  // with its result in `result`. The base ends the dialog on IDOK (after
  // reading the controls) and on IDCANCEL.
  virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  // A string of the program's string table ("" when there is none).
  static std::string LoadText(UINT stringId);

 private:
  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void AddListEntries();

  int templateId_;
  HWND parent_;
  HWND window_ = nullptr;
};

// The window text of any window.
std::string WindowText(HWND window);

}  // namespace vintrax::ui
