// The two ways into a start, pause or stop: for the selected service and for
// a named one. A start first offers to start the stopped services it depends
// on; a stop of a service that others depend on goes through the conflict
// dialog first.
#include "control/control.h"

#include <commctrl.h>
#include <strsafe.h>

#include "base/base.h"
#include "mainwindow/mainwindow.h"
#include "resources/resource.h"
#include "ui/ui.h"

// Conflict dialog answer that lets the stop go ahead ("忽略并继续执行操作").
#define CONFLICT_IGNORE 1

// Runs the conflict dialog for a service that others depend on; TRUE when
// the user chose to stop it all the same.
static BOOL ConfirmStopWithDependents(HWND owner, LPCWSTR serviceName)
{
    LPDLGTEMPLATEW copy = LoadDialogTemplate(AppInstance, IDD_DEPENDENCY_CONFLICT);
    INT_PTR choice;

    if (!copy)
        return FALSE;
    choice = DialogBoxIndirectParamW(AppInstance, copy, owner, DependencyConflictDialogProc,
                                     (LPARAM)serviceName);
    LocalFree(copy);
    return choice == CONFLICT_IGNORE;
}

// A dependency's start selects that dependency's row: the row of the service
// the command is about becomes the first selected one again, alone.
static void KeepServiceRowFirstSelected(LPCWSTR serviceName)
{
    WCHAR first[SERVICE_NAME_LENGTH];
    LVITEMW item = {};

    if (ReadSelectedServiceName(first, _countof(first)) >= 0 && lstrcmpW(first, serviceName) == 0)
        return;
    item.stateMask = LVIS_SELECTED;
    item.state = 0;
    SendMessageW(ServiceListView, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&item);
    SelectServiceRow(serviceName);
}

// The selected service is named once, here: the questions, the request and
// the progress dialog all act on that name, whatever the selection does in
// the meantime.
BOOL ControlSelectedService(HWND owner, int requestCode)
{
    WCHAR name[SERVICE_NAME_LENGTH];
    BOOL ran;

    if (ReadSelectedServiceName(name, _countof(name)) < 0)
        return FALSE;
    ran = ControlServiceByName(owner, name, requestCode);
    KeepServiceRowFirstSelected(name);
    return ran;
}

BOOL ControlServiceByName(HWND owner, LPCWSTR serviceName, int requestCode)
{
    // Starting the dependencies rewrites CurrentServiceName, which the
    // caller may have passed.
    WCHAR name[SERVICE_NAME_LENGTH] = L"";

    StringCchCopyW(name, _countof(name), serviceName);
    if (!owner)
        owner = GetFocus();
    if (requestCode == SERVICE_CONTROL_STOP && HasDependentServices(name) &&
        !ConfirmStopWithDependents(owner, name))
        return FALSE;
    if (requestCode == CONTROL_START && CheckStartDependencies(owner, name) == -1)
        return FALSE;
    if (!StartControlWorkerForName(name, requestCode))
        return FALSE;
    ShowProgressDialog(name, owner);
    return TRUE;
}

int CheckStartDependencies(HWND owner, LPCWSTR serviceName)
{
    LPQUERY_SERVICE_CONFIGW config;
    LPSERVICE_STATUS_PROCESS status;
    LPCWSTR dependency;
    int below;
    int result;

    if (!QueryServiceConfigAndStatus(NULL, serviceName, &config, &status))
        return 0;

    if (status->dwCurrentState != SERVICE_STOPPED) {
        result = -2;
        goto done;
    }
    // Only the first dependency is looked at; a group entry ("+...") names
    // no service, so its check fails and asks nothing.
    dependency = config->lpDependencies;
    if (!dependency || !dependency[0]) {
        result = 1;
        goto done;
    }

    // Down the chain first: the deepest stopped service is asked about first.
    below = CheckStartDependencies(owner, dependency);
    if (below == -1) {
        result = -1;
    } else if (below > 0) {
        if (ShowMessage(AppInstance, owner, FALSE, MB_YESNO | MB_ICONEXCLAMATION,
                        IDS_START_DEPENDENCY_ASK, IDS_APP_CAPTION, serviceName,
                        dependency) != IDYES) {
            result = -1;
        } else {
            DWORD state = 0;

            ControlServiceByName(owner, dependency, CONTROL_START);
            WaitForWorkerThread(ControlWorkerThread);
            RefreshServiceRow(dependency);
            // The service cannot run without it: a dependency that did not
            // start (its own dialog has said why) ends the chain here.
            result = QueryServiceState(dependency, &state, NULL) && state == SERVICE_RUNNING ? 1
                                                                                             : -1;
        }
    } else {
        result = 1;
    }

done:
    LocalFree(config);
    LocalFree(status);
    return result;
}
