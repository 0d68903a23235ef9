// The application object of KIVO_Vintrax: its start-up initialises the
// common controls and runs the main dialog modally; when the dialog has
// ended, the program ends.
#pragma once

#include "dialog_framework.h"

class CKIVO_VintraxApp : public vintrax::ui::Application {
 public:
  // Returns the main dialog's result (IDOK after Quit, IDCANCEL after a
  // close), which becomes the process's exit status.
  int Start() override;
};

extern CKIVO_VintraxApp theApp;
