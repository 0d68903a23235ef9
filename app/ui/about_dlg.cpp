/*
 * Ties the dialog to its template; closing is left to the base class.
 */
#include "about_dlg.h"

#include "resource.h"

CAboutDlg::CAboutDlg(HWND parent) : Dialog(IDD_ABOUTBOX, parent) {}
