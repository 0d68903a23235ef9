// ui_driver: works KIVO_Vintrax.exe from outside, the way a user does, and
// checks what the dialog shows. It starts the program, finds its dialog,
// message boxes and the system's file-open dialog, and operates them with
// window messages. One scenario per call; every check prints a PASS or FAIL
// line and the exit status is 1 when one failed.
//
//   ui_driver resources PROGRAM               the program's resources as built
//   ui_driver title     PROGRAM [PNG]         command line, Boot Mode switch,
//                                             controls, About box (a picture
//                                             of it to PNG), ways to end
//   ui_driver ports     PROGRAM LINKED        COM list: the LINKED ports (a
//                                             comma list) are listed; a port
//                                             that appears or goes away shows
//                                             when the list drops down
//   ui_driver refused   PROGRAM FILE          no file / no port: refused starts
//   ui_driver pass      PROGRAM PORT FILE PNG [boot]
//                                             a full pass; a picture of the
//                                             dialog afterwards goes to PNG
//   ui_driver idfail    PROGRAM PORT FILE     a pass whose ID check fails;
//                                             then messages that only a run
//                                             may send, from here
//
// FILE and PNG are Windows paths (Z:\...). The expected texts are the
// program's exact texts; the firmware is the 3000-byte test fixture.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "main_dialog.h"
#include "window_driver.h"

using namespace uitest;

namespace {

// The names of kRunControls.
constexpr const char* kRunControlNames[] = {"Program device", "Quit",      "Select file...", "COM list",
                                            "Boot Mode",      "baud list", "processor list"};

// Compared both with the caption in dialog template 102 and with the title of the live window, so
// a new version number has to change in both places of the program.
constexpr char kTitle[] = "KIVO Vintrax V1.5.2";
constexpr char kBootModeTitle[] = "KIVO Vintrax V1.5.2 | Boot Mode";
// Lies between WM_USER (0x400) and WM_APP (0x8000), so the loops over WM_APP+1..+4 do not cover it
// and the scenarios send it on its own.
constexpr UINT kRunFinishedMessage = 0x500;
constexpr char kVersionText[] = "VER.1.00";  // the simulated device's boot monitor
// Goes into the "Program length" line that PassLog expects; a fixture of another size needs
// another number here.
constexpr int kProgramLength = 3000;         // the fixture's bytes

// Generous limits: the machine may be busy.
constexpr DWORD kWindowTimeoutMs = 60000;
// Limits only the wait for a run's closing box; the waits for windows, labels and exits use
// kWindowTimeoutMs.
constexpr DWORD kRunTimeoutMs = 300000;

// `format` must hold exactly one int conversion, as in Format("COM%d:", 3), which gives "COM3:".
// Results are cut at 255 characters.
std::string Format(const char* format, int value) {
  char text[256];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Makes a list readable in a failure report: the entries a and b come out as ["a", "b"], and a
// list without entries as [].
std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + std::string("\"") + item + "\"";
  return "[" + out + "]";
}

// Order and number of entries count, not just their presence. The two lists are printed only on a
// mismatch, to keep a passing run's output short.
bool CheckEntries(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                  const std::string& what) {
  const bool same = actual == expected;
  Check(same, what);
  if (!same) std::printf("     expected: %s\n     actual:   %s\n", Joined(expected).c_str(), Joined(actual).c_str());
  return same;
}

// "3,4" becomes {3, 4}, in the order given. An item that does not start with a number becomes port
// 0, because that is what atoi returns for it.
std::vector<int> ParsePorts(const std::string& list) {
  std::vector<int> ports;
  std::stringstream stream(list);
  std::string item;
  while (std::getline(stream, item, ',')) ports.push_back(std::atoi(item.c_str()));
  return ports;
}

// Reads the window's state without sending it a message, so it answers even while the dialog is
// busy. A control id that does not exist counts as disabled.
bool Enabled(HWND dialog, int controlId) { return IsWindowEnabled(GetDlgItem(dialog, controlId)) != 0; }

// All seven run controls enabled (or all disabled).
bool RunControlsAre(HWND dialog, bool enabled) {
  // A mixture of enabled and disabled controls gives false for either value of `enabled`. While
  // the program is switching them one after the other, neither state is reported, which is what
  // the waiting loops rely on.
  for (const int control : kRunControls) {
    if (Enabled(dialog, control) != enabled) return false;
  }
  return true;
}

void CheckRunControls(HWND dialog, bool enabled, const std::string& when) {
  // kRunControls and kRunControlNames are read with the same index, so a control added to or moved
  // in one must be added or moved in the other. Each control gets its own PASS or FAIL line, which
  // names the one that is stuck.
  for (std::size_t i = 0; i < std::size(kRunControls); ++i) {
    Check(Enabled(dialog, kRunControls[i]) == enabled,
          std::string(kRunControlNames[i]) + (enabled ? " enabled " : " disabled ") + when);
  }
}

// PBM_GETPOS carries no pointer, so it can be asked from another process. The 10 second limit
// keeps a hung dialog from hanging the driver as well, and `position` starts at 0 for the case
// that no answer comes.
int Progress(HWND dialog) {
  DWORD_PTR position = 0;
  SendMessageTimeoutA(GetDlgItem(dialog, kProgress), PBM_GETPOS, 0, 0, SMTO_NORMAL, 10000, &position);
  return static_cast<int>(position);
}

// Sends a message from this process; true when the dialog answered in time.
bool SendToDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  // Only whether an answer came is returned; what the dialog answered is dropped.
  return SendMessageTimeoutA(dialog, message, wParam, lParam, SMTO_NORMAL, 10000, &result) != 0;
}

// WM_APP+1..+4 with junk, posted while a run is under way; the log checked
// after the run shows that they changed nothing.
void PostJunkRequests(HWND dialog) {
  for (UINT message = kFirstAppMessage; message <= kLastAppMessage; ++message) {
    // Posted rather than sent, so the driver goes on at once and the four messages wait in the
    // dialog's queue while the run works. The wParam 77 is as meaningless as the lParam.
    PostMessageA(dialog, message, 77, kJunk);
  }
}

// Asks the check box itself rather than deducing its state from the title, so the title and the
// box can be checked against each other.
bool IsChecked(HWND dialog, int controlId) {
  DWORD_PTR state = 0;
  SendMessageTimeoutA(GetDlgItem(dialog, controlId), BM_GETCHECK, 0, 0, SMTO_NORMAL, 10000, &state);
  return state == BST_CHECKED;
}

// A message box of the program with this caption, owned by the dialog.
HWND WaitForBox(const Program& program, const std::string& caption, DWORD timeoutMs) {
  // The search goes by process and caption alone; that the dialog owns the box is checked
  // afterwards, in CheckBox.
  return WaitForDialog(program.Id(), caption, timeoutMs);
}

// Works on a view that was read beforehand and leaves the box open, so callers can check the
// dialog's state behind it before they press OK.
void CheckBox(const MessageBoxView& box, HWND dialog, const std::string& text, bool errorIcon,
              const std::string& what) {
  CheckEqual(box.text, text, what + ": the box's text");
  Check(box.owner == dialog, what + ": the box is owned by the dialog");
  Check(box.iconShown == errorIcon, what + (errorIcon ? ": the box shows the error icon" : ": the box shows no icon"));
}

// Ends the program with a message and checks its exit status, which is the
// dialog's result.
void CheckEnd(Program& program, HWND dialog, UINT message, WPARAM wParam, DWORD expectedResult,
              const std::string& what) {
  // Posted, because the dialog is about to go away: the driver should not wait for a reply from
  // it, but for the process, within the limit of WaitForExit.
  PostMessageA(dialog, message, wParam, 0);
  DWORD exitCode = 0;
  const bool ended = program.WaitForExit(kWindowTimeoutMs, exitCode);
  Check(ended, what + " ends the program");
  // The exit code means something only once the process has ended. Quit is expected to give IDOK
  // (1); Escape and the ways of closing the window give IDCANCEL (2).
  if (ended) Check(exitCode == expectedResult, what + " ends the dialog with result " + std::to_string(expectedResult) +
                                                   " (got " + std::to_string(exitCode) + ")");
}

// "Select file...", then the path typed into the file-open dialog and Open.
bool ChooseFile(const Program& program, HWND dialog, const std::string& path) {
  Click(dialog, kSelectFile);
  // The file-open dialog is found through its owner, not its title, so this step does not depend
  // on the title's wording.
  HWND fileDialog = WaitForOwnedDialog(program.Id(), dialog, kWindowTimeoutMs);
  if (!Check(fileDialog != nullptr, "\"Select file...\" opens the file-open dialog")) return false;
  return OpenInFileDialog(fileDialog, path, kWindowTimeoutMs);
}

// Accepts both kinds of slash and cuts after the last one: "Z:\dir/app.hex" gives "app.hex". A
// path without a slash is returned whole.
std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The line break at the end belongs to the text the program puts in the label, so the comparisons
// fail without it.
std::string FileLabel(const std::string& path) { return "File '" + FileName(path) + "' selected.\r\n"; }

// Selects "COM<port>:" in the COM list.
bool SelectPort(HWND dialog, int port) {
  HWND list = GetDlgItem(dialog, kComPort);
  const std::vector<std::string> entries = ComboEntries(list);
  // The index is looked up in the live list, since it depends on the ports present: with "please
  // select...", "COM3:" and "COM5:", port 5 is at index 2.
  const std::string wanted = Format("COM%d:", port);
  for (std::size_t index = 0; index < entries.size(); ++index) {
    if (entries[index] == wanted) {
      // CB_SETCURSEL changes the selection without dropping the list down. Dropping it down would
      // make the program list the ports afresh and go back to "please select...", as CheckDropDown
      // verifies.
      SendMessageA(list, CB_SETCURSEL, index, 0);
      return Check(ComboSelection(list) == static_cast<int>(index), wanted + " selected");
    }
  }
  return Check(false, wanted + " is in the COM list " + Joined(entries));
}

// Ports that can be opened right now, as the driver itself finds them.
std::vector<int> OpenablePorts() {
  std::vector<int> ports;
  // Goes upwards from 1, so the result is in ascending order; ComListFor keeps that order, and the
  // program's list is compared with it entry by entry.
  for (int port = 1; port <= 256; ++port) {
    const std::string name = Format("\\\\.\\COM%d", port);
    HANDLE device = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device != INVALID_HANDLE_VALUE) {
      // Closed before the next port is tried. The handle was opened without sharing, so keeping it
      // could stop the program from opening the same port later.
      CloseHandle(device);
      ports.push_back(port);
    }
  }
  return ports;
}

// The expected content of the COM list: the prompt at index 0, then the ports in the order given.
// {3, 4} gives "please select...", "COM3:", "COM4:".
std::vector<std::string> ComListFor(const std::vector<int>& ports) {
  std::vector<std::string> entries = {"please select..."};
  for (const int port : ports) entries.push_back(Format("COM%d:", port));
  return entries;
}

// Returns null both when the program does not start and when its dialog does not appear in time.
// The failed check is already counted by then, so callers only need to stop.
HWND StartDialog(Program& program, const std::string& exe, const std::string& arguments) {
  if (!Check(program.Start(exe, arguments), "the program starts" + (arguments.empty() ? "" : " with " + arguments))) {
    return nullptr;
  }
  HWND dialog = program.WaitForMainDialog(kWindowTimeoutMs);
  Check(dialog != nullptr, "its dialog appears");
  return dialog;
}

// ---------------------------------------------------------------------------
// resources: the dialog templates, string, icon, version and manifest as
// built into the program.

// A DLGTEMPLATEEX and its items.
struct TemplateItem {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  // 32 bits wide in the extended template format; CheckTemplateItems looks at the low 16 bits
  // alone for texts without an id.
  DWORD id = 0;
  std::string className;  // "#128" etc. for the predefined classes
  std::string text;
};
struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::string caption;
  // Stays 0, and `typeface` stays empty, when the template's style asks for no font.
  int pointSize = 0;
  std::string typeface;
  std::vector<TemplateItem> items;
};

// Reads a template's fields one after the other from memory it does not own, which must outlive
// the reader. A read past the end yields zero, leaves the position alone and clears ok_, which
// nothing sets again. Callers can therefore read a whole run of fields and ask Ok() once
// afterwards.
class TemplateReader {
 public:
  TemplateReader(const BYTE* data, DWORD size) : data_(data), size_(size) {}
  bool Ok() const { return ok_; }
  WORD Word() {
    WORD value = 0;
    Take(&value, sizeof value);
    return value;
  }
  DWORD Dword() {
    DWORD value = 0;
    Take(&value, sizeof value);
    return value;
  }
  short Short() { return static_cast<short>(Word()); }
  // A sz_Or_Ord field: a string, "#<ordinal>" or "".
  std::string StringOrOrdinal() {
    // The first word decides: 0xFFFF means that the next word is an ordinal, so 0xFFFF, 128 gives
    // "#128"; 0 is an empty string; anything else is already the first character. Characters from
    // 0x80 upwards become '?', so comparisons with these texts are exact for ASCII only.
    const WORD first = Word();
    if (first == 0xFFFF) return "#" + std::to_string(Word());
    std::string text;
    for (WORD c = first; c != 0 && ok_; c = Word()) text += static_cast<char>(c < 0x80 ? c : '?');
    return text;
  }
  // Rounds up to a multiple of four counted from the start of the resource: 22 becomes 24, and 24
  // stays.
  void AlignDword() { at_ = (at_ + 3) & ~static_cast<DWORD>(3); }
  // Only moves the position; the bounds are checked by the next Take.
  void Skip(DWORD count) { at_ += count; }

 private:
  void Take(void* out, DWORD count) {
    if (at_ + count > size_) {
      ok_ = false;
      std::memset(out, 0, count);
      return;
    }
    // Copied byte by byte rather than read through a typed pointer, because the template's fields
    // follow each other without regard to a DWORD's alignment.
    std::memcpy(out, data_ + at_, count);
    at_ += count;
  }
  const BYTE* data_;
  DWORD size_;
  DWORD at_ = 0;
  bool ok_ = true;
};

// The order of the reads is the layout of DLGTEMPLATEEX. A read whose result is dropped still
// matters, because it moves the reader past that field; leaving one out would shift everything
// after it. When this returns false, `out` may be partly filled.
bool ReadDialogTemplate(HMODULE module, int id, DialogTemplate& out) {
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), reinterpret_cast<LPCSTR>(RT_DIALOG));
  if (found == nullptr) return false;
  const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
  TemplateReader reader(data, SizeofResource(module, found));
  // The two words are the format's version, 1, and its signature, 0xFFFF. An old-style DLGTEMPLATE
  // starts with its style instead and has a different layout.
  if (reader.Word() != 1 || reader.Word() != 0xFFFF) return false;  // DLGTEMPLATEEX only
  reader.Dword();                                                    // help id
  out.exStyle = reader.Dword();
  out.style = reader.Dword();
  const WORD count = reader.Word();
  out.x = reader.Short();
  out.y = reader.Short();
  out.cx = reader.Short();
  out.cy = reader.Short();
  reader.StringOrOrdinal();  // menu
  reader.StringOrOrdinal();  // class
  out.caption = reader.StringOrOrdinal();
  // The font fields are present only if the style asks for a font. Reading them regardless would
  // take the beginning of the first item for a font.
  if (out.style & (DS_SETFONT | DS_SHELLFONT)) {
    out.pointSize = reader.Word();
    reader.Word();  // weight
    reader.Word();  // italic, character set
    out.typeface = reader.StringOrOrdinal();
  }
  // Testing Ok() here ends the loop early on a truncated resource, instead of adding up to `count`
  // items made of zeros.
  for (WORD i = 0; i < count && reader.Ok(); ++i) {
    // Each item starts on a DWORD boundary, while the strings and creation data before it can end
    // anywhere.
    reader.AlignDword();
    TemplateItem item;
    reader.Dword();  // help id
    item.exStyle = reader.Dword();
    item.style = reader.Dword();
    item.x = reader.Short();
    item.y = reader.Short();
    item.cx = reader.Short();
    item.cy = reader.Short();
    item.id = reader.Dword();
    item.className = reader.StringOrOrdinal();
    item.text = reader.StringOrOrdinal();
    // The size in bytes of the item's creation data, which follows directly and is of no interest
    // here.
    const WORD extra = reader.Word();
    reader.Skip(extra);
    out.items.push_back(item);
  }
  return reader.Ok();
}

// Turns a rectangle into text such as "7,20 50x174", so that one comparison covers all four
// numbers and a failure shows them in readable form.
std::string Placement(short x, short y, short cx, short cy) {
  return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(cx) + "x" + std::to_string(cy);
}

// What a control of the table must be.
struct ExpectedItem {
  int id;           // -1: a static text without id
  // Must be one of the names that KindMatches knows; with any other name the check of that control
  // fails.
  const char* kind;
  const char* text;
  short x, y, cx, cy;
};

// A control's window class in a template: the predefined classes may be
// given by ordinal or by name, and names are matched without case.
bool ClassIs(const TemplateItem& item, const char* ordinal, const char* name) {
  // "#128", "Button" and "BUTTON" all pass for a button, since resource compilers differ in which
  // form they write.
  return item.className == ordinal || lstrcmpiA(item.className.c_str(), name) == 0;
}

bool KindMatches(const TemplateItem& item, const std::string& kind) {
  // The button types are numbers in the low four bits, not single flags: BS_PUSHBUTTON is 0 and
  // BS_DEFPUSHBUTTON is 1. They have to be compared as a whole, as a test for a set bit could not
  // find the 0.
  const DWORD type = item.style & 0x0F;
  const bool tabStop = (item.style & WS_TABSTOP) != 0;
  const bool button = ClassIs(item, "#128", "Button");
  const bool stat = ClassIs(item, "#130", "Static");
  if (kind == "default push button") return button && type == BS_DEFPUSHBUTTON && tabStop;
  if (kind == "push button") return button && type == BS_PUSHBUTTON && tabStop;
  if (kind == "automatic check box") return button && type == BS_AUTOCHECKBOX && tabStop;
  if (kind == "drop-down list") {
    // CBS_DROPDOWNLIST is 3, which includes the bits of CBS_SIMPLE (1) and CBS_DROPDOWN (2), so
    // both bits are masked out and compared. CBS_SORT must be absent because the order of the
    // entries is part of what the title and ports scenarios check.
    return ClassIs(item, "#133", "ComboBox") && (item.style & 0x03) == CBS_DROPDOWNLIST && !(item.style & CBS_SORT) &&
           (item.style & WS_VSCROLL) && tabStop;
  }
  // SS_LEFT is 0 and could not be found by testing a bit, hence the mask and the comparison. The
  // other static types follow the same pattern.
  if (kind == "static text") return stat && (item.style & SS_TYPEMASK) == SS_LEFT && !tabStop;
  if (kind == "centred text") return stat && (item.style & SS_TYPEMASK) == SS_CENTER && !tabStop;
  if (kind == "icon") return stat && (item.style & SS_TYPEMASK) == SS_ICON && !tabStop;
  if (kind == "log edit") {
    const DWORD wanted = ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER;
    // Every wanted bit must be set; further style bits are allowed.
    return ClassIs(item, "#129", "Edit") && (item.style & wanted) == wanted && tabStop;
  }
  if (kind == "progress bar") {
    // The progress bar belongs to the common controls and has no predefined ordinal, so it is
    // recognised by its class name.
    return ClassIs(item, "", PROGRESS_CLASSA) && (item.style & PBS_SMOOTH) && (item.style & WS_BORDER) && !tabStop;
  }
  return false;
}

void CheckTemplateItems(const DialogTemplate& dialog, const std::vector<ExpectedItem>& expected,
                        const std::string& name) {
  // The count is checked on its own because the loop below stops at the shorter of the two lists
  // and would not notice a missing or an extra control at the end.
  Check(dialog.items.size() == expected.size(), name + " has " + std::to_string(expected.size()) + " controls (got " +
                                                    std::to_string(dialog.items.size()) + ")");
  // Controls are compared by position. Their order in the template is the order of creation and of
  // the Tab key, so a control that moved is a failure even if nothing else about it changed.
  for (std::size_t i = 0; i < expected.size() && i < dialog.items.size(); ++i) {
    const TemplateItem& item = dialog.items[i];
    const ExpectedItem& want = expected[i];
    const std::string label = name + " control " + std::to_string(i + 1) + " (" + want.kind + " \"" + want.text + "\")";
    // The id of a text without id may be stored as 0xFFFF or as 0xFFFFFFFF; the low 16 bits are
    // the same in both.
    const bool idOk = want.id < 0 ? (item.id & 0xFFFF) == 0xFFFF : item.id == static_cast<DWORD>(want.id);
    Check(idOk, label + ": id " + std::to_string(want.id));
    if (!Check(KindMatches(item, want.kind), label + ": kind and style")) {
      std::printf("     class \"%s\", style 0x%08lX\n", item.className.c_str(), static_cast<unsigned long>(item.style));
    }
    // An icon's text names its resource instead of something to read, and a progress bar displays
    // none, so neither is compared.
    if (std::string(want.kind) != "icon" && std::string(want.kind) != "progress bar") {
      CheckEqual(item.text, want.text, label + ": text");
    }
    CheckEqual(Placement(item.x, item.y, item.cx, item.cy), Placement(want.x, want.y, want.cx, want.cy),
               label + ": position and size in dialog units");
  }
}

void CheckMainTemplate(HMODULE module) {
  DialogTemplate dialog;
  // Stops here if the template cannot be read, since every check below would only report the
  // defaults of an unfilled structure.
  if (!Check(ReadDialogTemplate(module, 102, dialog), "dialog 102 is a DIALOGEX template")) return;
  // Both sides get 0,0 as position, so only the size is compared and the template's starting
  // position is left open.
  CheckEqual(Placement(0, 0, dialog.cx, dialog.cy), Placement(0, 0, 320, 225), "dialog 102 is 320 x 225 dialog units");
  CheckEqual(dialog.caption, kTitle, "dialog 102's caption");
  Check(dialog.pointSize == 8 && dialog.typeface == "MS Shell Dlg", "dialog 102's font is \"MS Shell Dlg\" 8");
  const DWORD wanted = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME, so the test is for all wanted bits
  // and not for any of them.
  Check((dialog.style & wanted) == wanted, "dialog 102 is a pop-up with caption, system menu and modal frame");
  Check((dialog.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME)) == 0,
        "dialog 102 has no minimise or maximise box and cannot be resized");
  Check((dialog.exStyle & WS_EX_APPWINDOW) != 0, "dialog 102 is listed in the task bar");
  // The table is in the same order as the one in CheckLiveControls, which sees these controls in
  // the running program; a change to the dialog has to be made in both.
  CheckTemplateItems(dialog,
                     {
                         {IDOK, "default push button", "Quit", 263, 202, 50, 16},
                         {kProcessor, "drop-down list", "", 7, 20, 50, 174},
                         {-1, "static text", "Processor type:", 7, 7, 52, 8},
                         {kSelectFile, "push button", "Select file...", 7, 70, 137, 20},
                         {kLog, "log edit", "", 7, 114, 306, 75},
                         {kComPort, "drop-down list", "", 80, 20, 63, 174},
                         {-1, "static text", "COM port selection:", 80, 7, 64, 8},
                         {kProgram, "push button", "Program device", 163, 20, 150, 70},
                         {kProgress, "progress bar", "", 7, 192, 306, 7},
                         {kFileLabel, "static text", "", 7, 98, 306, 8},
                         {kBaudrate, "drop-down list", "", 80, 49, 63, 174},
                         {-1, "static text", "Baudrate selection:", 80, 38, 63, 8},
                         {kBootMode, "automatic check box", "Boot Mode", 7, 52, 50, 10},
                     },
                     "dialog 102");
}

void CheckAboutTemplate(HMODULE module) {
  DialogTemplate dialog;
  if (!Check(ReadDialogTemplate(module, 100, dialog), "dialog 100 is a DIALOGEX template")) return;
  CheckEqual(Placement(0, 0, dialog.cx, dialog.cy), Placement(0, 0, 271, 146), "dialog 100 is 271 x 146 dialog units");
  CheckEqual(dialog.caption, "About", "dialog 100's caption");
  Check(dialog.pointSize == 8 && dialog.typeface == "MS Shell Dlg", "dialog 100's font is \"MS Shell Dlg\" 8");
  const TemplateItem* icon = nullptr;
  const TemplateItem* name = nullptr;
  const TemplateItem* ok = nullptr;
  const TemplateItem* bottomLine = nullptr;
  const TemplateItem* block = nullptr;
  // Unlike the main dialog's controls, these are found by a feature of their own: an id, a text or
  // a position. Their order in the template is free, and if two items fit the same description the
  // later one is used.
  for (const TemplateItem& item : dialog.items) {
    if (KindMatches(item, "icon") && item.text == "#128") icon = &item;
    if (item.text == "KIVO Vintrax V1.5.2") name = &item;
    if (item.id == IDOK) ok = &item;
    if (item.x == 7 && item.y == 131) bottomLine = &item;
    if (item.x == 7 && item.y == 28) block = &item;
  }
  Check(icon != nullptr && icon->x == 7 && icon->y == 7, "dialog 100 shows icon 128 at 7,7");
  Check(name != nullptr && name->x == 87 && name->y == 7 && KindMatches(*name, "centred text"),
        "dialog 100 shows the centred text \"KIVO Vintrax V1.5.2\" at 87,7");
  Check(ok != nullptr && KindMatches(*ok, "default push button") && ok->text == "OK" &&
            Placement(ok->x, ok->y, ok->cx, ok->cy) == Placement(214, 123, 50, 16),
        "dialog 100 has the default button \"OK\" (id 1) at 214,123, 50 x 16");
  // The wording of this line and of the block below is not compared, only place, size and whether
  // it has line breaks. Both are printed at the end so that a person can read them.
  Check(bottomLine != nullptr && bottomLine->cx == 257 && bottomLine->cy == 8 && !bottomLine->text.empty() &&
            bottomLine->text.find('\n') == std::string::npos,
        "dialog 100 has a one-line text at 7,131, 257 x 8");
  Check(block != nullptr && block->cx == 257 && block->cy == 59 && KindMatches(*block, "centred text") &&
            block->text.find('\n') != std::string::npos,
        "dialog 100 has a centred multi-line block at 7,28, 257 x 59");
  if (bottomLine != nullptr) std::printf("     legal line: \"%s\"\n", bottomLine->text.c_str());
  if (block != nullptr) std::printf("     contact block: \"%s\"\n", Visible(block->text).c_str());
}

std::string VersionString(const std::vector<BYTE>& info, const char* name) {
  char* value = nullptr;
  UINT length = 0;
  const std::string key = std::string("\\StringFileInfo\\040904b0\\") + name;
  if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr) {
    return "<none>";
  }
  return std::string(value, length > 0 && value[length - 1] == '\0' ? length - 1 : length);
}

// Loads the program as a data file, so its resources can be read without running any of its code.
// The checks go on after a failure; only an unreadable module ends the scenario early.
int ScenarioResources(const std::string& exe) {
  HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!Check(module != nullptr, "the program's resources can be read")) return 1;
  CheckMainTemplate(module);
  CheckAboutTemplate(module);

  // Starts out empty so that a missing string 101 is compared as an empty text and not as whatever
  // the buffer held. The "&" in the expected text marks the menu item's access key.
  char text[256] = "";
  LoadStringA(module, 101, text, sizeof text);
  CheckEqual(text, "&Info about KIVO Vintrax...", "string 101");
  // Icons are looked up by their group; the single images (RT_ICON) carry ids of their own.
  Check(FindResourceA(module, MAKEINTRESOURCEA(128), reinterpret_cast<LPCSTR>(RT_GROUP_ICON)) != nullptr,
        "icon 128 is there");

  HRSRC manifest = FindResourceA(module, MAKEINTRESOURCEA(1), reinterpret_cast<LPCSTR>(RT_MANIFEST));
  std::string manifestText;
  if (manifest != nullptr) {
    // The manifest is plain bytes without a terminator, so its length has to come from
    // SizeofResource. Id 1 is where Windows looks for the manifest of an executable.
    manifestText.assign(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                        SizeofResource(module, manifest));
  }
  Check(manifestText.find("Microsoft.Windows.Common-Controls") != std::string::npos &&
            manifestText.find("version=\"6.0.0.0\"") != std::string::npos,
        "the manifest asks for version 6 of the common controls");
  Check(manifestText.find("<dpiAware") != std::string::npos && manifestText.find(">true<") != std::string::npos,
        "the manifest declares the program DPI aware");
  Check(manifestText.find("level=\"asInvoker\"") != std::string::npos, "the manifest runs the program asInvoker");
  // Everything needed from the module has been copied into strings and structures by now; the
  // version information below is read from the file by its path.
  FreeLibrary(module);

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(exe.c_str(), &ignored);
  std::vector<BYTE> info(size);
  if (Check(size > 0 && GetFileVersionInfoA(exe.c_str(), 0, size, info.data()), "the version resource is there")) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length);
    // Each DWORD packs two numbers of 16 bits: 0x00010005 is 1 and 5, 0x00020000 is 2 and 0,
    // together 1.5.2.0.
    Check(fixed != nullptr && fixed->dwFileVersionMS == 0x00010005 && fixed->dwFileVersionLS == 0x00020000 &&
              fixed->dwProductVersionMS == 0x00010005 && fixed->dwProductVersionLS == 0x00020000,
          "file and product version 1.5.2.0");
    CheckEqual(VersionString(info, "ProductName"), "KIVO Vintrax V1.5.2", "product name");
    CheckEqual(VersionString(info, "FileDescription"), "KIVO Vintrax", "file description");
    CheckEqual(VersionString(info, "FileVersion"), "1.5.2.0", "file version text");
    CheckEqual(VersionString(info, "ProductVersion"), "1.5.2.0", "product version text");
  }
  // Failures() is the driver's running count, so one failed check anywhere in the scenario is
  // enough for status 1.
  return Failures() > 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// title: the command line, the Boot Mode switch, the controls as created,
// the About box and the ways of ending the dialog.

void CheckLiveControls(HWND dialog) {
  struct Live {
    int id;
    const char* className;
    const char* text;
  };
  // In order of creation. The text of a combo box is its selected entry, so "M16P", "automatic"
  // and "please select..." also stand for the selections at the start.
  const Live expected[] = {
      {IDOK, "Button", "Quit"},
      {kProcessor, "ComboBox", "M16P"},
      {-1, "Static", "Processor type:"},
      {kSelectFile, "Button", "Select file..."},
      {kLog, "Edit", ""},
      {kComPort, "ComboBox", "please select..."},
      {-1, "Static", "COM port selection:"},
      {kProgram, "Button", "Program device"},
      {kProgress, PROGRESS_CLASSA, ""},
      {kFileLabel, "Static", ""},
      {kBaudrate, "ComboBox", "automatic"},
      {-1, "Static", "Baudrate selection:"},
      {kBootMode, "Button", "Boot Mode"},
  };
  const std::vector<HWND> children = Children(dialog);
  Check(children.size() == std::size(expected), "the dialog has 13 controls (got " + std::to_string(children.size()) + ")");
  for (std::size_t i = 0; i < children.size() && i < std::size(expected); ++i) {
    const int id = GetDlgCtrlID(children[i]);
    // As in the template check, a control without id is recognised by its low 16 bits, whether the
    // system reports -1 or 65535.
    const bool idOk = expected[i].id < 0 ? (id & 0xFFFF) == 0xFFFF : id == expected[i].id;
    Check(idOk && ClassOf(children[i]) == expected[i].className && Text(children[i]) == expected[i].text,
          "control " + std::to_string(i + 1) + " in creation order: " + expected[i].className + " \"" +
              expected[i].text + "\" (id " + std::to_string(expected[i].id) + ")");
  }
  // The order is part of the check: the next line expects the selection at index 1, which is
  // "M16P" only in this order.
  CheckEntries(ComboEntries(GetDlgItem(dialog, kProcessor)), {"M32C83_5", "M16P", "M32C87"}, "the processor list");
  Check(ComboSelection(GetDlgItem(dialog, kProcessor)) == 1, "\"M16P\" is selected");
  CheckEntries(ComboEntries(GetDlgItem(dialog, kBaudrate)), {"automatic", "38400", "115200"}, "the baud list");
  Check(ComboSelection(GetDlgItem(dialog, kBaudrate)) == 0, "\"automatic\" is selected");
  const std::vector<std::string> ports = ComboEntries(GetDlgItem(dialog, kComPort));
  Check(!ports.empty() && ports[0] == "please select...", "the COM list opens with \"please select...\"");
  Check(ComboSelection(GetDlgItem(dialog, kComPort)) == 0, "\"please select...\" is selected");
  CheckEqual(Text(GetDlgItem(dialog, kLog)), "", "the log is empty");
  CheckEqual(Text(GetDlgItem(dialog, kFileLabel)), "", "the file label is empty");
  Check(Progress(dialog) == 0, "the progress bar is at 0");
  DWORD_PTR high = 0;
  // With FALSE as wParam the bar returns its upper limit. The lParam stays 0 because a pointer to
  // a range structure would be an address in this process, not in the program's.
  SendMessageTimeoutA(GetDlgItem(dialog, kProgress), PBM_GETRANGE, FALSE, 0, SMTO_NORMAL, 10000, &high);
  Check(high == 100, "the progress bar runs to 100");
  CheckRunControls(dialog, true, "when idle");
  // The template's styles are checked in the resources scenario; this looks at the window as it
  // runs, where code could have changed them.
  const LONG style = GetWindowLongA(dialog, GWL_STYLE);
  Check((style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME)) == 0 && (style & WS_SYSMENU) &&
            (style & WS_CAPTION) == WS_CAPTION,
        "the window has caption and system menu, no minimise or maximise box, no sizing frame");
  Check((GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0, "the window is listed in the task bar");
}

void CheckAboutBox(const Program& program, HWND dialog, WPARAM command, const std::string& picture) {
  // Posted rather than sent, so the driver is free to find and close the box even if the program
  // handles the command only to its end once the box is gone.
  PostMessageA(dialog, WM_SYSCOMMAND, command, 0);
  HWND about = WaitForDialog(program.Id(), "About", kWindowTimeoutMs);
  char label[64];
  std::snprintf(label, sizeof label, "system command 0x%04X opens the About box", static_cast<unsigned>(command));
  if (!Check(about != nullptr, label)) return;
  Check(GetWindow(about, GW_OWNER) == dialog, "the About box is owned by the dialog");
  bool nameShown = false;
  // Looks through all children, so the name may stand in any of them.
  for (HWND child : Children(about)) nameShown = nameShown || Text(child) == "KIVO Vintrax V1.5.2";
  Check(nameShown, "the About box shows \"KIVO Vintrax V1.5.2\"");
  CheckEqual(Text(GetDlgItem(about, IDOK)), "OK", "the About box's button");
  if (!picture.empty()) {
    Pause(500);  // let it paint
    Check(SaveWindowPng(about, picture), "a picture of the About box is saved as " + picture);
  }
  PressOk(about);
  // Waits until the window is really gone. The next call looks for a box with the same caption and
  // could otherwise pick up this one while it is closing.
  Check(WaitFor([&] { return !IsWindow(about); }, kWindowTimeoutMs), "OK closes the About box");
}

// Uses a program of its own for each command line, as the arguments count only at the start. Each
// call ends with Escape, so the exit status for IDCANCEL is checked every time too.
void CheckStartTitle(const std::string& exe, const std::string& arguments, bool bootMode) {
  Program program;
  HWND dialog = StartDialog(program, exe, arguments);
  if (dialog == nullptr) return;
  const std::string with = arguments.empty() ? "without arguments" : "with " + arguments;
  CheckEqual(Text(dialog), bootMode ? kBootModeTitle : kTitle, "the title " + with);
  Check(IsChecked(dialog, kBootMode) == bootMode,
        std::string("Boot Mode is ") + (bootMode ? "ticked " : "clear ") + with);
  // The first IDCANCEL is the command that Escape sends to a dialog, the second the exit status
  // expected from it.
  CheckEnd(program, dialog, WM_COMMAND, IDCANCEL, IDCANCEL, "Escape (" + with + ")");
}

int ScenarioTitle(const std::string& exe, const std::string& aboutPicture) {
  // Together these five starts pin down the rule: the first argument must be exactly "boot", in
  // lower case. "BOOT" and "boot2" do not count, further arguments after it do no harm, and "boot"
  // in second place has no effect.
  CheckStartTitle(exe, "boot", true);
  CheckStartTitle(exe, "BOOT", false);
  CheckStartTitle(exe, "boot2", false);
  CheckStartTitle(exe, "boot extra", true);
  CheckStartTitle(exe, "other boot", false);

  Program program;
  HWND dialog = StartDialog(program, exe, "");
  if (dialog == nullptr) return 1;
  CheckEqual(Text(dialog), kTitle, "the title without arguments");
  Check(!IsChecked(dialog, kBootMode), "Boot Mode is clear without arguments");
  CheckLiveControls(dialog);

  // Ticking and clearing Boot Mode, as a click on the check box does it.
  HWND box = GetDlgItem(dialog, kBootMode);
  PostMessageA(box, BM_CLICK, 0, 0);
  // The title is waited for first and the check box read afterwards, so the state is not read
  // before the posted click has been handled.
  Check(WaitFor([&] { return Text(dialog) == kBootModeTitle; }, kWindowTimeoutMs) && IsChecked(dialog, kBootMode),
        "ticking Boot Mode sets the title \"" + std::string(kBootModeTitle) + "\"");
  PostMessageA(box, BM_CLICK, 0, 0);
  Check(WaitFor([&] { return Text(dialog) == kTitle; }, kWindowTimeoutMs) && !IsChecked(dialog, kBootMode),
        "clearing Boot Mode sets the title \"" + std::string(kTitle) + "\"");

  CheckAboutBox(program, dialog, kAboutCommand, aboutPicture);
  // 0x10 | 0x3 is 0x13. The About box opens only if the dialog masks those four bits out before it
  // compares the command.
  CheckAboutBox(program, dialog, kAboutCommand | 0x3, "");  // the low four bits belong to the system

  // A cancelled file dialog changes nothing.
  Click(dialog, kSelectFile);
  HWND fileDialog = WaitForOwnedDialog(program.Id(), dialog, kWindowTimeoutMs);
  if (Check(fileDialog != nullptr, "\"Select file...\" opens the file-open dialog")) {
    CheckEqual(Text(fileDialog), "Open", "the file-open dialog's title");
    PostMessageA(fileDialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    Check(WaitFor([&] { return !IsWindow(fileDialog); }, kWindowTimeoutMs), "Cancel closes the file-open dialog");
    // Nothing signals that a label has stayed the same, so the dialog gets a moment in which a
    // wrong change could still appear.
    Pause(200);
    CheckEqual(Text(GetDlgItem(dialog, kFileLabel)), "", "a cancelled file dialog leaves the label empty");
  }
  CheckEnd(program, dialog, WM_COMMAND, IDOK, IDOK, "Quit");

  Program closed;
  // Each way of ending uses up a running program, so each gets a fresh one. Closing the window
  // must give IDCANCEL, whereas Quit above gives IDOK.
  if (HWND other = StartDialog(closed, exe, "")) CheckEnd(closed, other, WM_CLOSE, 0, IDCANCEL, "closing the window");
  Program systemClosed;
  if (HWND other = StartDialog(systemClosed, exe, "")) {
    CheckEnd(systemClosed, other, WM_SYSCOMMAND, SC_CLOSE, IDCANCEL, "the system menu's Close (Alt+F4)");
  }
  return Failures() > 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// ports: the COM list and its refresh when it drops down.

// A port that appears while the program runs: an MS-DOS device name COM<n>
// for the null device, defined by the driver (Wine does not keep another
// program from opening a serial device that is open already, so a port held
// open cannot stand for a port that went away).
class ExtraPort {
 public:
  explicit ExtraPort(int number) : name_("COM" + std::to_string(number)) {
    defined_ = DefineDosDeviceA(DDD_RAW_TARGET_PATH, name_.c_str(), "\\Device\\Null") != 0;
  }
  // The device name is defined outside this process and could outlast it, so it is removed however
  // the scenario is left.
  ~ExtraPort() { Remove(); }
  // A copy would remove the same definition a second time.
  ExtraPort(const ExtraPort&) = delete;
  ExtraPort& operator=(const ExtraPort&) = delete;
  bool Defined() const { return defined_; }
  void Remove() {
    // The removal names the same target, and in the same raw form, as the definition, so that
    // exactly this definition is taken away. Clearing `defined_` makes a second call, such as the
    // destructor's, do nothing.
    if (defined_) DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, name_.c_str(), "\\Device\\Null");
    defined_ = false;
  }

 private:
  std::string name_;
  bool defined_ = false;
};

// Opens the COM list as a click on it does, checks that the selection went
// back to "please select..." and that the list holds exactly `ports`, and
// closes it again without a pick.
void CheckDropDown(HWND dialog, const std::vector<int>& ports, const std::string& what) {
  HWND list = GetDlgItem(dialog, kComPort);
  // Sent and not posted: when the call returns, the dialog has already handled the opening of its
  // list, so the checks need no waiting loop.
  SendMessageA(list, CB_SHOWDROPDOWN, TRUE, 0);
  Check(ComboSelection(list) == 0, what + ": opening the list resets the selection to \"please select...\"");
  CheckEntries(ComboEntries(list), ComListFor(ports), what + ": the list is enumerated afresh");
  SendMessageA(list, CB_SHOWDROPDOWN, FALSE, 0);
  Check(ComboSelection(list) == 0, what + ": a list closed without a pick keeps \"please select...\"");
}

int ScenarioPorts(const std::string& exe, const std::vector<int>& linked) {
  // Taken before the program starts, so that no handle of the program can influence which ports
  // the driver finds open.
  const std::vector<int> openable = OpenablePorts();
  std::string found;
  for (const int port : openable) found += " COM" + std::to_string(port);
  std::printf("     ports that open here:%s\n", found.c_str());
  for (const int port : linked) {
    // A linked port that does not open points to the test setup and not to the program. It is
    // reported, and the scenario goes on.
    Check(std::find(openable.begin(), openable.end(), port) != openable.end(),
          "the linked port COM" + std::to_string(port) + " opens");
  }
  // Takes the first number from 20 upwards that does not open here: if only COM20 is in use, the
  // extra port is COM21. Defining a name that already exists would hide the real device behind the
  // null device.
  int extra = 20;
  while (std::find(openable.begin(), openable.end(), extra) != openable.end()) ++extra;

  Program program;
  HWND dialog = StartDialog(program, exe, "");
  if (dialog == nullptr) return 1;
  HWND list = GetDlgItem(dialog, kComPort);
  CheckEntries(ComboEntries(list), ComListFor(openable), "the COM list holds \"please select...\" and the open ports");
  Check(ComboSelection(list) == 0, "\"please select...\" is selected at the start");

  // A port that appears is listed when the list drops down next.
  ExtraPort added(extra);
  if (Check(added.Defined(), "COM" + std::to_string(extra) + " appears")) {
    std::vector<int> more = openable;
    more.push_back(extra);
    // A real port is selected first, since a reset to "please select..." could not be seen if that
    // entry were still selected.
    SelectPort(dialog, linked.front());
    CheckDropDown(dialog, more, "with COM" + std::to_string(extra));
    // And one that goes away is no longer listed.
    SelectPort(dialog, extra);
    // Removed while it is the selected entry, which is the harder case: the program has to drop
    // the selection along with the port.
    added.Remove();
    CheckDropDown(dialog, openable, "without COM" + std::to_string(extra));
  }
  CheckEnd(program, dialog, WM_COMMAND, IDOK, IDOK, "Quit");
  return Failures() > 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// refused: "Program device" without a file, then without a port.

void CheckRefusal(const Program& program, HWND dialog, const std::string& caption, const std::string& text,
                  const std::string& what) {
  // Pressing the button disables the run controls even when the start is refused, and they stay
  // disabled until the box is closed. The checks follow that order: box, controls, log, OK,
  // controls again.
  Click(dialog, kProgram);
  HWND box = WaitForBox(program, caption, kWindowTimeoutMs);
  if (!Check(box != nullptr, what + ": the \"" + caption + "\" box appears")) return;
  CheckBox(ReadMessageBox(box), dialog, text, true, what);
  CheckRunControls(dialog, false, "while the box is open");
  CheckEqual(Text(GetDlgItem(dialog, kLog)), "", what + ": the log is empty");
  PressOk(box);
  // Waits for all controls at once; the call after it then names the single control that is still
  // disabled if the wait ran out.
  Check(WaitFor([&] { return RunControlsAre(dialog, true); }, kWindowTimeoutMs),
        what + ": the controls are enabled after the box");
  CheckRunControls(dialog, true, "after the box");
  Check(Progress(dialog) == 0, what + ": the progress bar is at 0");
}

int ScenarioRefused(const std::string& exe, const std::string& file) {
  Program program;
  HWND dialog = StartDialog(program, exe, "");
  if (dialog == nullptr) return 1;
  // Neither a file nor a port is chosen yet, so this also fixes the order of the tests: the
  // missing file is reported first. The caption is "Error" here and "ERROR" for the port; both are
  // the program's exact texts and must not be made alike.
  CheckRefusal(program, dialog, "Error", "Please first select a file!", "no file");

  if (ChooseFile(program, dialog, file)) {
    Check(WaitFor([&] { return Text(GetDlgItem(dialog, kFileLabel)) == FileLabel(file); }, kWindowTimeoutMs),
          "the label reads \"" + Visible(FileLabel(file)) + "\"");
  }
  CheckRefusal(program, dialog, "ERROR", "Please select a COM-port!", "no port");
  // A refused start must not lose the choice made before it.
  CheckEqual(Text(GetDlgItem(dialog, kFileLabel)), FileLabel(file), "the chosen file stays chosen");
  CheckEnd(program, dialog, WM_COMMAND, IDOK, IDOK, "Quit");
  return Failures() > 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// pass and idfail: a run against the simulated device.

std::string OpeningLog(int port, bool bootMode) {
  // The part of the log that a successful pass and one with a failed ID check have in common. In
  // boot mode the device search is left out, so the log begins at "Initialize boot connection...".
  std::string log;
  if (!bootMode) {
    log += "-------\r\nTry to open device...\r\n";
    log += Format("Device found on COM%d:\r\n", port);
    log += "Try to open boot connection...\r\n";
  }
  log += "Initialize boot connection...\r\n";
  log += Format("Boot connection successfully established on COM%d:\r\nBoot monitor ", port) + kVersionText + "\r\n";
  log += "Check processor ID...\r\n";
  return log;
}

std::string PassLog(int port, bool bootMode) {
  // The complete log of a pass, compared as a whole: a line that is missing, doubled or added by a
  // stray message makes the check fail.
  return OpeningLog(port, bootMode) +
         "ID check ok.\r\n"
         "Loading file...\r\n"
         "File successfully loaded.\r\nProgram length: " +
         std::to_string(kProgramLength) +
         " Bytes\r\n"
         "Erase flash memory...\r\n"
         "Write to flash memory...\r\n"
         "Verify flash memory...\r\n"
         "Flash memory successfully written.\r\n"
         "Close boot connection and reset device...\r\n"
         "Connection closed.\r\n";
}

// Starts the program, chooses the file and the port and presses "Program
// device"; returns the dialog once the run has disabled its controls.
HWND StartRun(Program& program, const std::string& exe, int port, const std::string& file, bool bootMode) {
  // Boot mode is set through the command line here; the switch itself is tested in the title
  // scenario.
  HWND dialog = StartDialog(program, exe, bootMode ? "boot" : "");
  if (dialog == nullptr) return nullptr;
  CheckEqual(Text(dialog), bootMode ? kBootModeTitle : kTitle, "the title");
  if (!ChooseFile(program, dialog, file)) return nullptr;
  // The label shows that the program has taken over the file. Pressing "Program device" before
  // that would lead to the refusal for a missing file.
  Check(WaitFor([&] { return Text(GetDlgItem(dialog, kFileLabel)) == FileLabel(file); }, kWindowTimeoutMs),
        "the label reads \"" + Visible(FileLabel(file)) + "\"");
  if (!SelectPort(dialog, port)) return nullptr;
  Click(dialog, kProgram);
  // "Program device" is the first control a run disables, so it is the earliest sign of a start. A
  // refused start disables it as well; that would come to light in WaitForClosingBox, as a box
  // with another caption.
  if (!Check(WaitFor([&] { return !Enabled(dialog, kProgram); }, kWindowTimeoutMs),
             "\"Program device\" starts a run")) {
    return nullptr;
  }
  // Gives the remaining controls time to follow. The result is not needed, because the next line
  // reports each control by itself.
  WaitFor([&] { return RunControlsAre(dialog, false); }, kWindowTimeoutMs);
  CheckRunControls(dialog, false, "during the run");
  return dialog;
}

// Requests to end the dialog while the run is active: the close box, the
// system menu's Close (Alt+F4), Escape and Enter (the Quit button's command).
void RequestEnds(HWND dialog) {
  // All four are posted, so they reach the dialog while the run is at work and the driver does not
  // wait for them. Whether the dialog withstood them shows in `stayed` in WaitForClosingBox.
  PostMessageA(dialog, WM_CLOSE, 0, 0);
  PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// Waits for the run's closing box, watching the dialog on the way; returns
// the box when it has the caption `caption` (a box with another caption is
// reported and fails the check).
HWND WaitForClosingBox(const Program& program, HWND dialog, const std::string& caption) {
  HWND box = nullptr;
  bool stayed = true;
  bool disabled = true;
  int highest = 0;
  // The function is called again and again until it returns true or the time is up. `stayed` and
  // `disabled` can only change from true to false, so a single bad moment is remembered to the
  // end.
  WaitFor(
      [&] {
        stayed = stayed && IsWindow(dialog) && program.Running();
        // Without the dialog or the program no box can come any more, so the wait ends at once
        // instead of running through its five minutes.
        if (!stayed) return true;
        for (HWND window : ProcessDialogs(program.Id())) {
          // Takes any dialog that the main dialog owns, whatever its caption. A run that ends in
          // an unexpected box is thereby noticed immediately and can be reported with its text.
          if (window != dialog && GetWindow(window, GW_OWNER) == dialog) box = window;
        }
        if (box != nullptr) return true;
        disabled = disabled && RunControlsAre(dialog, false);
        // Only printed, not checked: the bar is read at intervals, so its highest values may pass
        // unseen between two readings.
        highest = std::max(highest, Progress(dialog));
        return false;
      },
      kRunTimeoutMs);
  Check(stayed, "the dialog refuses to end during the run");
  Check(disabled, "the controls stay disabled throughout the run");
  std::printf("     highest progress seen during the run: %d\n", highest);
  if (box == nullptr) return nullptr;
  const MessageBoxView view = ReadMessageBox(box);
  if (view.caption == caption) return box;
  // The unexpected box is described here and null returned, so the caller's check fails with the
  // reason already in the output.
  std::printf("     the run ended with the box \"%s\": \"%s\"\n", view.caption.c_str(), Visible(view.text).c_str());
  return nullptr;
}

void CloseBoxAndCheckIdle(HWND dialog, HWND box) {
  PressOk(box);
  Check(WaitFor([&] { return !IsWindow(box); }, kWindowTimeoutMs), "OK closes the box");
  // The controls come back only after the box is closed, and not necessarily in the same instant,
  // hence a second wait.
  Check(WaitFor([&] { return RunControlsAre(dialog, true); }, kWindowTimeoutMs),
        "the controls are enabled after the run");
  CheckRunControls(dialog, true, "after the run");
  // Read without waiting, so the bar must be at 0 by the time the last control is enabled.
  Check(Progress(dialog) == 0, "the progress bar is back at 0");
}

// The idle dialog after a run gets messages from this process that only a
// run may send: WM_APP+1..+4 with junk, then a completion notice. With the
// bar set to 40 and the processor list disabled from here, nothing changes
// and the program keeps running.
void CheckForgedMessagesWhileIdle(const Program& program, HWND dialog) {
  const std::string log = Text(GetDlgItem(dialog, kLog));
  HWND processor = GetDlgItem(dialog, kProcessor);
  // 40 and the disabled processor list serve as markers. The end of a real run sets the bar to 0
  // and enables the controls, so a completion notice accepted by mistake would wipe out both.
  SendMessageTimeoutA(GetDlgItem(dialog, kProgress), PBM_SETPOS, 40, 0, SMTO_NORMAL, 10000, nullptr);
  EnableWindow(processor, FALSE);
  bool answered = true;
  for (UINT message = kFirstAppMessage; message <= kLastAppMessage; ++message) {
    // The message is sent before `answered` is looked at; the other way round, && would skip the
    // remaining messages after the first one without an answer.
    answered = SendToDialog(dialog, message, 77, kJunk) && answered;
  }
  // A program that used 0x1234 as a pointer would crash, so that it still runs is as much a part
  // of this check as the answers.
  Check(answered && program.Running(), "WM_APP+1..+4 with lParam 0x1234 from another process are answered");
  CheckEqual(Text(GetDlgItem(dialog, kLog)), log, "the log stays as it was");
  Check(SendToDialog(dialog, kRunFinishedMessage, 0, 0) && program.Running(),
        "a completion notice from another process while idle is answered");
  // Time for an effect that comes after the answer, for instance through a message the dialog
  // posts to itself.
  Pause(200);
  Check(!Enabled(dialog, kProcessor), "it does not enable the controls");
  Check(Progress(dialog) == 40, "it leaves the progress bar at 40");
  CheckEqual(Text(GetDlgItem(dialog, kLog)), log, "it leaves the log");
  // Puts the markers back, so that the check of all run controls below and the steps after it find
  // the dialog in its normal idle state.
  EnableWindow(processor, TRUE);
  SendMessageTimeoutA(GetDlgItem(dialog, kProgress), PBM_SETPOS, 0, 0, SMTO_NORMAL, 10000, nullptr);
  CheckRunControls(dialog, true, "after the messages");
}

int ScenarioPass(const std::string& exe, int port, const std::string& file, const std::string& picture,
                 bool bootMode) {
  Program program;
  HWND dialog = StartRun(program, exe, port, file, bootMode);
  if (dialog == nullptr) return 1;
  // Sent as soon as the run has disabled its controls, so that the requests fall into the run and
  // not before or after it.
  RequestEnds(dialog);
  // A completion notice that the run did not send neither ends the run's
  // state nor blocks the dialog (the checks below would see either); the
  // junk requests would show in the log or end the program.
  PostMessageA(dialog, kRunFinishedMessage, 0, 0);
  PostJunkRequests(dialog);
  HWND box = WaitForClosingBox(program, dialog, "Success");
  if (!Check(box != nullptr, "the run ends with the \"Success\" box")) {
    // The log up to this point shows which step the run reached.
    std::printf("     log so far: \"%s\"\n", Visible(Text(GetDlgItem(dialog, kLog))).c_str());
    return 1;
  }
  CheckBox(ReadMessageBox(box), dialog, "Flash memory successfully written.", false, "success");
  CheckRunControls(dialog, false, "while the closing box is open");
  // An exact comparison, which also proves that the junk messages posted during the run left no
  // line behind.
  CheckEqual(Text(GetDlgItem(dialog, kLog)), PassLog(port, bootMode), "the log of the pass");
  CloseBoxAndCheckIdle(dialog, box);
  CheckEqual(Text(dialog), bootMode ? kBootModeTitle : kTitle, "the title after the run");
  CheckEqual(Text(GetDlgItem(dialog, kFileLabel)), FileLabel(file), "the file stays chosen");

  if (!picture.empty()) {
    // Brought to the front, so that no other window lies over the dialog when the picture is
    // taken.
    SetForegroundWindow(dialog);
    Pause(500);  // let the last repaint reach the screen
    Check(SaveWindowPng(dialog, picture), "a picture of the dialog is saved as " + picture);
  }
  // The same message that the dialog had to ignore during the run must end it now, which shows
  // that the block was lifted.
  CheckEnd(program, dialog, WM_CLOSE, 0, IDCANCEL, "closing the window after the run");
  return Failures() > 0 ? 1 : 0;
}

int ScenarioIdFailure(const std::string& exe, int port, const std::string& file) {
  Program program;
  // Always without boot mode, so the expected log includes the device search. The scenario needs a
  // device whose ID check fails; the driver does not arrange that itself.
  HWND dialog = StartRun(program, exe, port, file, false);
  if (dialog == nullptr) return 1;
  RequestEnds(dialog);
  HWND box = WaitForClosingBox(program, dialog, "ERROR");
  if (!Check(box != nullptr, "the run ends with the \"ERROR\" box")) {
    std::printf("     log so far: \"%s\"\n", Visible(Text(GetDlgItem(dialog, kLog))).c_str());
    return 1;
  }
  // The spelling "occured" and the space after the line break are part of the program's exact
  // text; correcting them here would make the check fail.
  CheckBox(ReadMessageBox(box), dialog, "An error occured!\n See the log for more information.", true, "ID failure");
  CheckRunControls(dialog, false, "while the closing box is open");
  // OpeningLog already ends with "Check processor ID...", so the error must be the very next line
  // and also the last one.
  CheckEqual(Text(GetDlgItem(dialog, kLog)), OpeningLog(port, false) + "[ERROR] ID check failed!\r\n",
             "the log of the failed pass");
  CloseBoxAndCheckIdle(dialog, box);
  // Comes after the box is closed, because only then is the dialog idle, with its controls enabled
  // and the bar at 0.
  CheckForgedMessagesWhileIdle(program, dialog);
  CheckEnd(program, dialog, WM_COMMAND, IDOK, IDOK, "Quit after the failed run");
  return Failures() > 0 ? 1 : 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: ui_driver resources PROGRAM\n"
               "       ui_driver title PROGRAM [ABOUT_PNG]\n"
               "       ui_driver ports PROGRAM LINKED\n"
               "       ui_driver refused PROGRAM FILE\n"
               "       ui_driver pass PROGRAM PORT FILE PNG [boot]\n"
               "       ui_driver idfail PROGRAM PORT FILE\n");
  // Differs from the 1 of a failed check, so a script can tell a wrong call from a failing
  // program.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Scenario and program are needed in every form of the call, so argv[1] and argv[2] exist from
  // here on.
  if (argc < 3) return Usage();
  const std::string scenario = argv[1];
  const std::string exe = argv[2];
  int status = 2;
  if (scenario == "resources" && argc == 3) {
    status = ScenarioResources(exe);
  } else if (scenario == "title" && argc <= 4) {
    // The picture is optional; without it the About box is checked all the same and only the
    // saving is left out.
    status = ScenarioTitle(exe, argc == 4 ? argv[3] : "");
  } else if (scenario == "ports" && argc == 4) {
    status = ScenarioPorts(exe, ParsePorts(argv[3]));
  } else if (scenario == "refused" && argc == 4) {
    status = ScenarioRefused(exe, argv[3]);
  } else if (scenario == "pass" && (argc == 6 || argc == 7)) {
    // Only the exact word "boot" selects boot mode; any other seventh argument gives a normal pass
    // without a complaint.
    status = ScenarioPass(exe, std::atoi(argv[3]), argv[4], argv[5], argc == 7 && std::string(argv[6]) == "boot");
  } else if (scenario == "idfail" && argc == 5) {
    status = ScenarioIdFailure(exe, std::atoi(argv[3]), argv[4]);
  } else {
    // Reached for an unknown scenario and also for a known one with the wrong number of arguments,
    // as each branch tests both.
    return Usage();
  }
  std::printf("%s: %d failed\n", scenario.c_str(), Failures());
  return status;
}
