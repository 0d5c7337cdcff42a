// Service information sheet: the tabbed sheet about one service and its
// general, file, dependents, recovery and log-on pages. The sheet is handed
// the service and the connection; it and its pages keep what they show in
// the sheet's state. The recovery and log-on pages change the service; the
// others only read.
#ifndef KELVANE_INFOSHEET_H
#define KELVANE_INFOSHEET_H

#include <windows.h>
#include <stdlib.h>
#include <commctrl.h>

#include "services/services.h"

#define SHEET_NAME_READ_LENGTH    255   // list text read for the name: at most 254 characters
#define SHEET_CAPTION_LENGTH      260
#define VERSION_TEXT_LENGTH       250   // the file page's description, with its NUL
#define FILE_SIZE_TEXT_LENGTH     250

// Tab order of the pages and their tab titles.
#define SHEET_PAGE_GENERAL        0
#define SHEET_PAGE_FILE           1
#define SHEET_PAGE_DEPENDENTS     2
#define SHEET_PAGE_RECOVERY       3
#define SHEET_PAGE_LOGON          4

// A service the dependents page lists, with the state it is in now (0:
// it could not be asked).
typedef struct SHEET_NAMED_STATE {
    WCHAR name[SERVICE_NAME_LENGTH + 1];
    DWORD state;
} SHEET_NAMED_STATE;

// What the file page shows of the service's file, read with the rest.
#define SHEET_FILE_PROBLEM_LENGTH 128
typedef struct SHEET_FILE {
    WCHAR     path[MAX_PATH];           // the file shown (empty: none)
    // The same file as this computer reaches it: on another computer
    // through its administrative share (\\NAME\C$\...).
    WCHAR     reachedPath[MAX_PATH];
    // A hosted program stored as no text the page can show: what is wrong.
    WCHAR     problem[SHEET_FILE_PROBLEM_LENGTH];
    BOOL      shadowed;                 // an unquoted command line runs another file first
    BOOL      exists;
    ULONGLONG size;
    WCHAR     description[VERSION_TEXT_LENGTH];
    DWORD     error;                    // why it cannot be reached, when it cannot
    HICON     icon;                     // the page's once it shows it
} SHEET_FILE;

// What the sheet and its pages show of the service, read in one go before
// the sheet opens: on another computer by the connection's thread, while
// the window answers.
typedef struct SHEET_CONTENT {
    SERVICE_DETAILS    details;
    // The general page: the host's runtime record, or why it cannot be read.
    BOOL               hostRecordRead;
    HOST_RECORD        hostRecord;
    BOOL               hostUnreadable;  // self-built, and the registry does not answer
    // The file page: a self-built service's hosted program.
    BOOL               hostingRead;
    HOSTING_PARAMETERS hosting;
    // The dependents page: what the service depends on, each one's state
    // (0 for a group or a service that cannot be asked), in the order of
    // the configuration; and the services that depend on it.
    DWORD             *dependencyStates;
    BOOL               dependentsRead;
    SHEET_NAMED_STATE *dependents;
    DWORD              dependentCount;
    // The file page.
    SHEET_FILE         file;
    // The recovery page.
    SERVICE_FAILURE_ACTIONSW *failureActions;
    BOOL               nonCrashRead;
    BOOL               nonCrashFailures;
} SHEET_CONTENT;

// What the sheet is opened on, through its creation parameter. The sheet
// takes the content over (and reads its own without one).
typedef struct SHEET_REQUEST {
    const SERVICE_CONNECTION *connection;
    LPCWSTR serviceName;
    SHEET_CONTENT *content;
} SHEET_REQUEST;

// reading.cpp
void    ReadSheetContent(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                         SHEET_CONTENT *content);
void    FreeSheetContent(SHEET_CONTENT *content);

// The open sheet's state, kept by the sheet and each of its pages
// (DWLP_USER) while they live.
typedef struct SHEET_STATE {
    const SERVICE_CONNECTION *connection;
    WCHAR           serviceName[SHEET_NAME_READ_LENGTH];   // at most 254 characters
    SHEET_CONTENT   content;                // as read when the sheet opened
    WCHAR           filePagePath[MAX_PATH]; // the file the file page shows and acts on
    // The same file as this computer reaches it: on another computer
    // through its administrative share (\\NAME\C$\...).
    WCHAR           fileReachedPath[MAX_PATH];
    BOOL            storedNonCrashFailures; // the recovery page's flag as read
    // The recovery page's periods as read, exactly, and the action of each
    // failure: a field left as shown writes them back unchanged.
    DWORD           storedResetPeriod;          // seconds
    DWORD           storedRestartDelays[3];     // ms, of each failure that restarts
    SC_ACTION_TYPE  storedActionTypes[3];
    DWORD           logonServiceType;       // the log-on page's type as stored
    BOOL            comInitialized;         // CoInitialize succeeded: CoUninitialize at close
} SHEET_STATE;

// sheet.cpp
INT_PTR CALLBACK InfoSheetDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The state of the sheet a window belongs to: the sheet or one of its
// pages; NULL for another window.
SHEET_STATE *SheetStateOf(HWND window);
// A page's WM_INITDIALOG: it keeps the sheet's state (its creation
// parameter) and answers it.
SHEET_STATE *KeepSheetState(HWND page, LPARAM parameter);
// A call on the sheet's connection (on another computer, on the
// connection's thread) that the page waits for to the end while the window
// answers: what the call answered, with its error in GetLastError().
BOOL    RunSheetCall(HWND page, const SHEET_STATE *sheet, CONNECTION_CALL call, void *context,
                     UINT progressText);
// A change that a page writes to the sheet's service through the open
// handle: FALSE with *failure the message of the part that failed and its
// reason in GetLastError(). It runs on the connection's thread.
typedef BOOL (*SHEET_SERVICE_CHANGE)(SC_HANDLE service, void *context, UINT *failure);
// Opens the sheet's service with the access the change needs and writes the
// change, through RunSheetCall. FALSE with *failure the change's message
// (openFailure when the service does not open) and the system's reason in
// GetLastError().
BOOL    ChangeSheetService(HWND page, const SHEET_STATE *sheet, DWORD access, UINT openFailure,
                           SHEET_SERVICE_CHANGE change, void *context, UINT *failure);
// The message of a failed change with the system's reason from
// GetLastError(), naming the sheet's service.
void    ReportSheetChangeFailure(HWND page, const SHEET_STATE *sheet, UINT failure);

// The two-column lists of the general and dependents pages: no header, grid
// lines, exactly this extended style.
#define INFO_LIST_STYLE (LVS_EX_GRIDLINES | LVS_EX_FLATSB | LVS_EX_UNDERLINEHOT | \
                         LVS_EX_LABELTIP | LVS_EX_SINGLEROW)

// general.cpp
void    InsertInfoColumn(HWND list, int index, int format, int width);
#define INFO_COLUMN_PADDING 12  // beside the first column's widest text, in pixels at 96 DPI
// Fits a two-column list to its page: its right edge (and its bottom, at
// most) as far from the page's edges as its left edge is; height, when
// above 0, its new height. The first column takes its widest text, the
// second the rest of the list.
void    FitInfoList(HWND page, HWND list, int height);
INT_PTR CALLBACK GeneralPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// Puts the two columns and the ten labelled rows of details into the list;
// without a configuration block the list stays without rows.
void    FillGeneralList(HWND list, const SERVICE_DETAILS *details, LPCWSTR serviceName);

// hostrecord.cpp (the record itself is read by services/hostrecord.cpp)
void    AppendHostRecordRows(HWND list, const HOST_RECORD *record);
// The host's rows of a self-built service on another computer whose
// registry does not answer: unreadable, with the reason.
void AppendUnreadableHostRows(HWND list, const SERVICE_CONNECTION *connection);
// Explorer on the folder of the output file, the file selected.
void    OpenHostLogFolder(const HOST_RECORD *record);

// dependents.cpp
INT_PTR CALLBACK DependentsPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// recovery.cpp
// The failure actions stored (LocalAlloc'ed; NULL when they cannot be read)
// and whether failures that are not crashes count (*flagRead FALSE when
// that cannot be read).
SERVICE_FAILURE_ACTIONSW *ReadStoredRecovery(const SERVICE_CONNECTION *connection,
                                            LPCWSTR serviceName, BOOL *flagRead,
                                            BOOL *nonCrashFailures);
INT_PTR CALLBACK RecoveryPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// The stored command of the run-a-program action as the program (quoted or
// up to the first space) and its parameters.
void    SplitRecoveryCommand(LPCWSTR command, LPWSTR program, int programCapacity,
                             LPWSTR parameters, int parametersCapacity);

// logon.cpp
INT_PTR CALLBACK LogonPageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// The radio button of a stored account name: the three built-in accounts
// (also by their other spellings; no name is LocalSystem), or 此账户.
int     LogonChoiceOf(LPCWSTR startName);

// file.cpp
INT_PTR CALLBACK FilePageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// The file page's part of the content, once the details and the hosted
// program are read: which file it shows and what can be read of it.
void    ReadSheetFile(const SERVICE_CONNECTION *connection, SHEET_CONTENT *content);
// Size of a file from its attributes, without opening it: TRUE with the
// whole 64-bit size, FALSE when the file cannot be found.
BOOL    ReadFileSize(LPCWSTR path, ULONGLONG *size);
// The file's version FileDescription for the translation its version
// resource names, or for the user's language with code page 04B0 when it
// names none or several. An empty text when the file has no version
// resource, no such string, or a malformed one.
void    ReadVersionDescription(LPCWSTR path, LPWSTR text, int capacity);
// Explorer's arguments that open the file's folder with the file selected:
// "/e,/select," and the path in double quotes, cut to capacity.
void    BuildSelectParameters(LPCWSTR path, LPWSTR parameters, int capacity);

#endif
