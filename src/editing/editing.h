// Service editing and srvany hosting: the add and modify dialog, service
// creation with the hosting parameters, the service-program test and the
// splitting of stored binary paths, and where srvany.exe is.
#ifndef KELVANE_EDITING_H
#define KELVANE_EDITING_H

#include <windows.h>

#include "services/services.h"

#define SRVANY_FILE_NAME          L"srvany.exe"
#define SERVICE_FORM_PATH_LENGTH  270
#define HOSTED_VALUE_LENGTH       259   // Application and AppParameters, terminator included

// The add and modify dialog's values, read from its fields.
typedef struct SERVICE_FORM {
    WCHAR programPath[SERVICE_FORM_PATH_LENGTH];
    WCHAR parameters[SERVICE_FORM_PATH_LENGTH];
    WCHAR displayName[256];
    WCHAR serviceName[256];
    WCHAR description[512];
    DWORD serviceType;
    DWORD startType;
    BOOL  delayedAutoStart;   // with SERVICE_AUTO_START: 自动（延迟启动）
} SERVICE_FORM;

extern WCHAR SrvanyPath[MAX_PATH];     // srvany.exe of self-built services, usable or not

// imagepath.cpp: stored binary paths
// Splits a service's binary path (quoted or not, with arguments, environment
// variables or a system-relative prefix) into the program path and its
// argument text, which keeps the quotes and spacing it is stored with.
// FALSE only when the command line cannot be split.
BOOL    ResolveImagePath(LPCWSTR commandLine, LPWSTR arguments, LPWSTR path,
                         int pathCapacity, int argumentsCapacity, BOOL expandSystemPrefix);
// The argument text of a command line: past the program (quoted, or up to
// the first blank) and the blanks after it; the end of the text when there
// are no arguments.
LPCWSTR FindImageArguments(LPCWSTR commandLine);
// Maps a leading "\SystemRoot\" or "system32\" onto the real directory;
// copies any other text. Returns destination.
LPWSTR  ExpandSystemPathPrefix(LPCWSTR source, LPWSTR destination, int capacity);

// programcheck.cpp: the service-program test
// 1: an executable image importing one of the RegisterServiceCtrlHandler
// functions by name from advapi32.dll; 0: known not to be one (a DLL, no
// executable image, not a PE file, the file locked); -1: not determined.
int     IsServiceProgram(LPCWSTR path);
// The file exists, has a program's extension and is a service program.
BOOL    IsValidServiceProgram(LPCWSTR path);
// The structural scan behind IsServiceProgram, on the raw file's bytes: every
// read is checked against size first. PE32 and PE32+ images.
BOOL    FindServiceHandlerImport(const BYTE *image, SIZE_T size);

// creation.cpp: new services and the hosting parameters
// Creates a service with the quoted program path and its parameters as the
// binary path (a driver's: its path alone, unquoted) and writes its
// description. FALSE leaves no service behind.
BOOL    InstallService(LPCWSTR programPath, LPCWSTR displayName, LPCWSTR serviceName,
                       LPCWSTR description, LPCWSTR parameters, DWORD serviceType,
                       DWORD startType);
// Creates a self-built service: srvany.exe as the binary, the form's program
// and parameters in the Parameters key with the marker. Turns the form into
// the srvany service's. A relative program path is refused. FALSE leaves no
// service behind once it was created.
BOOL    InstallHostedService(SERVICE_FORM *form);
// Rewrites the values of an existing self-built service that
// parameters->present names: HOSTING_APPLICATION writes Application and
// AppDirectory (the program's folder), HOSTING_APPPARAMETERS AppParameters.
// The key's other values stay as they are.
BOOL    RewriteHostingParameters(LPCWSTR serviceName, const HOSTING_PARAMETERS *parameters);

// hostsetup.cpp: what a new self-built service gets besides its program
// Writes the restart policy of new services (the program is started again
// when it ends) into their open Parameters key.
LONG    WriteHostRestartPolicy(HKEY parameters);
// Registers the service's name as an Application log source whose texts
// are hostPath's message table. FALSE with the registry's error.
BOOL    RegisterHostEventSource(LPCWSTR serviceName, LPCWSTR hostPath);
// Recovery actions apply to the host's failure exits too, and the host gets
// the stop timeout and a margin at system shutdown. FALSE when the system
// refused either (before Vista it knows neither).
BOOL    SetHostShutdownAndRecovery(LPCWSTR serviceName, DWORD stopTimeout);

// delayedstart.cpp: the delayed automatic start the add and modify dialog
// writes beside the start type; written only for an automatic start.
// A new service: TRUE when nothing is to be written or the write took; on
// FALSE the service is deleted again (it was created for this form only),
// with the write's error kept in GetLastError().
BOOL    FinishDelayedCreation(const SERVICE_FORM *form);
// A changed service, before its other changes: *written tells whether the
// stored setting was changed (so UndoDelayedAutoStart can put it back).
BOOL    ApplyDelayedAutoStart(SC_HANDLE service, const SERVICE_FORM *form, BOOL stored,
                              BOOL *written);
void    UndoDelayedAutoStart(SC_HANDLE service, BOOL stored, BOOL written);
// hostsettings.cpp: the host settings dialog of self-built services
#define HOST_PATH_LENGTH          MAX_PATH
#define HOST_ENVIRONMENT_LENGTH   4096
#define HOST_FIELD_EXIT_ACTION    0x01
#define HOST_FIELD_RESTART_DELAY  0x02
#define HOST_FIELD_ROTATE_BYTES   0x04
#define HOST_FIELD_ROTATE_KEEP    0x08
#define HOST_FIELD_STOP_TIMEOUT   0x10
#define HOST_FIELD_STDOUT         0x20
#define HOST_FIELD_STDERR         0x40
#define HOST_FIELD_ENVIRONMENT    0x80
// The dialog's values; environment holds one NAME=value a line (CR LF).
typedef struct HOST_SETTINGS_FORM {
    DWORD exitAction;
    DWORD restartDelay;
    DWORD rotateBytes;
    DWORD rotateKeep;
    DWORD stopTimeout;
    WCHAR stdoutPath[HOST_PATH_LENGTH];
    WCHAR stderrPath[HOST_PATH_LENGTH];
    WCHAR environment[HOST_ENVIRONMENT_LENGTH];
    DWORD changed;                  // HOST_FIELD_* bits to write
} HOST_SETTINGS_FORM;
// The service's values, the host's defaults where absent; NULL: those of
// a new service.
void    LoadHostSettingsForm(LPCWSTR serviceName, HOST_SETTINGS_FORM *form);
// Writes the changed values into the open Parameters key.
LONG    SaveHostSettingsForm(HKEY parameters, const HOST_SETTINGS_FORM *form);
// Runs dialog 210 over owner. For an existing service the changed values
// are written at OK; for a new one (serviceName NULL) they wait for its
// creation. TRUE when the dialog ended with OK.
BOOL    ShowHostSettings(HWND owner, LPCWSTR serviceName);
// The add dialog starts without waiting values; creation writes them.
void    ResetPendingHostSettings(void);
LONG    WritePendingHostSettings(HKEY parameters);
// The stop timeout the waiting values give a new service.
DWORD   PendingHostStopTimeout(void);

// dependencychooser.cpp: dialog 232, the dependencies of a service
// TRUE when the service named by candidate is serviceName or depends on it,
// directly or through other services (a group never is).
BOOL    WouldMakeDependencyCycle(LPCWSTR candidate, LPCWSTR serviceName);
INT_PTR CALLBACK DependencyChooserDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the chooser for the service; it writes the new list itself.
void    OnEditDependencies(HWND owner, LPCWSTR serviceName);

// servicedialog.cpp: the add and modify dialog and its shared helpers
INT_PTR CALLBACK AddServiceDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK ModifyServiceDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void    InitServiceDialog(HWND dialog);
void    ReadServiceForm(HWND dialog, SERVICE_FORM *form);
// TRUE when every check passes; otherwise the first failing check's message
// was shown and the focus moved.
BOOL    ValidateServiceForm(HWND dialog, BOOL isNew);
BOOL    IsValidServiceName(HWND edit);
// A copy of the control's text for LocalFree; null for an empty text.
LPWSTR  GetControlTextAlloc(HWND control);
BOOL    IsTextNonBlank(HWND control);
void    FocusAndSelectAll(HWND edit);
// WM_CTLCOLOREDIT of a path field: red while it names no existing file.
INT_PTR ColorPathEdit(HWND edit, HDC dc);
// The open-file dialog; path receives the choice (MAX_PATH characters).
BOOL    ChooseFile(LPCWSTR filter, HWND owner, LPCWSTR title, LPWSTR path);

// options.cpp: the location of srvany.exe and the options dialog
// Fills path (MAX_PATH characters) with the stored location, or srvany.exe
// in the program's folder when none is stored; TRUE when that file passes
// IsValidServiceProgram. The path is filled either way.
BOOL    LoadSrvanyLocation(LPWSTR path);
// Stores a location that passes IsValidServiceProgram; FALSE for any other
// and when the settings store cannot write it.
BOOL    SaveSrvanyLocation(LPCWSTR path);
// Start-up, after LoadSrvanyLocation(SrvanyPath) and LoadListSettings: when
// no file is where SrvanyPath points, searches the system's search path for
// its file name and keeps (and stores) what it finds; when there is none,
// warns once (message 130) and remembers that in ListSettings.srvanyWarned.
void    LocateSrvanyAtStartup(void);
// Dialog 121 of command 40020: the srvany.exe location, checked, stored and
// in use at once.
INT_PTR CALLBACK OptionsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
