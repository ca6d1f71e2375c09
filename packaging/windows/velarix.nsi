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
!include LogicLib.nsh

!define PRODUCT "Velarix"
!define PUBLISHER "Tavrenco"
; The About window's address.
!define WEB_URL "https://tavrenco.example"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velarix"
!define MAIN_TITLE "Velarix by Tavrenco"
!define OPEN_TEXT "Velarix está abierto. Ciérralo y vuelve a ejecutar el instalador."
!define OPEN_TEXT_UNINSTALL "Velarix está abierto. Ciérralo y vuelve a ejecutar el desinstalador."
!define FOREIGN_TEXT "La carpeta $INSTDIR tiene archivos que no son de Velarix. Elige una carpeta vacía o una carpeta nueva para instalarlo."

; What this version installs, listed from the staged folder as it is compiled (makensis runs in
; this script's folder).
!tempfile FILES_NSH
!tempfile FILES_LIST
!system '"./install-list.sh" "${STAGE}" "${FILES_NSH}" "${FILES_LIST}"' = 0
!include "${FILES_NSH}"
!delfile "${FILES_NSH}"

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
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE directory_leave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

Var earlier    ; the folder the uninstall entry names, empty without one
Var folder     ; the folder the functions below look at
Var kind       ; what that folder is: new, list, legacy or foreign
Var name
Var needle
Var more
Var text
Var found
Var at

; Velarix runs when its window is there or when its program file is held open by Windows (it
; cannot be replaced then). $0: 1 when it runs.
!macro PROGRAM_HELD dir
  ${If} ${FileExists} "${dir}\velarix.exe"
    ClearErrors
    FileOpen $1 "${dir}\velarix.exe" a
    ${If} ${Errors}
      StrCpy $0 1
    ${Else}
      FileClose $1
    ${EndIf}
  ${EndIf}
!macroend
Function is_running
  StrCpy $0 0
  FindWindow $1 "" "${MAIN_TITLE}"
  ${IfThen} $1 <> 0 ${|} StrCpy $0 1 ${|}
  !insertmacro PROGRAM_HELD "$INSTDIR"
  ${If} $earlier != ""
    !insertmacro PROGRAM_HELD "$earlier"
  ${EndIf}
FunctionEnd
Function un.is_running
  StrCpy $0 0
  FindWindow $1 "" "${MAIN_TITLE}"
  ${IfThen} $1 <> 0 ${|} StrCpy $0 1 ${|}
  !insertmacro PROGRAM_HELD "$INSTDIR"
FunctionEnd

; $found: 1 when $text holds $needle.
Function has_text
  StrCpy $found 0
  StrLen $1 $needle
  StrCpy $at 0
  ${Do}
    StrCpy $2 $text $1 $at
    ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
    ${If} $2 == $needle
      StrCpy $found 1
      ${ExitDo}
    ${EndIf}
    IntOp $at $at + 1
  ${Loop}
FunctionEnd

; The next name of the open list $3 into $text, without its line end; $more is 0 at its end (a
; test of the error flag clears it). A name that could reach outside the folder is skipped: the
; list lies in a folder the user may write to.
Function read_name
  ${Do}
    StrCpy $more 0
    ClearErrors
    FileReadUTF16LE $3 $text
    ${IfThen} ${Errors} ${|} Return ${|}
    StrCpy $more 1
    StrCpy $2 $text 1
    ${IfThen} $2 == "${U+FEFF}" ${|} StrCpy $text $text "" 1 ${|}
    ${Do}
      StrCpy $2 $text 1 -1
      ${If} $2 != "$\r"
      ${AndIf} $2 != "$\n"
        ${ExitDo}
      ${EndIf}
      StrCpy $text $text -1
    ${Loop}
    StrCpy $needle ".."
    Call has_text
    StrCpy $4 $found
    StrCpy $needle ":"
    Call has_text
    StrCpy $2 $text 1
    ${If} $text != ""
    ${AndIf} $4 == 0
    ${AndIf} $found == 0
    ${AndIf} $2 != "\"
    ${AndIf} $2 != "/"
      Return
    ${EndIf}
  ${Loop}
FunctionEnd

; $text without its last part: "a\b" of "a\b\c", nothing of "c". (FileFunc's GetParent never ends
; on a name without a backslash.)
Function parent
  StrLen $at $text
  ${Do}
    IntOp $at $at - 1
    ${IfThen} $at < 0 ${|} ${ExitDo} ${|}
    StrCpy $2 $text 1 $at
    ${IfThen} $2 == "\" ${|} ${ExitDo} ${|}
  ${Loop}
  ${If} $at < 0
    StrCpy $text ""
  ${Else}
    StrCpy $text $text $at
  ${EndIf}
FunctionEnd

; $found: 1 when the list in $folder names $name.
Function listed
  StrCpy $5 0
  ClearErrors
  FileOpen $3 "$folder\${VELARIX_LIST_NAME}" r
  ${IfNot} ${Errors}
    ${Do}
      Call read_name
      ${IfThen} $more == 0 ${|} ${ExitDo} ${|}
      ${If} $text == $name
        StrCpy $5 1
        ${ExitDo}
      ${EndIf}
    ${Loop}
    FileClose $3
  ${EndIf}
  StrCpy $found $5
FunctionEnd

; A file of this version's that the folder's list does not name is someone else's: it would be
; overwritten.
!macro NOT_LISTED_OVERWRITTEN n
  ${If} $kind == list
  ${AndIf} ${FileExists} "$folder\${n}"
    StrCpy $name "${n}"
    Call listed
    ${IfThen} $found == 0 ${|} StrCpy $kind foreign ${|}
  ${EndIf}
!macroend

; $found: 1 when $folder and $name are one folder, however each is written (case, short names,
; a last backslash); 0 when either is missing.
!macro SAME_FOLDER un
Function ${un}same_folder
  StrCpy $found 0
  GetFullPathName /SHORT $1 $folder
  GetFullPathName /SHORT $2 $name
  ${If} $1 != ""
  ${AndIf} $1 == $2
    StrCpy $found 1
  ${EndIf}
FunctionEnd
!macroend
!insertmacro SAME_FOLDER ""
!insertmacro SAME_FOLDER "un."

; What $folder is, into $kind: new (missing or empty), list (an install with its list of files),
; legacy (an install from before the list: the entry names it and the program is there) or
; foreign (anything else: files that are not Velarix's).
Function folder_kind
  ${DirState} "$folder" $0
  ${If} $0 <> 1
    StrCpy $kind new
  ${ElseIf} ${FileExists} "$folder\${VELARIX_LIST_NAME}"
    StrCpy $kind list
    !insertmacro VELARIX_FOR_EACH_NAME NOT_LISTED_OVERWRITTEN
  ${Else}
    ReadRegStr $name HKCU "${UNINSTALL_KEY}" "InstallLocation"
    Call same_folder
    ${If} $found == 1
    ${AndIf} ${FileExists} "$folder\velarix.exe"
      StrCpy $kind legacy
    ${Else}
      StrCpy $kind foreign
    ${EndIf}
  ${EndIf}
FunctionEnd

!macro DELETE_IN_FOLDER n
  Delete "$folder\${n}"
!macroend
!macro RMDIR_IN_FOLDER n
  RMDir "$folder\${n}"
!macroend

; Removes the install in $folder of kind list or legacy: only the names its list gives, or for an
; install without one this version's names. What else is there stays, with its folders.
Function remove_install
  ${If} $kind == list
    ClearErrors
    FileOpen $3 "$folder\${VELARIX_LIST_NAME}" r
    ${IfNot} ${Errors}
      ${Do}
        Call read_name
        ${IfThen} $more == 0 ${|} ${ExitDo} ${|}
        ${IfThen} $text != "${VELARIX_LIST_NAME}" ${|} Delete "$folder\$text" ${|}
      ${Loop}
      ; Their folders, deepest first, once every file is gone: only the empty ones go.
      FileSeek $3 0
      ${Do}
        Call read_name
        ${IfThen} $more == 0 ${|} ${ExitDo} ${|}
        ${Do}
          Call parent
          ${IfThen} $text == "" ${|} ${ExitDo} ${|}
          RMDir "$folder\$text"
        ${Loop}
      ${Loop}
      FileClose $3
    ${EndIf}
    Delete "$folder\${VELARIX_LIST_NAME}"
  ${ElseIf} $kind == legacy
    !insertmacro VELARIX_FOR_EACH_NAME DELETE_IN_FOLDER
    !insertmacro VELARIX_FOR_EACH_DIR RMDIR_IN_FOLDER
  ${EndIf}
  RMDir "$folder"
FunctionEnd

!macro REFUSE_RUNNING
  Call is_running
  ${If} $0 <> 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "${OPEN_TEXT}" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

Function .onInit
  ReadRegStr $earlier HKCU "${UNINSTALL_KEY}" "InstallLocation"
  !insertmacro REFUSE_RUNNING
  ; Silent, the folder is final here: a foreign one ends the install before anything changes.
  ${If} ${Silent}
    StrCpy $folder $INSTDIR
    Call folder_kind
    ${If} $kind == foreign
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Function directory_leave
  StrCpy $folder $INSTDIR
  Call folder_kind
  ${If} $kind == foreign
    MessageBox MB_OK|MB_ICONEXCLAMATION "${FOREIGN_TEXT}"
    Abort
  ${EndIf}
FunctionEnd

Section "Velarix" main
  SectionIn RO
  ; The folder may have changed on the directory page: asked again just before anything is replaced.
  !insertmacro REFUSE_RUNNING
  SetShellVarContext current
  StrCpy $folder $INSTDIR
  Call folder_kind
  ${If} $kind == foreign
    MessageBox MB_OK|MB_ICONEXCLAMATION "${FOREIGN_TEXT}" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ; An older version here is replaced in place: its files go first, so none outlives the upgrade.
  Call remove_install
  !insertmacro VELARIX_INSTALL_FILES
  SetOutPath "$INSTDIR"
  File "/oname=${VELARIX_LIST_NAME}" "${FILES_LIST}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; One copy per user: the one the entry names elsewhere goes once this one is in place, so a
  ; failed install leaves the user the working one.
  StrCpy $folder $earlier
  StrCpy $name $INSTDIR
  Call same_folder
  ${If} $earlier != ""
  ${AndIf} $found == 0
    Call folder_kind
    Call remove_install
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\Velarix.lnk" "$INSTDIR\velarix.exe" "" "$INSTDIR\velarix.exe" 0
  ; A desktop shortcut of an earlier install follows the program to its folder.
  ${If} ${FileExists} "$DESKTOP\Velarix.lnk"
    CreateShortcut "$DESKTOP\Velarix.lnk" "$INSTDIR\velarix.exe" "" "$INSTDIR\velarix.exe" 0
  ${EndIf}

  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velarix.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${WEB_URL}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "${WEB_URL}"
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
  ${If} $0 <> 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "${OPEN_TEXT_UNINSTALL}" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

; The files this installer wrote, and when the entry names this copy, its shortcuts, its entry
; and Velarix's own folder in %LOCALAPPDATA% but for the support logs in "registros". Never the
; documents in Downloads\Velarix, nor anything else in the program's folder.
Section "Uninstall"
  SetShellVarContext current
  StrCpy $folder $INSTDIR
  ReadRegStr $name HKCU "${UNINSTALL_KEY}" "InstallLocation"
  Call un.same_folder
  ${IfThen} $name == "" ${|} StrCpy $found 1 ${|}
  !insertmacro VELARIX_FOR_EACH_NAME DELETE_IN_FOLDER
  !insertmacro VELARIX_FOR_EACH_DIR RMDIR_IN_FOLDER
  RMDir "$INSTDIR"

  ${If} $found == 1
    Delete "$SMPROGRAMS\Velarix.lnk"
    Delete "$DESKTOP\Velarix.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"

    FindFirst $0 $1 "$LOCALAPPDATA\Velarix\*"
    ${Do}
      ${IfThen} $1 == "" ${|} ${ExitDo} ${|}
      ${If} $1 != "."
      ${AndIf} $1 != ".."
      ${AndIf} $1 != "registros"
        RMDir /r "$LOCALAPPDATA\Velarix\$1"
        Delete "$LOCALAPPDATA\Velarix\$1"
      ${EndIf}
      FindNext $0 $1
    ${Loop}
    FindClose $0
    RMDir "$LOCALAPPDATA\Velarix"
  ${EndIf}
SectionEnd
!delfile "${FILES_LIST}"
