// What the tests know of KIVO_Vintrax's main dialog from outside: its control
// ids, the controls a run disables (in the order it disables them, and
// enables them again at its end), and the messages through which a run
// reaches the dialog. Written down here rather than taken from the program's
// headers, so that a changed id shows as a failing test.
#pragma once

#include <windows.h>

namespace uitest {

inline constexpr int kQuit = IDOK;
inline constexpr int kProcessor = 1000;
inline constexpr int kSelectFile = 1003;
inline constexpr int kLog = 1004;
inline constexpr int kComPort = 1008;
inline constexpr int kBaudrate = 1009;
inline constexpr int kProgram = 1011;
inline constexpr int kProgress = 1012;
inline constexpr int kFileLabel = 1013;
inline constexpr int kBootMode = 1015;
// The controls a run disables, in that order.
inline constexpr int kRunControls[] = {kProgram, kQuit, kSelectFile, kComPort, kBootMode, kBaudrate, kProcessor};

// The About item the dialog adds to its system menu.
inline constexpr UINT kAboutCommand = 0x10;
// The messages through which a run reaches the dialog, and their neighbours;
// from any other sender they carry junk, such as this value, which is no
// address of anything.
inline constexpr UINT kFirstAppMessage = WM_APP + 1;
inline constexpr UINT kLastAppMessage = WM_APP + 4;
inline constexpr LPARAM kJunk = 0x1234;

}  // namespace uitest
