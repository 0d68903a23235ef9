/*
 * Runs the whole program inside Start, from registering the common controls to returning the main
 * dialog's result.
 */
#include "kivo_vintrax_app.h"

#include <windows.h>
#include <commctrl.h>

#include "kivo_vintrax_dlg.h"

CKIVO_VintraxApp theApp;

int CKIVO_VintraxApp::Start() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);

  CKIVO_VintraxDlg dialog;
  SetMainWindow(&dialog);
  const INT_PTR result = dialog.DoModal();
  // The dialog is a local object, so the pointer is cleared before it goes.
  SetMainWindow(nullptr);
  return static_cast<int>(result);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return vintrax::ui::RunApplication(instance); }
