; The Windows installer of the configurator. Made on Linux by scripts/build-windows:
;   makensis -DBIN=build/windows/bin -DSOURCE=. -DVERSION=1.0 -DOUTFILE=setup.exe \
;            -DICON=build/windows/windows/velunor-configurator.ico [-DWITH_CLI]
; Silent installation: setup.exe /S /D=C:\Velunor (/D last, unquoted); it takes the components
; that are selected by default.
; A 64-bit installer for a 64-bit program (it also installs where no 32-bit layer is present).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!macro Required SYMBOL
  !ifndef ${SYMBOL}
    !error "${SYMBOL} must be given with -D${SYMBOL}=..."
  !endif
!macroend
!insertmacro Required BIN
!insertmacro Required SOURCE
!insertmacro Required VERSION
!insertmacro Required OUTFILE
!insertmacro Required ICON

!define NAME "Велунор Конфигуратор"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelunorConfigurator"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Velunor"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"
!include "WordFunc.nsh"
!define MUI_ABORTWARNING
; The programs' own icon on the installer, the uninstaller and their pages.
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!ifdef WITH_CLI
!insertmacro MUI_PAGE_COMPONENTS
!endif
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

; What the programs load, beside them: Qt, libjpeg, the mingw runtime, Qt's plugins.
!macro RuntimeFiles
  File "${BIN}\Qt6Core.dll"
  File "${BIN}\Qt6Gui.dll"
  File "${BIN}\Qt6Widgets.dll"
  File "${BIN}\libjpeg-62.dll"
  File "${BIN}\libstdc++-6.dll"
  File "${BIN}\libgcc_s_seh-1.dll"
  File "${BIN}\libwinpthread-1.dll"
  SetOutPath "$INSTDIR\platforms"
  File "${BIN}\platforms\qwindows.dll"
  SetOutPath "$INSTDIR\styles"
  File "${BIN}\styles\qwindowsvistastyle.dll"
  SetOutPath "$INSTDIR\imageformats"
  File "${BIN}\imageformats\qjpeg.dll"
  File "${BIN}\imageformats\qico.dll"
  SetOutPath "$INSTDIR\translations"
  File "${BIN}\translations\qtbase_ru.qm"
  SetOutPath "$INSTDIR"
!macroend

Section "Конфигуратор" SectionProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${BIN}\velunor-configurator.exe"
  ; The command-line tool, when the build has it.
!ifdef WITH_CLI
  File "${BIN}\velunor-cli.exe"
!endif
  !insertmacro RuntimeFiles
  File "/oname=README.md" "${SOURCE}\README.md"
  File /r "${SOURCE}\build\toolchain\qt6-mingw\LICENSES"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\Велунор"
  CreateShortcut "$SMPROGRAMS\Велунор\Конфигуратор.lnk" "$INSTDIR\velunor-configurator.exe" \
      "" "$INSTDIR\velunor-configurator.exe" 0 SW_SHOWNORMAL "" "${NAME}"
  CreateShortcut "$SMPROGRAMS\Велунор\Удалить конфигуратор.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Holvenka"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velunor-configurator.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The user's PATH is read and written whole. NSIS strings hold NSIS_MAX_STRLEN characters: a
; longer PATH cannot be read (ReadRegStr fails as if it were missing) and is left as it is.
!macro EditUserPath OPERATION
  ClearErrors
  ReadRegStr $0 HKCU "Environment" "Path"
  StrCpy $3 "ok"
  ${If} ${Errors}
    ; Missing, or there and unreadable: only a missing one may be made.
    StrCpy $0 ""
    StrCpy $4 0
    ${Do}
      EnumRegValue $5 HKCU "Environment" $4
      ${IfThen} $5 == "Path" ${|} StrCpy $3 "unreadable" ${|}
      IntOp $4 $4 + 1
    ${LoopUntil} $5 == ""
  ${EndIf}
  StrLen $1 $0
  IntOp $2 ${NSIS_MAX_STRLEN} - 2
  ${If} $1 >= $2
    StrCpy $3 "unreadable"
  ${EndIf}
  ${If} $3 != "ok"
    DetailPrint "PATH слишком длинный, он не изменён: $INSTDIR"
  ${Else}
    ${WordAdd} "$0" ";" "${OPERATION}$INSTDIR" $1
    ${If} $1 S!= $0
      ; Expandable, as Windows keeps it: other entries may name %USERPROFILE% and the like.
      ${If} $1 == ""
        DeleteRegValue HKCU "Environment" "Path"
      ${Else}
        WriteRegExpandStr HKCU "Environment" "Path" "$1"
      ${EndIf}
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
  ${EndIf}
!macroend

; velunor-cli by its name in a command prompt: the program's folder at the end of the user's
; PATH, where it hides none of the system's commands.
!ifdef WITH_CLI
Section "velunor-cli в командной строке (папка программы в PATH)" SectionPath
  !insertmacro EditUserPath "+"
SectionEnd
!endif

; The settings under HKLM\SOFTWARE\Holvenka\Velunor stay: they belong to the installation on
; site, not to this copy of the program.
Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Велунор\Конфигуратор.lnk"
  Delete "$SMPROGRAMS\Велунор\Удалить конфигуратор.lnk"
  RMDir "$SMPROGRAMS\Велунор"

  Delete "$INSTDIR\velunor-configurator.exe"
  Delete "$INSTDIR\velunor-cli.exe"
  Delete "$INSTDIR\Qt6Core.dll"
  Delete "$INSTDIR\Qt6Gui.dll"
  Delete "$INSTDIR\Qt6Widgets.dll"
  Delete "$INSTDIR\libjpeg-62.dll"
  Delete "$INSTDIR\libstdc++-6.dll"
  Delete "$INSTDIR\libgcc_s_seh-1.dll"
  Delete "$INSTDIR\libwinpthread-1.dll"
  Delete "$INSTDIR\platforms\qwindows.dll"
  RMDir "$INSTDIR\platforms"
  Delete "$INSTDIR\styles\qwindowsvistastyle.dll"
  RMDir "$INSTDIR\styles"
  Delete "$INSTDIR\imageformats\qjpeg.dll"
  Delete "$INSTDIR\imageformats\qico.dll"
  RMDir "$INSTDIR\imageformats"
  Delete "$INSTDIR\translations\qtbase_ru.qm"
  RMDir "$INSTDIR\translations"
  Delete "$INSTDIR\README.md"
  RMDir /r "$INSTDIR\LICENSES"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Whether or not it was put there at installation.
  !insertmacro EditUserPath "-"
SectionEnd
