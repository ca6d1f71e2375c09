; Velarix's installer for Windows: per user, no administrator rights, into
; %LOCALAPPDATA%\Programs\Velarix, with its entry in "Aplicaciones instaladas".
; makensis -INPUTCHARSET UTF8 -DVERSION=1.0.0 -DSTAGE=<unpacked program folder> -DOUTFILE=<setup.exe>
;          [-DICON=<installer icon .ico>] [-DSIGN=<command that signs the file it is given>] velarix.nsi
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh

!define PRODUCT "Velarix"
!define PUBLISHER "Tavrenco"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velarix"
!define MAIN_TITLE "Velarix by Tavrenco"
!define OPEN_TEXT "Velarix está abierto. Ciérralo y vuelve a ejecutar el instalador."
!define OPEN_TEXT_UNINSTALL "Velarix está abierto. Ciérralo y vuelve a ejecutar el desinstalador."

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Velarix"
; An upgrade goes where the older version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "Instalador de Velarix"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}.0"
VIAddVersionKey /LANG=0 "LegalCopyright" "© ${PUBLISHER}"

!ifdef SIGN
  !finalize '${SIGN} "%1"' = 0
  !uninstfinalize '${SIGN} "%1"' = 0
!endif

!ifndef ICON
  !define ICON "${STAGE}/resources/icon_32x32.ico"
!endif
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\velarix.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

; Velarix runs when its window is there or when its program file is held open by Windows (it
; cannot be replaced then). $0: 1 when it runs.
!macro IS_RUNNING un
Function ${un}is_running
  StrCpy $0 0
  FindWindow $1 "" "${MAIN_TITLE}"
  IntCmp $1 0 +2
    StrCpy $0 1
  IfFileExists "$INSTDIR\velarix.exe" 0 done
    ClearErrors
    FileOpen $1 "$INSTDIR\velarix.exe" a
    IfErrors 0 +3
      StrCpy $0 1
      Goto done
    FileClose $1
  done:
FunctionEnd
!macroend
!insertmacro IS_RUNNING ""
!insertmacro IS_RUNNING "un."

; Only what the installer puts there: the folder may be one the user chose, with other files.
!macro REMOVE_PROGRAM
  Delete "$INSTDIR\velarix.exe"
  Delete "$INSTDIR\*.dll"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\imageformats"
  RMDir /r "$INSTDIR\tls"
  RMDir /r "$INSTDIR\resources"
  RMDir /r "$INSTDIR\translations"
!macroend

Function .onInit
  Call is_running
  IntCmp $0 0 ok
    MessageBox MB_OK|MB_ICONEXCLAMATION "${OPEN_TEXT}" /SD IDOK
    SetErrorLevel 2
    Quit
  ok:
FunctionEnd

Section "Velarix" main
  SectionIn RO
  ; The folder may have changed on the directory page: asked again just before anything is replaced.
  Call is_running
  IntCmp $0 0 +4
    MessageBox MB_OK|MB_ICONEXCLAMATION "${OPEN_TEXT}" /SD IDOK
    SetErrorLevel 2
    Quit
  SetShellVarContext current
  ; An older version is replaced in place: its files go first, so none outlives the upgrade.
  !insertmacro REMOVE_PROGRAM
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Velarix.lnk" "$INSTDIR\velarix.exe" "" "$INSTDIR\velarix.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velarix.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section /o "Acceso directo en el escritorio" desktop
  SetShellVarContext current
  CreateShortcut "$DESKTOP\Velarix.lnk" "$INSTDIR\velarix.exe" "" "$INSTDIR\velarix.exe" 0
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${main} "El programa y un acceso directo en el menú Inicio."
  !insertmacro MUI_DESCRIPTION_TEXT ${desktop} "Un acceso directo a Velarix en el escritorio."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
  Call un.is_running
  IntCmp $0 0 ok
    MessageBox MB_OK|MB_ICONEXCLAMATION "${OPEN_TEXT_UNINSTALL}" /SD IDOK
    SetErrorLevel 2
    Quit
  ok:
FunctionEnd

; The program, its shortcuts and its entry. Never the documents in Downloads\Velarix; of
; Velarix's own folder in %LOCALAPPDATA%, everything but the support logs in "registros".
Section "Uninstall"
  SetShellVarContext current
  !insertmacro REMOVE_PROGRAM
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Velarix.lnk"
  Delete "$DESKTOP\Velarix.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  FindFirst $0 $1 "$LOCALAPPDATA\Velarix\*"
  loop:
    StrCmp $1 "" end
    StrCmp $1 "." next
    StrCmp $1 ".." next
    StrCmp $1 "registros" next
    RMDir /r "$LOCALAPPDATA\Velarix\$1"
    Delete "$LOCALAPPDATA\Velarix\$1"
  next:
    FindNext $0 $1
    Goto loop
  end:
  FindClose $0
  RMDir "$LOCALAPPDATA\Velarix"
SectionEnd
