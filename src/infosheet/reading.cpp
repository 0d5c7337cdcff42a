// What the sheet shows of its service, read in one go before the sheet
// opens, so that on another computer the reading runs on the connection's
// thread while the window answers; the pages only show it. What a page
// writes, and what it reads again after a write, it reads itself.
#include "infosheet/infosheet.h"

// The state a service is in now (0 when it cannot be asked).
static DWORD CurrentState(const SERVICE_CONNECTION *connection, LPCWSTR serviceName)
{
    OwnedServiceHandle service(OpenConnectionService(connection, serviceName,
                                                     SERVICE_RIGHTS_STATE));
    SERVICE_STATUS_PROCESS status;
    DWORD needed = 0;

    if (service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (LPBYTE)&status,
                                        sizeof(status), &needed))
        return status.dwCurrentState;
    return 0;
}

// What the service depends on, each with its state as it is now; a group
// has none.
static void ReadDependencyStates(const SERVICE_CONNECTION *connection, SHEET_CONTENT *content)
{
    const QUERY_SERVICE_CONFIGW *config = content->details.config;
    DWORD count = 0;

    if (!config || !config->lpDependencies)
        return;
    for (LPCWSTR name = config->lpDependencies; *name; name += lstrlenW(name) + 1)
        count++;
    content->dependencyStates = AllocateLocal<DWORD>(count + 1);
    if (!content->dependencyStates)
        return;
    DWORD index = 0;
    for (LPCWSTR name = config->lpDependencies; *name; name += lstrlenW(name) + 1, index++)
        if (name[0] != SC_GROUP_IDENTIFIERW)
            content->dependencyStates[index] = CurrentState(connection, name);
}

// The services that depend on it, whatever their state, each with the state
// it is in now rather than as the enumeration reported it.
static void ReadDependents(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                           SHEET_CONTENT *content)
{
    DWORD needed = 0;
    DWORD count = 0;
    OwnedServiceHandle service(OpenConnectionService(connection, serviceName,
                                                     SERVICE_RIGHTS_DEPENDENTS));

    if (!service)
        return;
    // Success with no buffer: nothing depends on the service.
    if (EnumDependentServicesW(service, SERVICE_STATE_ALL, NULL, 0, &needed, &count)) {
        content->dependentsRead = TRUE;
        return;
    }
    OwnedLocal<ENUM_SERVICE_STATUSW> dependents(ReadDependentServices(service, SERVICE_STATE_ALL,
                                                                      &count));
    if (!dependents)
        return;
    content->dependents = AllocateLocal<SHEET_NAMED_STATE>(count + 1);
    if (!content->dependents)
        return;
    for (DWORD index = 0; index < count; index++) {
        SHEET_NAMED_STATE *named = &content->dependents[index];
        lstrcpynW(named->name, dependents.Get()[index].lpServiceName, _countof(named->name));
        named->state = CurrentState(connection, named->name);
    }
    content->dependentCount = count;
    content->dependentsRead = TRUE;
}

void ReadSheetContent(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                      SHEET_CONTENT *content)
{
    ZeroMemory(content, sizeof(*content));
    if (!ReadServiceDetails(connection, serviceName, &content->details))
        FreeServiceDetails(&content->details);
    const QUERY_SERVICE_CONFIGW *config = content->details.config;

    // A self-built service shows how its host keeps the program running.
    content->hostRecordRead = ReadHostRecord(connection, serviceName, &content->hostRecord);
    content->hostUnreadable = !content->hostRecordRead && !connection->machine &&
                              IsMarkedSelfBuilt(connection, serviceName);
    content->hostingRead = config && (config->dwServiceType & SERVICE_WIN32_OWN_PROCESS) &&
                           ReadHostingParameters(connection, serviceName, &content->hosting,
                                                 sizeof(content->hosting));
    ReadSheetFile(connection, content);
    ReadDependencyStates(connection, content);
    ReadDependents(connection, serviceName, content);
    // A driver has no recovery.
    if (config && !(config->dwServiceType & SERVICE_DRIVER))
        content->failureActions = ReadStoredRecovery(connection, serviceName,
                                                     &content->nonCrashRead,
                                                     &content->nonCrashFailures);
}

void FreeSheetContent(SHEET_CONTENT *content)
{
    FreeServiceDetails(&content->details);
    LocalFree(content->dependencyStates);
    LocalFree(content->dependents);
    LocalFree(content->failureActions);
    // Not shown: the file page never opened.
    if (content->file.icon)
        DestroyIcon(content->file.icon);
    ZeroMemory(content, sizeof(*content));
}
