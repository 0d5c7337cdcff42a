// A start, pause or stop of a named service with the checks before it. A
// start first offers to start the stopped services it depends on; a stop of
// a service that others depend on goes through the conflict dialog first.
#include "control/control.h"

#include <strsafe.h>

#include "resources/resource.h"
#include "ui/ui.h"

static void TellServiceChanged(const CONTROL_CONTEXT *context, LPCWSTR serviceName)
{
    if (context->serviceChanged)
        context->serviceChanged(serviceName);
}

BOOL ControlServiceByName(HWND owner, const CONTROL_CONTEXT *context, LPCWSTR serviceName,
                          int requestCode)
{
    // The questions, the request and the progress dialog act on this copy.
    WCHAR name[SERVICE_NAME_LENGTH] = L"";

    StringCchCopyW(name, _countof(name), serviceName);
    if (!owner)
        owner = GetFocus();
    BOOL hasDependents = FALSE;
    if (requestCode == SERVICE_CONTROL_STOP &&
        (!HasDependentsAnswering(owner, context->connection, name, &hasDependents) ||
         (hasDependents && !ConfirmStopWithDependents(owner, context->connection, name))))
        return FALSE;
    if (requestCode == CONTROL_START && CheckStartDependencies(owner, context, name) == DEPENDENCIES_GIVEN_UP)
        return FALSE;
    if (!StartControlWorker(context->connection, name, requestCode))
        return FALSE;
    ShowProgressDialog(owner, context->connection, name, requestCode);
    return TRUE;
}

START_DEPENDENCIES CheckStartDependencies(HWND owner, const CONTROL_CONTEXT *context,
                                          LPCWSTR serviceName)
{
    LPQUERY_SERVICE_CONFIGW configBlock;
    LPSERVICE_STATUS_PROCESS statusBlock;
    BOOL cancelled;

    if (!ReadConfigAndStatusAnswering(owner, context->connection, serviceName, &configBlock,
                                      &statusBlock, &cancelled))
        return cancelled ? DEPENDENCIES_GIVEN_UP : DEPENDENCIES_UNREADABLE;
    OwnedLocal<QUERY_SERVICE_CONFIGW> config(configBlock);
    OwnedLocal<SERVICE_STATUS_PROCESS> status(statusBlock);

    if (status.Get()->dwCurrentState != SERVICE_STOPPED)
        return DEPENDENCIES_NOT_STOPPED;
    // Only the first dependency is looked at; a group entry ("+...") names
    // no service, so its check fails and asks nothing.
    LPCWSTR dependency = config.Get()->lpDependencies;
    if (!dependency || !dependency[0])
        return DEPENDENCIES_READY;

    // Down the chain first: the deepest stopped service is asked about first.
    // A dependency that is not stopped, or cannot be read, is not asked about.
    START_DEPENDENCIES below = CheckStartDependencies(owner, context, dependency);
    if (below == DEPENDENCIES_GIVEN_UP)
        return DEPENDENCIES_GIVEN_UP;
    if (below != DEPENDENCIES_READY)
        return DEPENDENCIES_READY;
    if (ShowMessage(AppInstance, owner, FALSE, MB_YESNO | MB_ICONEXCLAMATION,
                    IDS_START_DEPENDENCY_ASK, IDS_APP_CAPTION, serviceName, dependency) != IDYES)
        return DEPENDENCIES_GIVEN_UP;

    ControlServiceByName(owner, context, dependency, CONTROL_START);
    WaitForWorkerThread(ControlWorkerThread);
    TellServiceChanged(context, dependency);
    // The service cannot run without it: a dependency that did not start
    // (its own dialog has said why) ends the chain here.
    LPQUERY_SERVICE_CONFIGW dependencyConfig;
    LPSERVICE_STATUS_PROCESS dependencyStatus;
    BOOL running = ReadConfigAndStatusAnswering(owner, context->connection, dependency,
                                                &dependencyConfig, &dependencyStatus,
                                                &cancelled) &&
                   dependencyStatus->dwCurrentState == SERVICE_RUNNING;
    LocalFree(dependencyConfig);
    LocalFree(dependencyStatus);
    return running ? DEPENDENCIES_READY : DEPENDENCIES_GIVEN_UP;
}
