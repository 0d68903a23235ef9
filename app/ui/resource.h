// Resource and control ids of KIVO_Vintrax, shared by the resource script and
// the program.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_KIVO_VINTRAX_DIALOG 102
#define IDR_MAINFRAME 128

#define IDC_PROCESSOR 1000
#define IDC_SELECT_FILE 1003
#define IDC_LOG 1004
#define IDC_COM_PORT 1008
#define IDC_BAUDRATE 1009
#define IDC_PROGRAM 1011
#define IDC_PROGRESS 1012
#define IDC_FILE_LABEL 1013
#define IDC_BOOT_MODE 1015

// Command id of the About item in the system menu. System commands keep
// their low four bits for the system, so the id has them clear.
#define IDM_ABOUTBOX 0x0010

// Resource type of a dialog's initial list entries (a custom resource named
// like the dialog): records of a 16-bit control id and a NUL-terminated entry
// text, in list order, closed by a control id of 0. The dialog framework adds
// them to their lists when it initialises the dialog.
#define RT_LIST_ENTRIES "LISTENTRIES"

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
