; Kelvane's installer and uninstaller. Built by scripts/make-release.sh with
;   makensis -DVERSION=<x.y.z> -DARCH=<i686|x86_64> -DSTAGEDIR=<files> -DOUTFILE=<setup.exe>
; STAGEDIR holds kelvane.exe, kvctl.exe, srvany.exe, kvsetup.exe, uninstall.exe,
; README-zh.txt, LICENSE.txt, CHANGELOG-zh.txt and kelvane.ico.
;
; The x86_64 installer is a 64-bit program (it runs where Windows has no
; 32-bit subsystem), the i686 one a 32-bit program.
;
; uninstall.exe in the program folder is Kelvane's own: it runs the
; uninstaller this script writes (uninstall.dat) from a copy under %TEMP%,
; waits for it and ends with its exit code.
;
; Exit codes, also of a silent run (/S), whose reason goes to a log under
; %TEMP% (kelvane-setup.log, kelvane-uninstall.log):
;   0  done
;   1  cancelled by the user
;   2  uninstall refused: self-built services run the installed srvany.exe
;      (uninstall.exe /S /REMOVESERVICES stops and deletes them first), or
;      they could not be listed or deleted
;   3  installed, but self-built services did not start again (named in the log)
;   4  Kelvane runs from the program folder; nothing was changed
;   5  /D= names another folder than the one Kelvane is installed in; nothing
;      was changed
;   6  the i686 installer found the x86_64 Kelvane installed; nothing was changed
;   7  uninstall.exe could not start the uninstaller (uninstall.dat missing)
; uninstall.exe /REMOVESETTINGS also deletes HKCU\SOFTWARE\kelvane.
;
; One install per machine: on 64-bit Windows both targets keep the one
; uninstall entry in the 64-bit registry view, with the target in "Target".
; An upgrade goes into the folder of the install it finds; the x86_64
; installer takes an i686 install over in its folder, and the i686 installer
; refuses where the x86_64 one is installed.

!if "${ARCH}" == "x86_64"
Target amd64-unicode
!else
Unicode true
!endif
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh

!define PRODUCT     "Kelvane"
!define PUBLISHER   "Kelvane"
!define UNINSTKEY   "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvane"
!define SHORTCUT    "Kelvane.lnk"
!define SETTINGSKEY "SOFTWARE\kelvane"
!define SETUPLOG    "$TEMP\kelvane-setup.log"
!define UNINSTLOG   "$TEMP\kelvane-uninstall.log"
!define SLDF_RUNAS_USER_BYTE 0x15   ; byte of the link flags that holds SLDF_RUNAS_USER (0x2000)
!define SLDF_RUNAS_USER_BIT  0x20

!define EXIT_REFUSED       2
!define EXIT_NOT_RESTARTED 3
!define EXIT_RUNNING       4
!define EXIT_OTHER_FOLDER  5
!define EXIT_OTHER_TARGET  6

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
!if "${ARCH}" == "x86_64"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
!else
InstallDir "$PROGRAMFILES\${PRODUCT}"
!endif
BrandingText "${PRODUCT} ${VERSION} (${ARCH})"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Copyright (C) 2026 Kelvane"

!define MUI_ICON   "${STAGEDIR}/kelvane.ico"
!define MUI_UNICON "${STAGEDIR}/kelvane.ico"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGEDIR}/LICENSE.txt"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowUpgradeFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\kelvane.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Var Names          ; the names read by ReadNames, one indented line each
Var StoppedAny     ; 1 when an upgrade stopped self-built services
Var RemoveServices ; 1 when the uninstaller may remove the self-built services
Var RemoveSettings ; 1 when the uninstaller deletes the settings too
Var FoundFolder    ; the folder of the install FindInstall found, or ""
Var FoundTarget    ; its target: i686 or x86_64
Var Windows64      ; 1 on 64-bit Windows

; $Windows64, and the 64-bit registry view for the entry where there is one.
!macro CHOOSE_ENTRY_VIEW
!if "${ARCH}" == "x86_64"
    StrCpy $Windows64 1
!else
    StrCpy $Windows64 0
    ${If} ${RunningX64}
        StrCpy $Windows64 1
    ${EndIf}
!endif
    ${If} $Windows64 == 1
        SetRegView 64
    ${EndIf}
!macroend

!macro DEFINE_SHARED_FUNCTIONS UN
; Reads a list file of kvsetup.exe (UTF-16LE, one name a line) into $Names.
Function ${UN}ReadNames
    Exch $R0
    Push $R1
    Push $R2
    StrCpy $Names ""
    ClearErrors
    FileOpen $R1 $R0 r
    ${IfNot} ${Errors}
        ${Do}
            ClearErrors
            FileReadUTF16LE $R1 $R2
            ${If} ${Errors}
                ${ExitDo}
            ${EndIf}
            StrCpy $Names "$Names    $R2"
        ${Loop}
        FileClose $R1
    ${EndIf}
    Pop $R2
    Pop $R1
    Pop $R0
FunctionEnd

; Writes the text on the stack to the log file under it (UTF-16LE with a
; byte-order mark, so that Notepad shows the Chinese text).
Function ${UN}WriteLog
    Exch $R0 ; file
    Exch
    Exch $R1 ; text
    Push $R2
    ClearErrors
    FileOpen $R2 $R0 w
    ${IfNot} ${Errors}
        FileWriteUTF16LE /BOM $R2 "$R1"
        FileClose $R2
    ${EndIf}
    Pop $R2
    Pop $R1
    Pop $R0
FunctionEnd

; Ends the run, changing nothing: pushed are the text, the log file and the
; exit code. The text goes to the log and, unless the run is silent, into a
; message box. Nothing runs afterwards, so no register is kept.
Function ${UN}Refuse
    Pop $R0 ; exit code
    Pop $R1 ; log file
    Pop $R2 ; text
    Push $R2
    Push $R1
    Call ${UN}WriteLog
    MessageBox MB_OK|MB_ICONSTOP "$R2" /SD IDOK
    SetErrorLevel $R0
    Quit
FunctionEnd

; Windows neither replaces nor deletes the file of a running program: while
; a Kelvane runs from the program folder (in any session), ask to close it;
; a silent run ends with code 4 instead.
Function ${UN}WaitForKelvaneToClose
    ${Do}
        ExecWait '"$PLUGINSDIR\kvsetup.exe" running "$INSTDIR\kelvane.exe"' $0
        ${If} $0 != 1
            ${ExitDo}
        ${EndIf}
!if "${UN}" == "un."
        StrCpy $1 "Kelvane 正在运行（$INSTDIR\kelvane.exe），不能卸载。请先关闭 Kelvane。"
        StrCpy $2 "${UNINSTLOG}"
!else
        StrCpy $1 "Kelvane 正在运行（$INSTDIR\kelvane.exe），不能替换。请先关闭 Kelvane。"
        StrCpy $2 "${SETUPLOG}"
!endif
        ${If} ${Silent}
            Push $1
            Push $2
            Push ${EXIT_RUNNING}
            Call ${UN}Refuse
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$1$\r$\n$\r$\n关闭以后请单击“重试”；单击“取消”将退出。" IDRETRY retry
        SetErrorLevel ${EXIT_RUNNING}
        Quit
retry:
    ${Loop}
FunctionEnd

; The entry of this machine's install in the registry view in use, when it
; names this folder: whose entry and shortcut they are.
Function ${UN}EntryIsThisFolder
    ReadRegStr $0 HKLM "${UNINSTKEY}" "InstallLocation"
    StrCpy $1 1
    ${If} $0 != ""
        ExecWait '"$PLUGINSDIR\kvsetup.exe" same "$0" "$INSTDIR"' $1
    ${EndIf}
    Push $1
FunctionEnd
!macroend
!insertmacro DEFINE_SHARED_FUNCTIONS ""
!insertmacro DEFINE_SHARED_FUNCTIONS "un."

; The install on this machine: $FoundFolder and $FoundTarget, or "" when
; there is none (an entry whose folder has no Kelvane left counts as none).
; Version 1.0.0 kept the i686 entry in the 32-bit view of 64-bit Windows and
; wrote no Target.
Function FindInstall
    StrCpy $FoundFolder ""
    ReadRegStr $0 HKLM "${UNINSTKEY}" "InstallLocation"
    ReadRegStr $1 HKLM "${UNINSTKEY}" "Target"
    ${If} $0 != ""
    ${AndIf} $1 == ""
        StrCpy $1 "i686"
        ${If} $Windows64 == 1
            StrCpy $1 "x86_64"
        ${EndIf}
    ${EndIf}
    ${If} $0 == ""
    ${AndIf} $Windows64 == 1
        SetRegView 32
        ReadRegStr $0 HKLM "${UNINSTKEY}" "InstallLocation"
        SetRegView 64
        StrCpy $1 "i686"
    ${EndIf}
    ${If} $0 != ""
        ${If} ${FileExists} "$0\kelvane.exe"
        ${OrIf} ${FileExists} "$0\uninstall.exe"
            StrCpy $FoundFolder $0
            StrCpy $FoundTarget $1
        ${EndIf}
    ${EndIf}
FunctionEnd

; Whether the command line names a folder with /D=. The installer takes it
; out of $CMDLINE, not out of the process's command line.
Function HasFolderSwitch
    System::Call 'kernel32::GetCommandLineW() t .r0'
    StrLen $2 $0
    StrCpy $1 0
    ${DoWhile} $1 < $2
        StrCpy $3 $0 4 $1
        ${If} $3 S== " /D="
            Push 1
            Return
        ${EndIf}
        IntOp $1 $1 + 1
    ${Loop}
    Push 0
FunctionEnd

Function .onInit
    !insertmacro CHOOSE_ENTRY_VIEW
    InitPluginsDir
    File "/oname=$PLUGINSDIR\kvsetup.exe" "${STAGEDIR}/kvsetup.exe"

    Call FindInstall
    ${If} $FoundFolder == ""
        Return
    ${EndIf}
!if "${ARCH}" == "i686"
    ${If} $FoundTarget == "x86_64"
        Push "本机已经安装了 64 位 (x86_64) 的 Kelvane：$FoundFolder$\r$\n请用 x86_64 的安装程序升级它；要改用 32 位 (i686) 的 Kelvane，请先卸载它。"
        Push "${SETUPLOG}"
        Push ${EXIT_OTHER_TARGET}
        Call Refuse
    ${EndIf}
!endif
    ; An upgrade goes where Kelvane is: its self-built services run the
    ; srvany.exe there, and a second copy would take over the entry.
    Call HasFolderSwitch
    Pop $0
    ${If} $0 == 1
        ExecWait '"$PLUGINSDIR\kvsetup.exe" same "$INSTDIR" "$FoundFolder"' $0
        ${If} $0 != 0
            ${If} ${Silent}
                Push "Kelvane 已经安装在 $FoundFolder，没有安装到 $INSTDIR。$\r$\n要升级，请不带 /D= 运行安装程序；要安装到其他文件夹，请先卸载已安装的 Kelvane。"
                Push "${SETUPLOG}"
                Push ${EXIT_OTHER_FOLDER}
                Call Refuse
            ${EndIf}
            MessageBox MB_YESNO|MB_ICONQUESTION "Kelvane 已经安装在 $FoundFolder。$\r$\n$\r$\n安装到另一个文件夹（$INSTDIR）会留下两份 Kelvane，自建服务仍然使用原来的 srvany.exe。是否在 $FoundFolder 中升级？$\r$\n$\r$\n选择“否”将退出安装。" IDYES upgrade
            SetErrorLevel ${EXIT_OTHER_FOLDER}
            Quit
        ${EndIf}
    ${EndIf}
upgrade:
    StrCpy $INSTDIR $FoundFolder
FunctionEnd

; The folder page of an upgrade shows where it goes and lets it be.
Function ShowUpgradeFolder
    ${If} $FoundFolder != ""
        SendMessage $mui.DirectoryPage.Text ${WM_SETTEXT} 0 "STR:Kelvane 已经安装在下列文件夹中，安装程序将在这里升级它。要安装到其他文件夹，请先卸载已安装的 Kelvane。"
        EnableWindow $mui.DirectoryPage.Directory 0
        EnableWindow $mui.DirectoryPage.BrowseButton 0
    ${EndIf}
FunctionEnd

Section "${PRODUCT}" SectionProgram
    SectionIn RO
    Call WaitForKelvaneToClose
    SetOutPath "$INSTDIR"

    ; srvany.exe cannot be replaced while a self-built service runs it.
    StrCpy $StoppedAny 0
    ${If} ${FileExists} "$INSTDIR\srvany.exe"
        DetailPrint "正在停止使用 srvany.exe 的自建服务……"
        ExecWait '"$PLUGINSDIR\kvsetup.exe" stop "$INSTDIR\srvany.exe" "$PLUGINSDIR\stopped.txt"' $0
        StrCpy $StoppedAny 1
        ${If} $0 != 0
            Push "$PLUGINSDIR\stopped.txt"
            Call ReadNames
            MessageBox MB_OK|MB_ICONEXCLAMATION "有自建服务没有停止，srvany.exe 可能无法替换。" /SD IDOK
        ${EndIf}
    ${EndIf}

    File "${STAGEDIR}/kelvane.exe"
    File "${STAGEDIR}/kvctl.exe"
    File "${STAGEDIR}/srvany.exe"
    File "${STAGEDIR}/README-zh.txt"
    File "${STAGEDIR}/LICENSE.txt"
    File "${STAGEDIR}/CHANGELOG-zh.txt"
    File "${STAGEDIR}/uninstall.exe"
    WriteUninstaller "$INSTDIR\uninstall.dat"

    ; The program asks for administrator rights by its manifest; the
    ; shortcut says so too (Run as administrator).
    SetShellVarContext all
    CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\kelvane.exe" "" "$INSTDIR\kelvane.exe" 0 SW_SHOWNORMAL "" "${PRODUCT} 服务管理器"
    FileOpen $0 "$SMPROGRAMS\${SHORTCUT}" a
    FileSeek $0 ${SLDF_RUNAS_USER_BYTE} SET
    FileReadByte $0 $1
    IntOp $1 $1 | ${SLDF_RUNAS_USER_BIT}
    FileSeek $0 ${SLDF_RUNAS_USER_BYTE} SET
    FileWriteByte $0 $1
    FileClose $0

    ; One entry: an i686 entry of version 1.0.0 for this folder (in the
    ; 32-bit view) gives way to the one below.
    ${If} $Windows64 == 1
        SetRegView 32
        Call EntryIsThisFolder
        Pop $0
        ${If} $0 == 0
            DeleteRegKey HKLM "${UNINSTKEY}"
        ${EndIf}
        SetRegView 64
    ${EndIf}
    WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\kelvane.exe"
    WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTKEY}" "Target" "${ARCH}"
    WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTKEY}" "EstimatedSize" $0

    ${If} $StoppedAny == 1
        DetailPrint "正在重新启动自建服务……"
        ExecWait '"$PLUGINSDIR\kvsetup.exe" start "$PLUGINSDIR\stopped.txt" "$PLUGINSDIR\failed.txt"' $0
        ${If} $0 != 0
            Push "$PLUGINSDIR\failed.txt"
            Call ReadNames
            DetailPrint "以下自建服务没有重新启动：$Names"
            Push "以下自建服务没有重新启动：$\r$\n$Names"
            Push "${SETUPLOG}"
            Call WriteLog
            MessageBox MB_OK|MB_ICONEXCLAMATION "以下自建服务没有重新启动：$\r$\n$\r$\n$Names$\r$\n请在 Kelvane 中查看并启动它们。" /SD IDOK
            SetErrorLevel ${EXIT_NOT_RESTARTED}
        ${EndIf}
    ${EndIf}
SectionEnd

Function un.onInit
    !insertmacro CHOOSE_ENTRY_VIEW
    StrCpy $RemoveServices 0
    StrCpy $RemoveSettings 0
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/REMOVESERVICES" $R1
    ${IfNot} ${Errors}
        StrCpy $RemoveServices 1
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/REMOVESETTINGS" $R1
    ${IfNot} ${Errors}
        StrCpy $RemoveSettings 1
    ${EndIf}

    ; Removing srvany.exe silently would break every self-built service
    ; that runs it: name them and ask, or refuse.
    InitPluginsDir
    File "/oname=$PLUGINSDIR\kvsetup.exe" "${STAGEDIR}/kvsetup.exe"
    ExecWait '"$PLUGINSDIR\kvsetup.exe" find "$INSTDIR\srvany.exe" "$PLUGINSDIR\found.txt"' $0
    ${If} $0 == 0
        Return
    ${EndIf}
    ${If} $0 != 1
        Push "无法列出系统中的服务，不能确定是否有自建服务使用 $INSTDIR\srvany.exe。卸载已取消。"
        Push "${UNINSTLOG}"
        Push ${EXIT_REFUSED}
        Call un.Refuse
    ${EndIf}
    Push "$PLUGINSDIR\found.txt"
    Call un.ReadNames
    ${If} ${Silent}
        ${If} $RemoveServices == 1
            Return
        ${EndIf}
        Push "以下自建服务使用 $INSTDIR\srvany.exe，卸载已取消：$\r$\n$Names$\r$\n要同时停止并删除这些服务，请使用 /REMOVESERVICES 参数。"
        Push "${UNINSTLOG}"
        Push ${EXIT_REFUSED}
        Call un.Refuse
    ${EndIf}
    MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 "以下自建服务使用 Kelvane 安装的 srvany.exe：$\r$\n$\r$\n$Names$\r$\n卸载以后它们将无法运行。是否停止并删除这些服务，然后继续卸载？$\r$\n$\r$\n选择“否”将取消卸载。" IDYES remove
    SetErrorLevel ${EXIT_REFUSED}
    Quit
remove:
    StrCpy $RemoveServices 1
FunctionEnd

Section "Uninstall"
    Call un.WaitForKelvaneToClose
    ${If} $RemoveServices == 1
        DetailPrint "正在停止并删除使用 srvany.exe 的自建服务……"
        ExecWait '"$PLUGINSDIR\kvsetup.exe" remove "$INSTDIR\srvany.exe" "$PLUGINSDIR\kept.txt"' $0
        ${If} $0 != 0
            Push "$PLUGINSDIR\kept.txt"
            Call un.ReadNames
            Push "以下自建服务没有删除，卸载已取消：$\r$\n$Names"
            Push "${UNINSTLOG}"
            Push ${EXIT_REFUSED}
            Call un.Refuse
        ${EndIf}
    ${EndIf}

    ; Only what the installer put there.
    Delete "$INSTDIR\kelvane.exe"
    Delete "$INSTDIR\kvctl.exe"
    Delete "$INSTDIR\srvany.exe"
    Delete "$INSTDIR\README-zh.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\CHANGELOG-zh.txt"

    ; The entry and the shortcut belong to the install the entry names: an
    ; uninstaller of another copy leaves them alone.
    SetShellVarContext all
    Call un.EntryIsThisFolder
    Pop $0
    ${If} $0 == 0
        DeleteRegKey HKLM "${UNINSTKEY}"
        Delete "$SMPROGRAMS\${SHORTCUT}"
    ${EndIf}
    ${If} $Windows64 == 1
        SetRegView 32
        Call un.EntryIsThisFolder
        Pop $0
        ${If} $0 == 0
            DeleteRegKey HKLM "${UNINSTKEY}"
            Delete "$SMPROGRAMS\${SHORTCUT}"
        ${EndIf}
        SetRegView 64
    ${EndIf}

    ; The settings stay unless the user asks otherwise.
    ${If} $RemoveSettings == 1
        DeleteRegKey HKCU "${SETTINGSKEY}"
    ${ElseIfNot} ${Silent}
        MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "是否同时删除 Kelvane 的设置（HKEY_CURRENT_USER\${SETTINGSKEY}）？" IDNO keep
        DeleteRegKey HKCU "${SETTINGSKEY}"
keep:
    ${EndIf}

    ; uninstall.exe, which runs this uninstaller and waits for it, moves
    ; itself out and removes the folder afterwards; it takes the absence of
    ; uninstall.dat, deleted last, as the sign of a whole uninstall.
    Delete "$INSTDIR\uninstall.exe"
    Delete "$INSTDIR\uninstall.dat"
    RMDir "$INSTDIR"
SectionEnd
