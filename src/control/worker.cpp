// The worker thread that sends a service control request, so that a slow
// service never holds up the main thread.
#include "control/control.h"

#include <process.h>
#include <string.h>

HANDLE ControlWorkerThread;

// What a worker acts on: its own copy, freed by the worker when it ends.
typedef struct CONTROL_REQUEST {
    const SERVICE_CONNECTION *connection;   // lives as long as the program
    int   requestCode;
    WCHAR serviceName[SERVICE_NAME_LENGTH + 1];
} CONTROL_REQUEST;

// Exit code of a worker: the error of the call that failed, whatever state
// the service is in afterwards; otherwise a result that is not yet the
// target as it is, or 0.
static unsigned __stdcall ControlWorker(void *parameter)
{
    OwnedLocal<CONTROL_REQUEST> request((CONTROL_REQUEST *)parameter);
    DWORD error;
    CONTROL_RESULT result = RequestServiceControl(request.Get()->connection,
                                                  request.Get()->requestCode,
                                                  request.Get()->serviceName, &error);

    if (error != NO_ERROR)
        return (unsigned)error;
    return result < 0 ? (unsigned)result : 0;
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
BOOL StartControlWorker(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                        int requestCode)
{
    if (IsControlWorkerRunning())
        return FALSE;
    FinishControlWorker();

    OwnedLocal<CONTROL_REQUEST> request(AllocateLocal<CONTROL_REQUEST>(1));
    if (!request)
        return FALSE;
    request.Get()->connection = connection;
    request.Get()->requestCode = requestCode;
    lstrcpynW(request.Get()->serviceName, serviceName, _countof(request.Get()->serviceName));
    ControlWorkerThread = (HANDLE)_beginthreadex(NULL, 0, ControlWorker, request.Get(), 0, NULL);
    if (!ControlWorkerThread)
        return FALSE;
    request.Detach();   // the worker's now
    return TRUE;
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
