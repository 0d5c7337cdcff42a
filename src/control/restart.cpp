// Restart (重新启动): stop a service, then start it again, through the same
// worker, progress dialog, checks and messages as stop and start. Services
// that run on it are named in one question first; agreed to, they are
// stopped before it, in the order the Service Control Manager gives (the
// ones that depend on them first), and started again afterwards in the
// reverse order.
#include "control/control.h"

#include <strsafe.h>

#include "resources/resource.h"
#include "ui/ui.h"

#define DEPENDENT_NAMES_LENGTH 1024     // the list in the question

typedef struct DEPENDENTS_CALL {
    LPCWSTR               serviceName;
    ENUM_SERVICE_STATUSW *dependents;
    DWORD                 count;
} DEPENDENTS_CALL;

static BOOL ReadActiveDependents(const SERVICE_CONNECTION *connection, void *context)
{
    DEPENDENTS_CALL *call = (DEPENDENTS_CALL *)context;

    OwnedServiceHandle service(OpenConnectionService(connection, call->serviceName,
                                                     SERVICE_RIGHTS_DEPENDENTS));
    if (service)
        call->dependents = ReadDependentServices(service, SERVICE_ACTIVE, &call->count);
    return call->dependents != NULL;
}

// The active services that depend on the service, in the order they must
// stop; NULL with *count 0 when there are none or they cannot be read.
static ENUM_SERVICE_STATUSW *ActiveDependents(HWND owner, const SERVICE_CONNECTION *connection,
                                              LPCWSTR serviceName, DWORD *count)
{
    DEPENDENTS_CALL call = { serviceName, NULL, 0 };

    CallAnswering(owner, connection, ReadActiveDependents, &call, IDS_READING_SERVICE);
    *count = call.dependents ? call.count : 0;
    return call.dependents;
}

static LPCWSTR DependentName(const void *items, int index)
{
    return ((const ENUM_SERVICE_STATUSW *)items)[index].lpServiceName;
}

// One stop or start with the worker and the progress dialog, which says
// why when it does not take. TRUE when the service reached the state.
static BOOL RunControlStep(HWND owner, const CONTROL_CONTEXT *context, LPCWSTR serviceName,
                           int requestCode)
{
    DWORD state = 0;
    DWORD target = requestCode == SERVICE_CONTROL_STOP ? SERVICE_STOPPED : SERVICE_RUNNING;

    if (!StartControlWorker(context->connection, serviceName, requestCode))
        return FALSE;
    ShowProgressDialog(owner, context->connection, serviceName, requestCode);
    WaitForWorkerThread(ControlWorkerThread);
    if (context->serviceChanged)
        context->serviceChanged(serviceName);
    return QueryServiceStateAnswering(owner, context->connection, serviceName, &state) &&
           state == target;
}

static BOOL IsRunning(HWND owner, const SERVICE_CONNECTION *connection, LPCWSTR serviceName)
{
    DWORD state = 0;
    return QueryServiceStateAnswering(owner, connection, serviceName, &state) &&
           state == SERVICE_RUNNING;
}

BOOL RestartServiceByName(HWND owner, const CONTROL_CONTEXT *context, LPCWSTR serviceName)
{
    WCHAR name[SERVICE_NAME_LENGTH] = L"";
    WCHAR names[DEPENDENT_NAMES_LENGTH] = L"";
    DWORD count;
    DWORD stopped = 0;
    BOOL restarted = FALSE;

    StringCchCopyW(name, _countof(name), serviceName);
    if (!owner)
        owner = GetFocus();
    OwnedLocal<ENUM_SERVICE_STATUSW> dependents(ActiveDependents(owner, context->connection,
                                                                 name, &count));
    if (count > 0) {
        BuildNameList(names, _countof(names), dependents.Get(), (int)count, DependentName,
                      (int)count);
        if (ShowMessage(AppInstance, owner, FALSE, MB_YESNO | MB_ICONQUESTION,
                        IDS_RESTART_DEPENDENTS_ASK, IDS_APP_CAPTION, name, names) != IDYES)
            return FALSE;
    }

    while (stopped < count &&
           RunControlStep(owner, context, dependents.Get()[stopped].lpServiceName,
                          SERVICE_CONTROL_STOP))
        stopped++;
    if (stopped == count && RunControlStep(owner, context, name, SERVICE_CONTROL_STOP) &&
        ControlServiceByName(owner, context, name, CONTROL_START)) {
        WaitForWorkerThread(ControlWorkerThread);
        if (context->serviceChanged)
            context->serviceChanged(name);
        restarted = IsRunning(owner, context->connection, name);
    }
    // The services stopped on the way run again, those they depend on
    // first, whatever became of the restart: they can only start while the
    // service runs, and their own progress dialog says so when it does not.
    while (stopped > 0 && IsRunning(owner, context->connection, name)) {
        stopped--;
        if (!RunControlStep(owner, context, dependents.Get()[stopped].lpServiceName,
                            CONTROL_START))
            restarted = FALSE;
    }
    return restarted;
}
