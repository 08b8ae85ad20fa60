; The player's installer for Windows 10 1607 and later (x64): the program, a Start-menu entry and an
; entry in the installed programs, all of which its uninstaller removes, with what the player kept
; in the listener's local application data. A running copy of the player is asked to close first,
; and the installer or uninstaller stops with an error should it not. An upgrade stays in the folder
; of the copy it replaces. /S installs and uninstalls silently. makensis is given PLAYER (the
; program), ICON, VERSION, OUTFILE and the product's identity: PRODUCT_NAME, CAPTION, PROGRAM,
; PUBLISHER, WEB_PAGE and APP_ID; with SIGN, a command that signs the file it is given in place,
; the uninstaller and the installer are signed as they are made.
Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include WinVer.nsh
!include WinMessages.nsh
!include Win\WinNT.nsh
!include Win\COM.nsh
!include Win\Propkey.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PROGRAM}"
; The player's main window, by its class and caption (other programs' windows may have the class),
; and how long a running copy is given to end once asked to close: it ends within a second.
!define WINDOW_CLASS "TForm1"
!define CLOSE_MILLISECONDS 10000
; The oldest Windows whose system DLLs have everything the program imports: 10 version 1607.
!define OLDEST_BUILD 14393

!ifdef SIGN
!finalize `${SIGN} "%1"` = 0
!uninstfinalize `${SIGN} "%1"` = 0
!endif

Name "${PRODUCT_NAME}"
Caption "${CAPTION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\${PROGRAM}"
; The installer is a 64-bit program: this reads the registry's 64-bit view, where the entry is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
; A file that cannot be written fails the installation rather than being skipped.
AllowSkipFiles off
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT_NAME} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Ends the installer or uninstaller with status 2 and `message` (shown unless silent).
!macro Fail message
  DetailPrint "${message}"
  MessageBox MB_ICONSTOP|MB_OK "${message}" /SD IDOK
  SetErrorLevel 2
  Quit
!macroend

; Asks every running copy of the player on this desktop to close and waits for each to end, all
; within CLOSE_MILLISECONDS; the listener may retry once they have closed it themselves.
!macro ClosePlayerFunction un
Function ${un}ClosePlayer
  System::Call "kernel32::GetTickCount64() l .r5"
  System::Int64Op $5 + ${CLOSE_MILLISECONDS}
  Pop $5
  ${Do}
    FindWindow $0 "${WINDOW_CLASS}" "${CAPTION}"
    ${If} $0 = 0
      Return
    ${EndIf}
    System::Call "user32::GetWindowThreadProcessId(p r0, *i .r1)"
    System::Call "kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r1) p .r2"
    System::Call "user32::PostMessageW(p r0, i ${WM_CLOSE}, p 0, p 0)"
    System::Call "kernel32::GetTickCount64() l .r6"
    System::Int64Op $5 - $6
    Pop $3
    ${If} $3 L> 0
    ${AndIf} $2 P<> 0
      System::Call "kernel32::WaitForSingleObject(p r2, i r3) i .r4"
    ${ElseIf} $3 L> 0
      ; A window whose process could not be opened: its end is seen as the window going.
      Sleep 100
      StrCpy $4 0
    ${Else}
      StrCpy $4 1
    ${EndIf}
    ${If} $2 P<> 0
      System::Call "kernel32::CloseHandle(p r2)"
    ${EndIf}
    ${If} $4 <> 0
      MessageBox MB_ICONEXCLAMATION|MB_RETRYCANCEL \
        "${PRODUCT_NAME} is running and did not close when asked. Close it, then choose Retry." \
        /SD IDCANCEL IDRETRY retry
      !insertmacro Fail "${PRODUCT_NAME} is still running: nothing was changed."
      retry:
      System::Call "kernel32::GetTickCount64() l .r5"
      System::Int64Op $5 + ${CLOSE_MILLISECONDS}
      Pop $5
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend
!insertmacro ClosePlayerFunction ""
!insertmacro ClosePlayerFunction "un."

; The shortcut $0 carries the program's AppUserModelID, under which Windows shows its sound and
; media session; the program declares the same one for itself.
Function SetShortcutAppId
  StrCpy $8 1
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r1 ""
  ${If} $1 P<> 0
    ${IUnknown::QueryInterface} $1 '("${IID_IPersistFile}", .r2)'
    ${IUnknown::QueryInterface} $1 '("${IID_IPropertyStore}", .r3)'
    ${If} $2 P<> 0
    ${AndIf} $3 P<> 0
      ${IPersistFile::Load} $2 '("$0", ${STGM_READWRITE}) .r4'
      ${If} $4 = 0
        ; A string from the system's allocator, which PropVariantClear frees.
        System::Call "shlwapi::SHStrDupW(w '${APP_ID}', *p .r6)"
        System::Call "*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID}) p .r5"
        System::Call "*${SYSSTRUCT_PROPVARIANT}(${VT_LPWSTR},, p r6) p .r7"
        ${IPropertyStore::SetValue} $3 "(r5, r7) .r4"
        ${If} $4 = 0
          ${IPropertyStore::Commit} $3 "() .r4"
        ${EndIf}
        ${If} $4 = 0
          ${IPersistFile::Save} $2 '("$0", 1) .r4'
        ${EndIf}
        ${If} $4 = 0
          StrCpy $8 0
        ${EndIf}
        System::Call "ole32::PropVariantClear(p r7)"
        System::Free $7
        System::Free $5
      ${EndIf}
    ${EndIf}
    !insertmacro ComHlpr_SafeRelease $3
    !insertmacro ComHlpr_SafeRelease $2
    ${IUnknown::Release} $1 ""
  ${EndIf}
  ${If} $8 <> 0
    !insertmacro Fail "Could not write the Start-menu entry $0."
  ${EndIf}
FunctionEnd

Function .onInit
  ${IfNot} ${AtLeastBuild} ${OLDEST_BUILD}
    !insertmacro Fail "${PRODUCT_NAME} needs Windows 10 version 1607 or later."
  ${EndIf}
FunctionEnd

Section
  SetRegView 64
  SetShellVarContext all
  Call ClosePlayer
  ; A copy installed in another folder is moved here: its files go and its entry becomes this one.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
    Delete "$0\${PROGRAM}.exe"
    Delete "$0\Uninstall.exe"
    RMDir "$0"
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "/oname=${PROGRAM}.exe" "${PLAYER}"
  ClearErrors
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${PROGRAM}.exe" "" \
    "$INSTDIR\${PROGRAM}.exe" 0
  ${If} ${Errors}
    !insertmacro Fail "Could not write the uninstaller or the Start-menu entry."
  ${EndIf}
  StrCpy $0 "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Call SetShortcutAppId
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  ClearErrors
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${WEB_PAGE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} ${Errors}
    !insertmacro Fail "Could not write the entry in the installed programs."
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  Call un.ClosePlayer
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Delete "$INSTDIR\${PROGRAM}.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; What the player remembers for the listener: the stream addresses it last played from.
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\${PROGRAM}"
SectionEnd
