; Kelvane's installer and uninstaller. Built by scripts/make-release.sh with
;   makensis -DVERSION=<x.y.z> -DARCH=<i686|x86_64> -DSTAGEDIR=<files> -DOUTFILE=<setup.exe>
; STAGEDIR holds kelvane.exe, srvany.exe, kvsetup.exe, README-zh.txt and LICENSE.txt.
;
; Switches (besides the usual /S for a silent run and /D=<folder>):
;   uninstall.exe /S                  refuses (exit code 2) while self-built
;                                     services run the installed srvany.exe, and
;                                     names them in %TEMP%\kelvane-uninstall.log
;   uninstall.exe /S /REMOVESERVICES  stops and deletes those services first
;   uninstall.exe /REMOVESETTINGS     also deletes HKCU\SOFTWARE\kelvane
; A silent upgrade whose self-built services do not all start again ends with
; exit code 3 and names them in %TEMP%\kelvane-setup.log.

Unicode true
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
!define SLDF_RUNAS_USER_BYTE 0x15   ; byte of the link flags that holds SLDF_RUNAS_USER (0x2000)
!define SLDF_RUNAS_USER_BIT  0x20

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

; Reads a list file of kvsetup.exe (UTF-16LE, one name a line) into $Names.
!macro DEFINE_READ_NAMES UN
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
!macroend
!insertmacro DEFINE_READ_NAMES ""
!insertmacro DEFINE_READ_NAMES "un."

Function .onInit
!if "${ARCH}" == "x86_64"
    ${IfNot} ${RunningX64}
        MessageBox MB_OK|MB_ICONSTOP "这是 64 位 Windows 的安装程序，本机的 Windows 是 32 位的。请使用 i686 版本。" /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
!endif
    ; An upgrade goes where the earlier version is, unless /D says otherwise.
    ReadRegStr $0 HKLM "${UNINSTKEY}" "InstallLocation"
    ${If} $0 != ""
!if "${ARCH}" == "x86_64"
    ${AndIf} $INSTDIR == "$PROGRAMFILES64\${PRODUCT}"
!else
    ${AndIf} $INSTDIR == "$PROGRAMFILES\${PRODUCT}"
!endif
        StrCpy $INSTDIR $0
    ${EndIf}
FunctionEnd

Section "${PRODUCT}" SectionProgram
    SectionIn RO
    SetOutPath "$INSTDIR"
    InitPluginsDir
    File "/oname=$PLUGINSDIR\kvsetup.exe" "${STAGEDIR}/kvsetup.exe"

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
    File "${STAGEDIR}/srvany.exe"
    File "${STAGEDIR}/README-zh.txt"
    File "${STAGEDIR}/LICENSE.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"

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

    WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\kelvane.exe"
    WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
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
            Push "$TEMP\kelvane-setup.log"
            Call WriteLog
            MessageBox MB_OK|MB_ICONEXCLAMATION "以下自建服务没有重新启动：$\r$\n$\r$\n$Names$\r$\n请在 Kelvane 中查看并启动它们。" /SD IDOK
            SetErrorLevel 3
        ${EndIf}
    ${EndIf}
SectionEnd

Function un.onInit
!if "${ARCH}" == "x86_64"
    SetRegView 64
!endif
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
        Push "$TEMP\kelvane-uninstall.log"
        Call un.WriteLog
        MessageBox MB_OK|MB_ICONSTOP "无法列出系统中的服务，不能确定是否有自建服务使用 $INSTDIR\srvany.exe。卸载已取消。" /SD IDOK
        SetErrorLevel 2
        Abort
    ${EndIf}
    Push "$PLUGINSDIR\found.txt"
    Call un.ReadNames
    ${If} ${Silent}
        ${If} $RemoveServices == 1
            Return
        ${EndIf}
        Push "以下自建服务使用 $INSTDIR\srvany.exe，卸载已取消：$\r$\n$Names$\r$\n要同时停止并删除这些服务，请使用 /REMOVESERVICES 参数。"
        Push "$TEMP\kelvane-uninstall.log"
        Call un.WriteLog
        SetErrorLevel 2
        Abort
    ${EndIf}
    MessageBox MB_YESNO|MB_ICONEXCLAMATION|MB_DEFBUTTON2 "以下自建服务使用 Kelvane 安装的 srvany.exe：$\r$\n$\r$\n$Names$\r$\n卸载以后它们将无法运行。是否停止并删除这些服务，然后继续卸载？$\r$\n$\r$\n选择“否”将取消卸载。" IDYES remove
    SetErrorLevel 2
    Abort
remove:
    StrCpy $RemoveServices 1
FunctionEnd

Section "Uninstall"
    ${If} $RemoveServices == 1
        DetailPrint "正在停止并删除使用 srvany.exe 的自建服务……"
        ExecWait '"$PLUGINSDIR\kvsetup.exe" remove "$INSTDIR\srvany.exe" "$PLUGINSDIR\kept.txt"' $0
        ${If} $0 != 0
            Push "$PLUGINSDIR\kept.txt"
            Call un.ReadNames
            Push "以下自建服务没有删除，卸载已取消：$\r$\n$Names"
            Push "$TEMP\kelvane-uninstall.log"
            Call un.WriteLog
            MessageBox MB_OK|MB_ICONSTOP "以下自建服务没有删除，卸载已取消：$\r$\n$\r$\n$Names" /SD IDOK
            SetErrorLevel 2
            Abort
        ${EndIf}
    ${EndIf}

    ; Only what the installer put there.
    Delete "$INSTDIR\kelvane.exe"
    Delete "$INSTDIR\srvany.exe"
    Delete "$INSTDIR\README-zh.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    SetShellVarContext all
    Delete "$SMPROGRAMS\${SHORTCUT}"
    DeleteRegKey HKLM "${UNINSTKEY}"

    ; The settings stay unless the user asks otherwise.
    ${If} $RemoveSettings == 1
        DeleteRegKey HKCU "${SETTINGSKEY}"
    ${ElseIfNot} ${Silent}
        MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "是否同时删除 Kelvane 的设置（HKEY_CURRENT_USER\${SETTINGSKEY}）？" IDNO keep
        DeleteRegKey HKCU "${SETTINGSKEY}"
keep:
    ${EndIf}
SectionEnd
