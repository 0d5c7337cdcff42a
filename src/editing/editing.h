// Service editing: the add and modify dialog, the host settings dialog of
// self-built services, the dependency chooser, and the options dialog with
// where srvany.exe is. The dialogs are handed the service and the
// connection; what they write goes through services/.
#ifndef KELVANE_EDITING_H
#define KELVANE_EDITING_H

#include <windows.h>

#include "control/control.h"
#include "services/services.h"

extern WCHAR SrvanyPath[MAX_PATH];     // srvany.exe of self-built services, usable or not

// The add and modify dialog (template 112), through its creation parameter.
// It ends with IDOK when it created or changed the service, else with 0.
// What the modify dialog shows of the service, read before it opens: on
// another computer by the connection's thread, while the window answers.
typedef struct MODIFY_CONTENT {
    BOOL               detailsRead;
    DWORD              detailsError;
    SERVICE_DETAILS    details;
    BOOL               hostingRead;
    DWORD              hostingError;    // ERROR_FILE_NOT_FOUND: not self-built
    HOSTING_PARAMETERS hosting;
} MODIFY_CONTENT;

typedef struct SERVICE_DIALOG_REQUEST {
    const CONTROL_CONTEXT *context;     // the connection, and the start of a new service
    LPCWSTR serviceName;                // the service modified; NULL to add one
    WCHAR   createdName[SERVICE_NAME_LENGTH];   // the service added
    MODIFY_CONTENT *content;            // modify: taken over; NULL: the dialog reads it
} SERVICE_DIALOG_REQUEST;

// modifyservice.cpp
void    ReadModifyContent(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                          MODIFY_CONTENT *content);
void    FreeModifyContent(MODIFY_CONTENT *content);

// The host settings a new service gets when it is created, as the host
// settings dialog left them; none until it was closed with OK.
typedef struct PENDING_HOST_SETTINGS {
    HOST_SETTINGS_FORM form;
    BOOL               present;
} PENDING_HOST_SETTINGS;

// serviceform.cpp: the form's fields, their checks and the helpers the
// options dialog shares
void    InitServiceDialog(HWND dialog);
// The start types the checked kind can have in the combo box, the choice
// kept where the kind has it.
void    ShowKindStartTypes(HWND dialog);
// Selects the start type; FALSE when the combo box does not offer it.
BOOL    SelectStartType(HWND dialog, DWORD startType, BOOL delayed);
// Enables or disables a field of the form and its label with it.
void    EnableFormField(HWND dialog, int id, BOOL enable);
void    ReadServiceForm(HWND dialog, SERVICE_FORM *form);
// TRUE when every check passes; otherwise the first failing check's message
// was shown and the focus moved (a question answered Yes lets the checks go
// on).
BOOL    ValidateServiceForm(HWND dialog, const SERVICE_CONNECTION *connection, BOOL isNew);
// The common commands and messages of both modes; FALSE for the others.
BOOL    OnServiceDialogCommon(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                              INT_PTR *result);
// Closing either mode: the small icon goes, and the dialog ends with result.
void    CloseServiceDialog(HWND dialog, INT_PTR result);
// The program path field's text without blanks around it and without one
// pair of quotes enclosing it; null when that leaves nothing.
LPWSTR  ReadProgramPathAlloc(HWND dialog);
// A copy of the control's text for LocalFree; null for an empty text.
LPWSTR  GetControlTextAlloc(HWND control);
BOOL    IsTextNonBlank(HWND control);
void    FocusAndSelectAll(HWND edit);
// WM_CTLCOLOREDIT of a path field: red while it names no existing file.
INT_PTR ColorPathEdit(HWND edit, HDC dc);
// The open-file dialog; path receives the choice (MAX_PATH characters).
// initialFolder: where the choice starts (NULL: where it last ended).
BOOL    ChooseFile(LPCWSTR filter, HWND owner, LPCWSTR title, LPCWSTR initialFolder,
                   LPWSTR path);
// The length the checks allow in an edit field: a name field's own (it takes
// more when typed), otherwise its typing limit.
int     FieldLimit(HWND edit);
// Lifts the allowed length (and the typing limit) to length, for a stored
// value longer than a new one may be.
void    LiftFieldLimit(HWND edit, int length);

// addservice.cpp: the add mode
INT_PTR CALLBACK AddServiceDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// modifyservice.cpp: the modify mode
INT_PTR CALLBACK ModifyServiceDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// hostsettings.cpp: the host settings dialog (template 210). For an
// existing service the changed values are written at OK; for a new one
// (serviceName NULL) they go into *pending, to be written at its creation.
// TRUE when the dialog ended with OK.
BOOL    ShowHostSettings(HWND owner, const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                         PENDING_HOST_SETTINGS *pending);

// dependencychooser.cpp: dialog 232, the dependencies of a service. It
// writes the new list itself.
INT_PTR CALLBACK DependencyChooserDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void    OnEditDependencies(HWND owner, const SERVICE_CONNECTION *connection, LPCWSTR serviceName);

// serviceform.cpp too: the caption of the service dialog; on another
// computer it names the computer and says that its paths are that
// computer's.
// The dialog keeps the connection as a property (SERVICE_DIALOG_CONNECTION)
// for its 浏览, until WM_NCDESTROY.
#define SERVICE_DIALOG_CONNECTION L"KelvaneServiceConnection"
// On another computer the program field is red only once the connection's
// thread has found, through that computer's administrative share, that the
// file is not there: its answer comes to the dialog as WM_PROGRAM_LOOKED
// (wParam: the look's serial, lParam: a PROGRAM_STATE).
#define WM_PROGRAM_LOOKED (WM_APP + 0x41)
// The serial of the look whose answer the dialog awaits (a dialog
// property); none while it awaits none.
#define PROGRAM_LOOK_PROPERTY L"KelvaneProgramLook"
typedef enum PROGRAM_STATE {
    PROGRAM_NOT_KNOWN = 0,      // not looked at yet, or the share does not answer
    PROGRAM_THERE     = 1,
    PROGRAM_MISSING   = 2,
} PROGRAM_STATE;
void    SetServiceDialogCaption(HWND dialog, const SERVICE_CONNECTION *connection,
                                LPCWSTR caption);

// options.cpp: the location of srvany.exe and the options dialog
// The stored location itself is read and written by LoadSrvanyLocation and
// SaveSrvanyLocation of services/ under the program's own name.
// Start-up, after LoadSrvanyLocation(AppBaseName, SrvanyPath) and LoadListSettings: when
// no file is where SrvanyPath points, searches the system's search path for
// its file name and keeps (and stores) what it finds; when there is none,
// warns once (message 130) and remembers that in ListSettings.srvanyWarned.
void    LocateSrvanyAtStartup(void);
// Dialog 121 of command 40020: the srvany.exe location, checked, stored and
// in use at once.
INT_PTR CALLBACK OptionsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Another computer: how long it may take to answer a connection (30 s
// unless set), and how often the live list asks it (10 s unless set), in
// seconds; 选项 sets both.
DWORD   ConnectTimeLimitSeconds(void);
BOOL    SaveConnectTimeLimit(DWORD seconds);
DWORD   RemoteRefreshSeconds(void);
BOOL    SaveRemoteRefreshSeconds(DWORD seconds);
// Where the host of the connection's computer's self-built services is, as
// that computer reads it: SrvanyPath for this computer; for another one the
// location kept for it (a value of its own beside the local one), or
// REMOTE_HOST_PATH.
void    ConnectionHostPath(const SERVICE_CONNECTION *connection, LPWSTR path, int capacity);
BOOL    SaveConnectionHostPath(const SERVICE_CONNECTION *connection, LPCWSTR path);
// Before a self-built service is added on another computer: the host there
// is checked through the administrative share; when it is missing, or
// another version, the user is asked whether to copy this computer's
// srvany.exe there (never done without asking). FALSE when the service
// should not be added now; hostPath gets the host's path on that computer.
BOOL    PrepareHostOnComputer(HWND owner, const SERVICE_CONNECTION *connection,
                              LPWSTR hostPath, int capacity);

#endif
