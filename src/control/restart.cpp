// Restart (重新启动): stop a service, then start it again, through the same
// worker, progress dialog, checks and messages as stop and start. Services
// that run on it are named in one question first; agreed to, they are
// stopped before it, in the order the Service Control Manager gives (the
// ones that depend on them first), and started again afterwards in the
// reverse order.
#include "control/control.h"

#include <stdlib.h>
#include <strsafe.h>

#include "app/app.h"
#include "ui/ui.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"

#define DEPENDENT_NAMES_LENGTH 1024     // the list in the question

// The active services that depend on the service, in the order they must
// stop; NULL with *count 0 when there are none or they cannot be read.
static ENUM_SERVICE_STATUSW *ActiveDependents(LPCWSTR serviceName, DWORD *count)
{
    SC_HANDLE own = NULL;
    SC_HANDLE manager = ServiceManagerHandle;
    SC_HANDLE service = NULL;
    ENUM_SERVICE_STATUSW *dependents = NULL;
    DWORD needed = 0;

    *count = 0;
    if (!manager) {
        own = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
        manager = own;
        if (!manager)
            return NULL;
    }
    service = OpenServiceW(manager, serviceName, SERVICE_ENUMERATE_DEPENDENTS);
    if (!service)
        goto done;
    if (EnumDependentServicesW(service, SERVICE_ACTIVE, NULL, 0, &needed, count) ||
        GetLastError() != ERROR_MORE_DATA || needed == 0) {
        *count = 0;
        goto done;
    }
    dependents = (ENUM_SERVICE_STATUSW *)malloc(needed);
    if (!dependents ||
        !EnumDependentServicesW(service, SERVICE_ACTIVE, dependents, needed, &needed, count)) {
        free(dependents);
        dependents = NULL;
        *count = 0;
    }

done:
    if (service)
        CloseServiceHandle(service);
    if (own)
        CloseServiceHandle(own);
    return dependents;
}

// One stop or start with the worker and the progress dialog, which says
// why when it does not take. TRUE when the service reached the state.
static BOOL RunControlStep(HWND owner, LPCWSTR serviceName, int requestCode)
{
    DWORD state = 0;
    DWORD target = requestCode == SERVICE_CONTROL_STOP ? SERVICE_STOPPED : SERVICE_RUNNING;

    if (!StartControlWorkerForName(serviceName, requestCode))
        return FALSE;
    ShowProgressDialog(serviceName, owner);
    WaitForWorkerThread(ControlWorkerThread);
    RefreshServiceRow(serviceName);
    return QueryServiceState(serviceName, &state, NULL) && state == target;
}

BOOL RestartServiceByName(HWND owner, LPCWSTR serviceName)
{
    WCHAR name[SERVICE_NAME_LENGTH] = L"";
    WCHAR names[DEPENDENT_NAMES_LENGTH] = L"";
    ENUM_SERVICE_STATUSW *dependents;
    DWORD count;
    DWORD stopped = 0;
    DWORD state = 0;
    BOOL restarted = FALSE;

    StringCchCopyW(name, _countof(name), serviceName);
    if (!owner)
        owner = GetFocus();
    dependents = ActiveDependents(name, &count);
    if (count > 0) {
        for (DWORD i = 0; i < count; i++) {
            StringCchCatW(names, _countof(names), L"\n    ");
            StringCchCatW(names, _countof(names), dependents[i].lpServiceName);
        }
        if (ShowMessage(AppInstance, owner, FALSE, MB_YESNO | MB_ICONQUESTION,
                        IDS_RESTART_DEPENDENTS_ASK, IDS_APP_CAPTION, name, names) != IDYES) {
            free(dependents);
            return FALSE;
        }
    }

    while (stopped < count &&
           RunControlStep(owner, dependents[stopped].lpServiceName, SERVICE_CONTROL_STOP))
        stopped++;
    if (stopped == count && RunControlStep(owner, name, SERVICE_CONTROL_STOP) &&
        ControlServiceByName(owner, name, CONTROL_START)) {
        WaitForWorkerThread(ControlWorkerThread);
        RefreshServiceRow(name);
        restarted = QueryServiceState(name, &state, NULL) && state == SERVICE_RUNNING;
    }
    // The services stopped on the way run again, those they depend on
    // first, whatever became of the restart: they can only start while the
    // service runs, and their own progress dialog says so when it does not.
    while (stopped > 0 && QueryServiceState(name, &state, NULL) && state == SERVICE_RUNNING) {
        stopped--;
        if (!RunControlStep(owner, dependents[stopped].lpServiceName, CONTROL_START))
            restarted = FALSE;
    }
    free(dependents);
    return restarted;
}

BOOL RestartSelectedService(HWND owner)
{
    WCHAR name[SERVICE_NAME_LENGTH];
    BOOL restarted;

    if (ReadSelectedServiceName(name, _countof(name)) < 0)
        return FALSE;
    restarted = RestartServiceByName(owner, name);
    // Each step selected its service's row: the restarted service's row is
    // the selection again, alone.
    ListView_SetItemState(ServiceListView, -1, 0, LVIS_SELECTED);
    SelectServiceRow(name);
    return restarted;
}
