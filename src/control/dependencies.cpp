// The two ways into a start, pause or stop: for the selected service and for
// a named one. A start first offers to start the stopped services it depends
// on; a stop of a service that others depend on goes through the conflict
// dialog first.
#include "control/control.h"

#include <commctrl.h>
#include <strsafe.h>

#include "app/app.h"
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

// A dependency's start selects that dependency's row. The worker started by
// selection takes the first selected row, so the row the command is about
// must be first again, alone.
static void KeepRowFirstSelected(int row)
{
    LVITEMW item = {};

    if ((int)SendMessageW(ServiceListView, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED) == row)
        return;
    item.stateMask = LVIS_SELECTED;
    item.state = 0;
    SendMessageW(ServiceListView, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&item);
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(ServiceListView, LVM_SETITEMSTATE, row, (LPARAM)&item);
}

BOOL ControlSelectedService(HWND owner, int requestCode)
{
    WCHAR name[SERVICE_NAME_LENGTH];
    int row = ReadSelectedServiceName(name, _countof(name));

    if (row < 0)
        return FALSE;
    if (!owner)
        owner = GetFocus();

    if (requestCode == SERVICE_CONTROL_STOP && HasDependentServices(name) &&
        !ConfirmStopWithDependents(owner, name))
        return FALSE;
    if (requestCode == CONTROL_START) {
        if (CheckStartDependencies(owner, name) == -1)
            return FALSE;
        KeepRowFirstSelected(row);
    }

    if (!StartControlWorkerForSelection(requestCode))
        return FALSE;
    ShowProgressDialog(name, owner);
    return TRUE;
}

BOOL ControlServiceByName(HWND owner, LPCWSTR serviceName, int requestCode)
{
    // Starting the dependencies rewrites CurrentServiceName, which the
    // caller may have passed.
    WCHAR name[SERVICE_NAME_LENGTH] = L"";

    StringCchCopyW(name, _countof(name), serviceName);
    if (!owner)
        owner = GetFocus();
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
            result = ControlServiceByName(owner, dependency, CONTROL_START);
            WaitForWorkerThread(ControlWorkerThread);
            RefreshServiceRow(dependency);
        }
    } else {
        result = 1;
    }

done:
    LocalFree(config);
    LocalFree(status);
    return result;
}
