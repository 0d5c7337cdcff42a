// The service control request and the worker thread that sends it, so that
// a slow service never holds up the main thread.
#include "control/control.h"

#include <commctrl.h>
#include <process.h>
#include <strsafe.h>

#include "app/app.h"
#include "mainwindow/mainwindow.h"

HANDLE ControlWorkerThread;
WCHAR CurrentServiceName[SERVICE_NAME_LENGTH];  // service of the running operation or dialog
int   CurrentRequestCode;                       // request of the last worker started

// Result of a request whose state right after it is not yet the target.
static int MissedTarget(DWORD control)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
        return -11;
    case SERVICE_CONTROL_PAUSE:
        return -12;
    default:
        return -10;
    }
}

static DWORD TargetState(DWORD control)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
        return SERVICE_STOPPED;
    case SERVICE_CONTROL_PAUSE:
        return SERVICE_PAUSED;
    default:
        return SERVICE_RUNNING;
    }
}

// Sends one request and compares the state right after it with the
// request's target. *error receives the error of the open or request call
// that failed, or 0 when they all succeeded: a call that succeeds leaves the
// last error as it was, so the last error alone says nothing about them.
static int RequestServiceControl(int requestCode, LPCWSTR serviceName, DWORD *error)
{
    SC_HANDLE own = NULL;
    SC_HANDLE manager = ServiceManagerHandle;
    SC_HANDLE service = NULL;
    SERVICE_STATUS status = {};
    DWORD control = (DWORD)requestCode;
    BOOL sent;
    int result = 0;

    *error = NO_ERROR;
    if (!manager) {
        own = OpenSCManagerW(NULL, NULL, SC_MANAGER_CREATE_SERVICE);
        manager = own;
        if (!manager) {
            *error = GetLastError();
            return 0;
        }
    }
    service = OpenServiceW(manager, serviceName, SERVICE_ALL_ACCESS);
    if (!service) {
        *error = GetLastError();
        goto done;
    }

    if (requestCode == CONTROL_START) {
        control = SERVICE_CONTROL_CONTINUE;
        if (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_PAUSED)
            sent = ControlService(service, SERVICE_CONTROL_CONTINUE, &status);
        else
            sent = StartServiceW(service, 0, NULL);
    } else {
        sent = ControlService(service, control, &status);
    }
    if (!sent)
        *error = GetLastError();
    result = sent ? 1 : 0;

    if (QueryServiceStatus(service, &status) && status.dwCurrentState != TargetState(control))
        result = MissedTarget(control);

done:
    if (service)
        CloseServiceHandle(service);
    if (own)
        CloseServiceHandle(own);
    return result;
}

// On return the thread's last error is 0 when the calls succeeded and the
// failing call's error otherwise.
int SendServiceControl(int requestCode, LPCWSTR serviceName)
{
    DWORD error;
    int result = RequestServiceControl(requestCode, serviceName, &error);

    SetLastError(error);
    return result;
}

// Exit code of a worker: the error of the call that failed, whatever state
// the service is in afterwards; otherwise a negative result as it is (not
// yet in the target state), or 0.
static unsigned WorkerExitCode(int requestCode, LPCWSTR serviceName)
{
    DWORD error;
    int result = RequestServiceControl(requestCode, serviceName, &error);

    if (error != NO_ERROR)
        return (unsigned)error;
    return result < 0 ? (unsigned)result : 0;
}

// Worker for the service named in CurrentServiceName.
static unsigned __stdcall ControlWorkerByName(void *parameter)
{
    return WorkerExitCode((int)(INT_PTR)parameter, CurrentServiceName);
}

BOOL IsControlWorkerRunning(void)
{
    DWORD exitCode = 0;

    if (!ControlWorkerThread)
        return FALSE;
    if (WaitForSingleObject(ControlWorkerThread, 0) == WAIT_OBJECT_0)
        return FALSE;
    return GetExitCodeThread(ControlWorkerThread, &exitCode) && exitCode == STILL_ACTIVE;
}

void FinishControlWorker(void)
{
    if (ControlWorkerThread) {
        WaitForSingleObject(ControlWorkerThread, INFINITE);
        CloseHandle(ControlWorkerThread);
        ControlWorkerThread = NULL;
    }
}

// Starts a worker unless the previous one still runs; the previous one's
// handle is closed here, once it has ended.
static BOOL StartControlWorker(unsigned (__stdcall *body)(void *), int requestCode)
{
    if (IsControlWorkerRunning())
        return FALSE;
    if (ControlWorkerThread) {
        WaitForSingleObject(ControlWorkerThread, INFINITE);
        CloseHandle(ControlWorkerThread);
        ControlWorkerThread = NULL;
    }
    CurrentRequestCode = requestCode;
    ControlWorkerThread = (HANDLE)_beginthreadex(NULL, 0, body, (void *)(INT_PTR)requestCode,
                                                 0, NULL);
    return ControlWorkerThread != NULL;
}

BOOL StartControlWorkerForName(LPCWSTR serviceName, int requestCode)
{
    // The running worker may still read the name: leave it alone.
    if (IsControlWorkerRunning())
        return FALSE;
    // The caller may hand over CurrentServiceName itself.
    if (serviceName != CurrentServiceName) {
        CurrentServiceName[0] = L'\0';
        StringCchCopyW(CurrentServiceName, _countof(CurrentServiceName), serviceName);
    }
    return StartControlWorker(ControlWorkerByName, requestCode);
}

void WaitForWorkerThread(HANDLE thread)
{
    MSG message;

    if (!thread)
        return;
    while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE) ==
           WAIT_OBJECT_0 + 1)
        PeekMessageW(&message, NULL, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}
