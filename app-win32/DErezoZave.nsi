; The player's installer for Windows 10 and 11 (x64): the program, a Start-menu entry and an entry
; in the installed programs, all of which its uninstaller removes, with what the player kept in the
; listener's local application data. /S installs and uninstalls silently. makensis is given PLAYER (the program), ICON, VERSION and OUTFILE.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\DErezoZave"

Name "DErezoZave"
Caption "Dizod Evod Erizud - 24 Jam Nonstop"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$PROGRAMFILES64\DErezoZave"
RequestExecutionLevel admin
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "DErezoZave"
VIAddVersionKey "CompanyName" "Dizod Evod Erizud"
VIAddVersionKey "FileDescription" "DErezoZave installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section
  SetRegView 64
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "/oname=DErezoZave.exe" "${PLAYER}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\DErezoZave.lnk" "$INSTDIR\DErezoZave.exe" "" \
    "$INSTDIR\DErezoZave.exe" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "DErezoZave"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\DErezoZave.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Dizod Evod Erizud"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  Delete "$SMPROGRAMS\DErezoZave.lnk"
  Delete "$INSTDIR\DErezoZave.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; What the player remembers for the listener: the stream addresses it last played from.
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\DErezoZave"
SectionEnd
