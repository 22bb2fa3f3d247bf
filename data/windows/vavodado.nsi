; The setup program of vavodado for Windows. tools/build-windows.sh makes it:
;   makensis -DVERSION=1.0.0 -DICON=<.ico> -DWORK=<folder with files.nsh and unfiles.nsh,
;            the File and Delete lines of the program's files> -DOUTFILE=<setup program>
; For the machine (Program Files, all users' Start menu; needs administrator rights) by default,
; or for the user alone with /CURRENTUSER (the user's own programs folder, no administrator
; rights). /S installs silently, /D=FOLDER picks the folder (last on the command line).
; The uninstaller removes what the setup program installed and nothing else: diaries
; (diar.txt, export.csv) stay in the folders they were saved in, and the kept persons stay in
; %LOCALAPPDATA%\Vavodado.
; A 64-bit setup program for the 64-bit program: it also runs where only 64-bit Wine is.
Target amd64-unicode
ManifestSupportedOS all
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
; The same input gives the same setup program: no build date in it.
SetDateSave off

!include FileFunc.nsh
!include LogicLib.nsh
!include MUI2.nsh

!define NAME "Vavodado"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vavodado"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${NAME}"
BrandingText "${NAME} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${NAME} ${VERSION} setup"
VIAddVersionKey /LANG=0 "CompanyName" "${NAME}"
VIAddVersionKey /LANG=0 "LegalCopyright" "2026 Vavodado developers, Expat licence"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var AllUsers

Function .onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/CURRENTUSER" $1
    ${If} ${Errors}
        StrCpy $AllUsers 1
        UserInfo::GetAccountType
        Pop $1
        ${If} $1 != "Admin"
            MessageBox MB_OK|MB_ICONSTOP "Installing ${NAME} for every user of this computer needs administrator rights. Start the setup program as administrator, or with /CURRENTUSER to install it for yourself alone." /SD IDOK
            SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
            Quit
        ${EndIf}
        SetShellVarContext all
    ${Else}
        StrCpy $AllUsers 0
        SetShellVarContext current
        ${If} $INSTDIR == "$PROGRAMFILES64\${NAME}" ; no /D= given
            StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${NAME}"
        ${EndIf}
    ${EndIf}
FunctionEnd

Section
    SetOutPath "$INSTDIR"
    !include "${WORK}/files.nsh"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The program starts in the user's Documents folder, where its diar.txt is saved. For
    ; every user that is each one's own, which the shell expands when the entry is started.
    ${If} $AllUsers == 1
        StrCpy $OUTDIR "%USERPROFILE%\Documents"
    ${Else}
        StrCpy $OUTDIR "$DOCUMENTS"
    ${EndIf}
    CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\vavodado.exe"
    SetOutPath "$INSTDIR"

    ; SHCTX: the machine's keys or the user's, as SetShellVarContext chose.
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vavodado.exe"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    ${If} $AllUsers == 1
        WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    ${Else}
        WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /CURRENTUSER'
    ${EndIf}
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/CURRENTUSER" $1
    ${If} ${Errors}
        SetShellVarContext all
    ${Else}
        SetShellVarContext current
    ${EndIf}
FunctionEnd

; Only what the setup program installed: the user's diaries and kept persons stay.
Section "Uninstall"
    !include "${WORK}/unfiles.nsh"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR\platforms"
    RMDir "$INSTDIR\styles"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${NAME}.lnk"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
