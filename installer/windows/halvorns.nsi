; The per-user installer of the Windows edition: the program under the user's own Programs
; folder, a Start-menu shortcut carrying the application user model id (toasts are shown under
; it), the halvorns: scheme for the current user, and an uninstaller. Nothing needs an
; administrator.
;
; makensis -DVERSION=0.9.13 -DIDENTIFIER=com.halvorns.desktop -DPROGRAM=path\to\halvorns.exe
;          -DOUTFILE=path\to\halvorns-setup.exe halvorns.nsi

!include LogicLib.nsh
!include WordFunc.nsh

Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef IDENTIFIER
  !error "IDENTIFIER is not defined"
!endif
!ifndef PROGRAM
  !error "PROGRAM is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "halvorns-setup.exe"
!endif

!define PRODUCT "Halvorns"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\halvorns"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

Name "${PRODUCT}"
!ifdef ICON
  Icon "${ICON}"
  UninstallIcon "${ICON}"
!endif
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Sets the application user model id of the shortcut at $0 to ${IDENTIFIER}: the shortcut's
; property store (through IShellLinkW, IPersistFile and IPropertyStore) gets
; PKEY_AppUserModel_ID as a VT_LPWSTR value, then the shortcut is saved again.
Function SetShortcutAppId
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r9'
  StrCmp $9 0 0 done
  System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r2) i .r9'
  StrCmp $9 0 0 release_link
  System::Call '$2->5(w r0, i 2) i .r9'
  StrCmp $9 0 0 release_file
  System::Call '$1->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r3) i .r9'
  StrCmp $9 0 0 release_file
  System::Call '*(w "${IDENTIFIER}") p .r4'
  System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r4, p 0) p .r5'
  System::Call '*(g "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r6'
  System::Call '$3->6(p r6, p r5) i .r9'
  StrCmp $9 0 0 +2
  System::Call '$3->7() i .r9'
  System::Call '$2->6(p 0, i 1)'
  System::Free $6
  System::Free $5
  System::Free $4
  System::Call '$3->2()'
  release_file:
  System::Call '$2->2()'
  release_link:
  System::Call '$1->2()'
  done:
FunctionEnd

; The WebView2 runtime the program shows its window with, looked for where the program looks:
; a fixed-version runtime named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, else the Evergreen
; runtime recorded by EdgeUpdate (the client key's "pv" and "location", the client state key's
; "EBWebView" folder) in the machine's two registry views and the user's hive. The oldest
; runtime with every interface the program uses is 101.0.1210.39 (WebView2 SDK 1.0.1210.39).
!define WEBVIEW2_GUID "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_OLDEST "101.0.1210.39"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
!define WEBVIEW2_DLL "EBWebView\x64\EmbeddedBrowserWebView.dll"

Var RuntimeVersion ; the newest runtime found, or empty
Var RuntimeFixed   ; 1 when WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names the runtime

; $0: a folder that may hold a runtime. Keeps the version of its library when it is newer.
Function KeepFolderRuntime
  ${IfNot} ${FileExists} "$0\${WEBVIEW2_DLL}"
    Return
  ${EndIf}
  GetDllVersion "$0\${WEBVIEW2_DLL}" $R0 $R1
  IntOp $R2 $R0 >> 16
  IntOp $R3 $R0 & 0xFFFF
  IntOp $R4 $R1 >> 16
  IntOp $R5 $R1 & 0xFFFF
  StrCpy $1 "$R2.$R3.$R4.$R5"
  ${If} $RuntimeVersion == ""
    StrCpy $RuntimeVersion $1
    Return
  ${EndIf}
  ${VersionCompare} $1 $RuntimeVersion $2
  ${If} $2 == 1
    StrCpy $RuntimeVersion $1
  ${EndIf}
FunctionEnd

; The runtimes EdgeUpdate records under ROOT (HKLM or HKCU) in the current registry view.
!macro KeepEdgeUpdateRuntimes ROOT
  ReadRegStr $4 ${ROOT} "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_GUID}" "pv"
  ReadRegStr $5 ${ROOT} "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_GUID}" "location"
  ${If} $4 != ""
  ${AndIf} $4 != "0.0.0.0"
  ${AndIf} $5 != ""
    StrCpy $0 "$5\$4"
    Call KeepFolderRuntime
  ${EndIf}
  ReadRegStr $0 ${ROOT} "SOFTWARE\Microsoft\EdgeUpdate\ClientState\${WEBVIEW2_GUID}" "EBWebView"
  ${If} $0 != ""
    Call KeepFolderRuntime
  ${EndIf}
!macroend

Function FindWebView2Runtime
  StrCpy $RuntimeVersion ""
  StrCpy $RuntimeFixed 0
  ReadEnvStr $0 WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
  ${If} $0 != ""
    StrCpy $RuntimeFixed 1
    Call KeepFolderRuntime
    Return
  ${EndIf}
  SetRegView 32
  !insertmacro KeepEdgeUpdateRuntimes HKLM
  SetRegView 64
  !insertmacro KeepEdgeUpdateRuntimes HKLM
  SetRegView default
  !insertmacro KeepEdgeUpdateRuntimes HKCU
FunctionEnd

; Tells the person, as the program would at its start, when no runtime new enough is found, and
; offers Microsoft's download page. A silent install says nothing.
Function CheckWebView2Runtime
  Call FindWebView2Runtime
  ${If} $RuntimeVersion == ""
    ${If} $RuntimeFixed == 1
      StrCpy $6 "The folder WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names holds no WebView2 runtime."
    ${Else}
      StrCpy $6 "The Microsoft Edge WebView2 Runtime is not installed."
    ${EndIf}
    StrCpy $7 "Install the Evergreen WebView2 Runtime from Microsoft"
  ${Else}
    ${VersionCompare} $RuntimeVersion "${WEBVIEW2_OLDEST}" $2
    ${If} $2 != 2
      Return
    ${EndIf}
    StrCpy $6 "The Microsoft Edge WebView2 Runtime $RuntimeVersion is older than ${WEBVIEW2_OLDEST}, the oldest this program works with."
    StrCpy $7 "Update it, or install the current Evergreen WebView2 Runtime from Microsoft"
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONEXCLAMATION "${PRODUCT} shows its window with the Microsoft Edge WebView2 Runtime (version ${WEBVIEW2_OLDEST} or later).$\r$\n$\r$\n$6$\r$\n$\r$\n$7 (the Evergreen Bootstrapper on ${WEBVIEW2_PAGE} is enough), then start ${PRODUCT} again.$\r$\n$\r$\nOpen the download page now?" /SD IDNO IDNO done
  ExecShell "open" "${WEBVIEW2_PAGE}"
  done:
FunctionEnd

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=halvorns.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "${SHORTCUT}" "$INSTDIR\halvorns.exe"
  StrCpy $0 "${SHORTCUT}"
  System::Call 'ole32::CoInitialize(p 0)'
  Call SetShortcutAppId
  System::Call 'ole32::CoUninitialize()'

  ; The halvorns: scheme, for this user only.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\halvorns.exe",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\halvorns.exe" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\halvorns.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  Call CheckWebView2Runtime
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${SCHEME_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The value open-at-login writes names the program; it goes with it.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "${PRODUCT}"
  Delete "$INSTDIR\halvorns.exe"
  Delete "$INSTDIR\halvorns.exe.old"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
