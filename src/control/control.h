// Service control: start, pause, continue and stop through a worker thread
// and a progress dialog; the dependency checks before them; the dependency
// conflict dialog; deletion.
#ifndef KELVANE_CONTROL_H
#define KELVANE_CONTROL_H

#include <windows.h>
#include <commctrl.h>

#include "services/services.h"

// Request code for starting a service, or continuing it when it is paused.
#define CONTROL_START (-1)

extern HANDLE ControlWorkerThread;                      // service control worker while it exists
extern WCHAR  CurrentServiceName[SERVICE_NAME_LENGTH];  // service of the running operation
extern int    CurrentRequestCode;                       // request of the last worker started
extern HANDLE PollWorkerThread;                         // while the progress dialog polls
extern BOOL   DependentNotStopped;                      // set while the conflict tree fills

// worker.cpp: the request and the worker threads
// 1, 0, or -10/-11/-12 when the state right after the request is not yet the
// target; leaves the last error at 0 when the calls succeeded, else at the
// failing call's error. A worker ends with that error when there is one,
// else with the negative result, else with 0.
int  SendServiceControl(int requestCode, LPCWSTR serviceName);
BOOL StartControlWorkerForName(LPCWSTR serviceName, int requestCode);
// Whether a control worker still runs; at the program's end, waits for it
// and lets its handle go.
BOOL IsControlWorkerRunning(void);
void FinishControlWorker(void);
// Waits for a worker thread to end, answering meanwhile the messages that
// other threads send to this thread's windows (the workers read the list and
// drive the progress bar with SendMessageW).
void WaitForWorkerThread(HANDLE thread);

// progress.cpp: the progress dialog and its poll worker
void ShowProgressDialog(LPCWSTR serviceName, HWND owner);
INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// rows.cpp: bringing list rows up to date after an operation
void UpdateServiceRow(int row, HWND listView, LPCWSTR serviceName);
void RefreshSelectedRow(void);
void RefreshServiceRow(LPCWSTR serviceName);
void SelectServiceRow(LPCWSTR serviceName);

// dependencies.cpp: the checks before a start or stop
BOOL ControlSelectedService(HWND owner, int requestCode);
BOOL ControlServiceByName(HWND owner, LPCWSTR serviceName, int requestCode);
int  CheckStartDependencies(HWND owner, LPCWSTR serviceName);

// restart.cpp: stop and start again, with the services that run on it
BOOL RestartServiceByName(HWND owner, LPCWSTR serviceName);
BOOL RestartSelectedService(HWND owner);

// conflict.cpp: the dependency conflict dialog
INT_PTR CALLBACK DependencyConflictDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                              LPARAM lParam);
BOOL FillDependentsTree(LPCWSTR serviceName, HWND dialog, DWORD stateFilter);
void AddDependentServices(HWND tree, SC_HANDLE service, DWORD stateFilter, HTREEITEM parent);
// Puts the service name into the title of the conflict or delete dialog
// (the control's template text is the format) and makes it bold; answers
// the font, which the dialog deletes when it closes.
HFONT SetWarningTitle(HWND dialog, int controlId, LPCWSTR serviceName);

// delete.cpp: deleting a service
INT_PTR CALLBACK DeleteServiceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
BOOL DeleteServiceAndEventSource(SC_HANDLE manager, LPCWSTR serviceName);

// bulk.cpp: one request for every selected service
#define BULK_START    CONTROL_START
#define BULK_STOP     SERVICE_CONTROL_STOP
#define BULK_PAUSE    SERVICE_CONTROL_PAUSE
#define BULK_RESTART  (-2)
#define BULK_DELETE   (-3)
BOOL ControlSelectedServices(HWND owner, int request);
// Puts the names in start order (what a service depends on first), or with
// dependentsFirst in stop order.
void OrderServicesByDependencies(LPCWSTR *names, int count, BOOL dependentsFirst);
INT_PTR CALLBACK BulkProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
