// The About box (dialog 100): the icon, the program's name and version, and
// the legal notice and contact texts. OK, Escape and the close box end it.
#pragma once

#include "dialog_framework.h"

class CAboutDlg : public vintrax::ui::Dialog {
 public:
  explicit CAboutDlg(HWND parent);
};
