; Kestrune's Windows installer, made on Linux with Debian's NSIS by packaging/windows/package.sh,
; which passes VERSION, STAGE (the release tree the build's install rules made), FILES (the
; uninstaller's list of every file and folder installed) and OUTFILE.
;
; It installs, for every user of the machine:
;   the VST3 bundle   C:\Program Files\Common Files\VST3\Kestrune.vst3
;   factory presets   C:\ProgramData\VST3 Presets\Tarnwell\Kestrune
;   the programs      C:\Program Files\Kestrune (Kestrune.exe, kestrune-render.exe), with a
;                     Start-menu entry
; and an uninstaller in Windows' list of programs that removes exactly those files. The
; Standalone's settings (%APPDATA%\Kestrune) stay unless the user ticks their removal, or
; passes /PURGE to a silent uninstall. /S installs and uninstalls without a window.

; A 64-bit installer for a 64-bit product (it also runs where Windows has no 32-bit layer).
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "LogicLib.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrune"

Name "Kestrune ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Kestrune"
BrandingText "Kestrune ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Kestrune"
VIAddVersionKey "CompanyName" "Tarnwell"
VIAddVersionKey "FileDescription" "Kestrune ${VERSION} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "AGPL-3.0-or-later"

!insertmacro MUI_PAGE_LICENSE "${STAGE}\Kestrune\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Kestrune needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Kestrune"
  SetOutPath "$COMMONFILES64\VST3\Kestrune.vst3"
  File /r "${STAGE}\VST3\Kestrune.vst3\*"
  SetOutPath "$APPDATA\VST3 Presets\Tarnwell\Kestrune"
  File "${STAGE}\VST3 Presets\Tarnwell\Kestrune\*.vstpreset"
  SetOutPath "$INSTDIR"
  File "${STAGE}\Kestrune\*"
  CreateShortcut "$SMPROGRAMS\Kestrune.lnk" "$INSTDIR\Kestrune.exe"

  WriteUninstaller "$INSTDIR\Uninstall Kestrune.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Kestrune ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Tarnwell"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Kestrune.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall Kestrune.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall Kestrune.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  ${GetSize} "$COMMONFILES64\VST3\Kestrune.vst3" "/S=0K" $1 $2 $3
  IntOp $0 $0 + $1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd


Section "un.Kestrune" UninstallProgram
  SectionIn RO
  !include "${FILES}"
  Delete "$SMPROGRAMS\Kestrune.lnk"
  Delete "$INSTDIR\Uninstall Kestrune.exe"
  RMDir "$INSTDIR"
  ; The shared folders go only when nothing else is left in them (RMDir removes only an
  ; empty folder).
  RMDir "$APPDATA\VST3 Presets\Tarnwell"
  RMDir "$APPDATA\VST3 Presets"
  RMDir "$COMMONFILES64\VST3"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.Your settings (window, audio device and plug-in state)" UninstallSettings
  SetShellVarContext current
  Delete "$APPDATA\Kestrune\Kestrune.settings"
  Delete "$APPDATA\Kestrune\Kestrune.settings.bad"
  RMDir "$APPDATA\Kestrune"
  SetShellVarContext all
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  ; /PURGE: the settings go too (the only way to ask for it in a silent uninstall).
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PURGE" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UninstallSettings}
  ${EndIf}
FunctionEnd
