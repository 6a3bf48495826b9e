; The Windows setup program, made by scripts/dist with makensis:
;   makensis -DVERSION=0.1.4 -DPROGRAM=ruzaviz.exe -DPROBE=ruzaviz-vst3-probe.exe -DOUTFILE=Setup.exe setup.nsi
;
; It installs for all users into the program-files folder, with a Start-menu entry
; and an uninstaller registered with the system, and keeps to the place an earlier
; setup recorded there. The switches the app's self-update passes:
;   /SILENT, /SUPPRESSMSGBOXES  no pages and no questions
;   /NORESTART                  accepted; nothing here needs a restart
;   /CLOSEAPPLICATIONS          wait (at most a minute) until the running app has quit
;   /RELAUNCH                   start the installed app when done
;   /SIGN="FILE"                write "started" to FILE once running (the app quits then)

; The program is 64-bit only, and so is the machine that runs it.
Target amd64-unicode
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!ifndef VERSION | PROGRAM | PROBE | OUTFILE
!error "VERSION, PROGRAM, PROBE and OUTFILE must be defined"
!endif

!define APP "OSKEL AUDIO Ruzaviz"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\OSKEL AUDIO\Ruzaviz"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails nevershow
ShowUninstDetails nevershow
AutoCloseWindow true

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var closeApplications
Var relaunch

!macro switchGiven NAME RESULT
    ClearErrors
    ${GetOptions} $R0 "${NAME}" $R1
    ${If} ${Errors}
        StrCpy ${RESULT} 0
    ${Else}
        StrCpy ${RESULT} 1
    ${EndIf}
!macroend

Function .onInit
    SetRegView 64
    SetShellVarContext all
    ${GetParameters} $R0
    !insertmacro switchGiven "/SILENT" $R2
    !insertmacro switchGiven "/SUPPRESSMSGBOXES" $R3
    ${If} $R2 == 1
    ${OrIf} $R3 == 1
        SetSilent silent
    ${EndIf}
    !insertmacro switchGiven "/CLOSEAPPLICATIONS" $closeApplications
    !insertmacro switchGiven "/RELAUNCH" $relaunch

    ; Unpacked and checked, and running with the rights it asked for: the app that started
    ; us (it names the file) may quit now.
    ClearErrors
    ${GetOptions} $R0 "/SIGN=" $R8
    ${IfNot} ${Errors}
    ${AndIf} $R8 != ""
        ClearErrors
        FileOpen $R9 "$R8" w
        ${IfNot} ${Errors}
            FileWrite $R9 "started$\r$\n"
            FileClose $R9
        ${EndIf}
    ${EndIf}

    ReadRegStr $R4 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $R4 != ""
        StrCpy $INSTDIR $R4
    ${EndIf}
FunctionEnd

; A running program cannot be overwritten on Windows: wait for its window to go, then
; for its file to come free, a minute at most.
Function waitForApplication
    StrCpy $R5 0
    ${Do}
        FindWindow $R6 "" "${APP}"
        ${If} $R6 == 0
            ${IfNot} ${FileExists} "$INSTDIR\ruzaviz.exe"
                Return
            ${EndIf}
            ClearErrors
            FileOpen $R7 "$INSTDIR\ruzaviz.exe" a
            ${IfNot} ${Errors}
                FileClose $R7
                Return
            ${EndIf}
        ${EndIf}
        IntOp $R5 $R5 + 1
        ${If} $R5 > 600
            Return
        ${EndIf}
        Sleep 100
    ${Loop}
FunctionEnd

Section "Install"
    SetRegView 64
    SetShellVarContext all
    ${If} $closeApplications == 1
        Call waitForApplication
    ${EndIf}

    SetOutPath "$INSTDIR"
    ; Written beside the old program, then moved over it, so a failed copy leaves the old one.
    File "/oname=ruzaviz.exe.new" "${PROGRAM}"
    Delete "$INSTDIR\ruzaviz.exe"
    Rename "$INSTDIR\ruzaviz.exe.new" "$INSTDIR\ruzaviz.exe"
    IfFileExists "$INSTDIR\ruzaviz.exe.new" 0 +3
        Delete "$INSTDIR\ruzaviz.exe.new"
        Abort "Couldn't replace $INSTDIR\ruzaviz.exe. Close Ruzaviz and try again."
    ; The load check's probe after the program: a program that cannot be replaced leaves nothing new beside it.
    File "/oname=ruzaviz-vst3-probe.exe.new" "${PROBE}"
    Delete "$INSTDIR\ruzaviz-vst3-probe.exe"
    Rename "$INSTDIR\ruzaviz-vst3-probe.exe.new" "$INSTDIR\ruzaviz-vst3-probe.exe"
    IfFileExists "$INSTDIR\ruzaviz-vst3-probe.exe.new" 0 +3
        Delete "$INSTDIR\ruzaviz-vst3-probe.exe.new"
        Abort "Couldn't replace $INSTDIR\ruzaviz-vst3-probe.exe. Close Ruzaviz and try again."
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    CreateDirectory "$SMPROGRAMS\OSKEL AUDIO"
    CreateShortcut "$SMPROGRAMS\OSKEL AUDIO\Ruzaviz.lnk" "$INSTDIR\ruzaviz.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Oskel Audio"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ruzaviz.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    ${If} $relaunch == 1
        Exec '"$INSTDIR\ruzaviz.exe"'
    ${EndIf}
SectionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "Uninstall"
    Delete "$INSTDIR\ruzaviz.exe"
    Delete "$INSTDIR\ruzaviz-vst3-probe.exe"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    ; The maker's folder goes too when nothing else of theirs is left in it.
    ${GetParent} "$INSTDIR" $R0
    ${GetFileName} "$R0" $R1
    ${If} $R1 == "OSKEL AUDIO"
        RMDir "$R0"
    ${EndIf}
    Delete "$SMPROGRAMS\OSKEL AUDIO\Ruzaviz.lnk"
    RMDir "$SMPROGRAMS\OSKEL AUDIO"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
