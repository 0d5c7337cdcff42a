// Service control: start, pause, continue and stop through a worker thread
// and a progress dialog; the dependency checks before them; the dependency
// conflict dialog; deletion; restart; control of several services at once.
// Every operation is handed the service's name and its context; none reads
// the main window.
#ifndef KELVANE_CONTROL_H
#define KELVANE_CONTROL_H

#include <windows.h>
#include <commctrl.h>

#include "services/services.h"

// What an operation works with: the connection it talks through, and whom
// it tells of each service it changed on the way (the main window brings
// that service's row up to date; NULL: nobody).
typedef struct CONTROL_CONTEXT {
    const SERVICE_CONNECTION *connection;
    void (*serviceChanged)(LPCWSTR serviceName);
} CONTROL_CONTEXT;

// worker.cpp: the request's worker thread. One runs at a time; while it
// runs the window cannot close.
extern HANDLE ControlWorkerThread;
// Starts a worker that sends the request to the named service; it works on
// its own copy of the name. FALSE while another worker still runs. A worker
// ends with the error of the call that failed when there is one, else with
// a CONTROL_NOT_YET_ result as it is, else with 0.
BOOL StartControlWorker(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                        int requestCode);
BOOL IsControlWorkerRunning(void);
// At the program's end: waits for the worker and lets its handle go.
void FinishControlWorker(void);
// Waits for a worker thread to end, answering meanwhile the messages that
// other threads send to this thread's windows (the workers drive the
// progress bar with SendMessageW).
void WaitForWorkerThread(HANDLE thread);

// answering.cpp: work on the connection's thread while the owner answers
// (see WaitAnswering); without a thread it runs at once. TRUE when the work
// ran; FALSE when 取消 ended the wait. The caller releases the work.
BOOL RunWorkAnswering(HWND owner, const SERVICE_CONNECTION *connection, CONNECTION_WORK *work,
                      UINT progressText);
// A call on the connection's thread that the owner waits for to the end,
// answering meanwhile (a write: no 取消). What the call answered, with its
// error in GetLastError().
BOOL CallAnswering(HWND owner, const SERVICE_CONNECTION *connection, CONNECTION_CALL call,
                   void *context, UINT progressText);
// QueryServiceState (without the accepted controls) through CallAnswering.
BOOL QueryServiceStateAnswering(HWND owner, const SERVICE_CONNECTION *connection,
                                LPCWSTR serviceName, DWORD *state);
// QueryServiceConfigAndStatus so; *cancelled when 取消 ended the wait.
BOOL ReadConfigAndStatusAnswering(HWND owner, const SERVICE_CONNECTION *connection,
                                  LPCWSTR serviceName, LPQUERY_SERVICE_CONFIGW *config,
                                  LPSERVICE_STATUS_PROCESS *status, BOOL *cancelled);
// HasDependentServices so; FALSE when 取消 ended the wait.
BOOL HasDependentsAnswering(HWND owner, const SERVICE_CONNECTION *connection,
                            LPCWSTR serviceName, BOOL *hasDependents);

// progress.cpp: the progress dialog and its poll worker, for the request of
// the control worker now running.
void ShowProgressDialog(HWND owner, const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                        int requestCode);
INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// dependencies.cpp: a start, pause or stop with the checks before it. A
// start first offers to start the stopped services it depends on; a stop of
// a service that others depend on goes through the conflict dialog first.
BOOL ControlServiceByName(HWND owner, const CONTROL_CONTEXT *context, LPCWSTR serviceName,
                          int requestCode);
// What the dependency check before a start came to.
typedef enum START_DEPENDENCIES {
    DEPENDENCIES_UNREADABLE  = 0,   // the service's configuration could not be read
    DEPENDENCIES_READY       = 1,   // go on: the dependency runs, or there is none
    DEPENDENCIES_GIVEN_UP    = -1,  // the user said No, or a dependency did not start
    DEPENDENCIES_NOT_STOPPED = -2,  // the service itself is not stopped
} START_DEPENDENCIES;
START_DEPENDENCIES CheckStartDependencies(HWND owner, const CONTROL_CONTEXT *context,
                                          LPCWSTR serviceName);

// restart.cpp: stop and start again, with the services that run on it
BOOL RestartServiceByName(HWND owner, const CONTROL_CONTEXT *context, LPCWSTR serviceName);

// conflict.cpp: the dependency conflict dialog of a service, handed through
// the dialog's creation parameter.
// Its tree as read: the service first, then the services that depend on
// it, each after the one it depends on, whatever their state.
#define CONFLICT_ITEM_TEXT_LENGTH 501
typedef struct CONFLICT_ITEM {
    WCHAR text[CONFLICT_ITEM_TEXT_LENGTH];  // name (display name)
    int   image;
    DWORD state;
    int   parent;                   // the item it hangs under; -1: the service itself
} CONFLICT_ITEM;
typedef struct CONFLICT_TREE {
    CONFLICT_ITEM *items;           // LocalAlloc'ed; NULL: the service did not open
    DWORD          count;
} CONFLICT_TREE;
// FALSE (and an empty tree) when the service does not open.
BOOL ReadConflictTree(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                      CONFLICT_TREE *tree);
void FreeConflictTree(CONFLICT_TREE *tree);
typedef struct CONFLICT_REQUEST {
    const SERVICE_CONNECTION *connection;
    LPCWSTR serviceName;
    BOOL dependentNotStopped;       // out: a listed dependent is not stopped
    const CONFLICT_TREE *tree;      // as read before the dialog; NULL: it reads its own
} CONFLICT_REQUEST;
INT_PTR CALLBACK DependencyConflictDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                              LPARAM lParam);
// Reads the tree (on another computer, on the connection's thread while the
// owner answers) and runs the conflict dialog on it; TRUE when the user
// chose to go on.
BOOL ConfirmStopWithDependents(HWND owner, const SERVICE_CONNECTION *connection,
                               LPCWSTR serviceName);
BOOL FillDependentsTree(HWND dialog, CONFLICT_REQUEST *request, DWORD stateFilter);
// Puts the service name into the title of the conflict or delete dialog
// (the control's template text is the format) and makes it bold; answers
// the font, which the dialog deletes when it closes.
HFONT SetWarningTitle(HWND dialog, int controlId, LPCWSTR serviceName);

// delete.cpp: the delete dialog of a service. It ends with DELETE_ATTEMPTED
// once the deletion was tried (the list is to be filled anew), else 0.
#define DELETE_ATTEMPTED 1
typedef struct DELETE_REQUEST {
    const CONTROL_CONTEXT *context;
    LPCWSTR serviceName;
} DELETE_REQUEST;
INT_PTR CALLBACK DeleteServiceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// bulk.cpp: one request for the services named
#define BULK_START    CONTROL_START
#define BULK_STOP     SERVICE_CONTROL_STOP
#define BULK_PAUSE    SERVICE_CONTROL_PAUSE
#define BULK_RESTART  CONTROL_RESTART
#define BULK_DELETE   CONTROL_DELETE
// Sent to the owner of a run when the requests have ended, before the
// summary shows: the owner brings its rows up to date, so that the user
// reads the summary beside what the system now has.
#define WM_BULK_RESULT (WM_APP + 0x33)
BOOL ControlServices(HWND owner, const SERVICE_CONNECTION *connection, const LPCWSTR *names,
                     int count, int request);
INT_PTR CALLBACK BulkProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
