; Fennex's Windows installer: a per-user install (no administrator rights) of fennex.exe and the
; WebView2 loader into %LOCALAPPDATA%\Programs\Fennex, a Start-menu shortcut and an uninstaller
; listed in Apps & features. The user's data (%APPDATA%\Fennex) and the web view's data folder
; are never touched by the uninstaller. Neither runs while Fennex does: its files could not be
; replaced or deleted then, and the install would stop half-way.
;
; makensis /DVERSION=1.0.0 /DINPUT_DIR=<folder with fennex.exe and WebView2Loader.dll>
;          /DOUTPUT_FILE=<path of the setup exe> /DICON_FILE=<fennex.ico> fennex.nsi

Unicode true
; A 32-bit installer does not start where only the 64-bit loader is present (Wine's wine64).
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION is not defined (makensis /DVERSION=x.y.z)"
!endif
!ifndef INPUT_DIR
  !error "INPUT_DIR is not defined (the folder holding fennex.exe and WebView2Loader.dll)"
!endif
!ifndef OUTPUT_FILE
  !error "OUTPUT_FILE is not defined (the setup exe to write)"
!endif
!ifndef ICON_FILE
  !error "ICON_FILE is not defined (fennex.ico)"
!endif

!define APP_NAME "Fennex"
!define PUBLISHER "Fennex developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Fennex"
; Held by every running fennex.exe. Created without a namespace prefix, so it lives in the user's
; session, where OpenMutexW without a prefix looks too.
!define INSTANCE_MUTEX "Fennex_SingleInstance_Mutex"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinVer.nsh"

Name "${APP_NAME}"
OutFile "${OUTPUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\Fennex"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

; The version block Windows shows in the file's properties; it needs four numbers.
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP_NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP_NAME} ${VERSION} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright (C) ${PUBLISHER}"

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\fennex.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Waits until no Fennex runs, asking the user to close it; Cancel, or any silent run that finds it
; running, ends the installer or uninstaller at once with error level 1 (the user cancelled) or 2
; (silent), before anything is changed. Abort in a called function acts in its caller (.onInit:
; the program ends; a section: the install stops). Uses $0 and $1.
!macro WAIT_UNTIL_FENNEX_CLOSED PREFIX
Function ${PREFIX}waitUntilFennexClosed
  ${Do}
    ; SYNCHRONIZE (0x00100000) is all that opening a mutex takes. Access denied (5) means that
    ; one exists which this process may not open: Fennex runs all the same.
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r0 ?e'
    Pop $1
    ${If} $0 P<> 0
      System::Call 'kernel32::CloseHandle(p r0)'
    ${ElseIf} $1 <> 5
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${APP_NAME} is running. Close it, then press Retry." /SD IDCANCEL IDRETRY retry
    ${If} ${Silent}
      SetErrorLevel 2
    ${Else}
      SetErrorLevel 1
    ${EndIf}
    Abort
  retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_UNTIL_FENNEX_CLOSED ""
!insertmacro WAIT_UNTIL_FENNEX_CLOSED "un."

Function .onInit
  SetShellVarContext current
  ${IfNot} ${AtLeastWin10}
    MessageBox MB_OK|MB_ICONSTOP "${APP_NAME} needs Windows 10 or later." /SD IDOK
    Abort
  ${EndIf}
  Call waitUntilFennexClosed
FunctionEnd

Section "Fennex" SecMain
  SectionIn RO
  SetShellVarContext current
  ; Again: the user may have started Fennex while the pages were shown.
  Call waitUntilFennexClosed
  SetOutPath "$INSTDIR"
  File "${INPUT_DIR}/fennex.exe"
  File "${INPUT_DIR}/WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Fennex.lnk" "$INSTDIR\fennex.exe" "" "$INSTDIR\fennex.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\fennex.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; Apps & features reads the size in KiB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  SetShellVarContext current
  Call un.waitUntilFennexClosed
FunctionEnd

; Only what the installer put there: the web view's data folder or anything else the user keeps
; beside the program survives, and so does the folder then (RMDir without /r removes it only when
; empty).
Section "Uninstall"
  SetShellVarContext current
  Call un.waitUntilFennexClosed
  Delete "$SMPROGRAMS\Fennex.lnk"
  Delete "$INSTDIR\fennex.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
