; The per-user installer of the Windows program: no administrator rights, the program under the
; person's own programs folder, a Start-menu entry "Тестирование" that runs it in the person's
; data folder (with an empty dat.tsx made there on the first install), and an uninstaller among
; the installed programs that leaves the records in place.
; Defines from the build: VERSION, ARCH, PROGRAM (Project1.exe), ICON, OUTFILE.
Unicode true
; A 64-bit installer for the 64-bit program: it needs no 32-bit support from Windows.
!if "${ARCH}" == "x86_64"
    Target amd64-unicode
!endif
RequestExecutionLevel user
SetCompressor /SOLID lzma
!include "LogicLib.nsh"

!define NAME "Тестирование"
!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VerdictMachine"

Name "${NAME}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\VerdictMachine"
ShowInstDetails nevershow
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка программы ${NAME}"
VIAddVersionKey /LANG=1049 "CompanyName" "Verdict Machine developers"
VIAddVersionKey /LANG=1049 "LegalCopyright" ""

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Section
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    File "/oname=Project1.exe" "${PROGRAM}"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The records live in the person's data folder; an existing dat.tsx is never touched.
    CreateDirectory "$APPDATA\VerdictMachine"
    ${IfNot} ${FileExists} "$APPDATA\VerdictMachine\dat.tsx"
        FileOpen $0 "$APPDATA\VerdictMachine\dat.tsx" w
        FileClose $0
    ${EndIf}
    ; The shortcut's working folder is the folder current when it is made.
    SetOutPath "$APPDATA\VerdictMachine"
    CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\Project1.exe" "" "$INSTDIR\Project1.exe" 0

    WriteRegStr HKCU "${KEY}" "DisplayName" "${NAME}"
    WriteRegStr HKCU "${KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${KEY}" "Publisher" "Verdict Machine developers"
    WriteRegStr HKCU "${KEY}" "DisplayIcon" "$INSTDIR\Project1.exe"
    WriteRegStr HKCU "${KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext current
    Delete "$SMPROGRAMS\${NAME}.lnk"
    Delete "$INSTDIR\Project1.exe"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${KEY}"
    ; The person's records stay: $APPDATA\VerdictMachine is not touched.
SectionEnd
