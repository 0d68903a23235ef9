; The Windows installer of KIVO_Vintrax (scripts/package makes it with makensis):
; KIVO_Vintrax.exe, vintrax.exe, Quillon.dll and README.md into
; Program Files\KIVO_Vintrax, a Start-menu entry for the dialog, and an
; uninstaller registered under HKLM\...\Uninstall\KIVO_Vintrax. It asks for
; the folder only; /S installs silently, and Uninstall.exe /S removes silently.
;
;   makensis -DVERSION=1.6.2.0 -DARCH=x86|amd64 -DSTAGE=<folder with the four files>
;            -DOUTFILE=<setup.exe> KIVO_Vintrax.nsi
;
; ARCH=x86 is the shipped installer of the 32-bit programs (Program Files (x86)
; on 64-bit Windows, the registry's 32-bit view, as 32-bit programs are
; registered); ARCH=amd64 installs the x86_64 programs into the 64-bit
; Program Files and the 64-bit view.

!ifndef VERSION | ARCH | STAGE | OUTFILE
  !error "VERSION, ARCH, STAGE and OUTFILE must be defined (-DNAME=VALUE)"
!endif

Unicode true
!if "${ARCH}" == "amd64"
  Target amd64-unicode
  !define PROGRAM_FILES "$PROGRAMFILES64"
!else if "${ARCH}" == "x86"
  Target x86-unicode
  !define PROGRAM_FILES "$PROGRAMFILES"
!else
  !error "ARCH must be x86 or amd64, not ${ARCH}"
!endif

!define PRODUCT "KIVO_Vintrax"
!define PUBLISHER "KIVO"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SHORTCUT "$SMPROGRAMS\KIVO Vintrax.lnk"

Name "KIVO Vintrax ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "${PROGRAM_FILES}\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ManifestDPIAware true
BrandingText "KIVO Vintrax ${VERSION}"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "KIVO Vintrax"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "KIVO Vintrax setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) the KIVO Vintrax authors"

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include x64.nsh

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Per machine: Program Files, the Start menu of all users, HKLM.
!macro PerMachine
  SetShellVarContext all
  !if "${ARCH}" == "amd64"
    SetRegView 64
  !endif
!macroend

Function .onInit
  !if "${ARCH}" == "amd64"
    ${IfNot} ${RunningX64}
      MessageBox MB_OK|MB_ICONSTOP "This is the 64-bit KIVO Vintrax; this Windows runs 32-bit programs only." /SD IDOK
      Abort
    ${EndIf}
  !endif
  !insertmacro PerMachine
FunctionEnd

Function un.onInit
  !insertmacro PerMachine
FunctionEnd

Section "KIVO Vintrax"
  SetOutPath "$INSTDIR"
  File "${STAGE}/KIVO_Vintrax.exe"
  File "${STAGE}/vintrax.exe"
  File "${STAGE}/Quillon.dll"
  File "${STAGE}/README.md"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\KIVO_Vintrax.exe" "" "$INSTDIR\KIVO_Vintrax.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "KIVO Vintrax"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\KIVO_Vintrax.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\KIVO_Vintrax.exe"
  Delete "$INSTDIR\vintrax.exe"
  Delete "$INSTDIR\Quillon.dll"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\Uninstall.exe"
  ; Only when nothing else was put there.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
