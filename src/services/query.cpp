// Reads one service's configuration, description and status, and answers
// whether a service exists, its state and whether others depend on it.
// Nothing is cached: every call opens the service, asks and closes it.
#include "services/services.h"

#include "app/app.h"

SERVICE_DETAILS CurrentServiceDetails;

// The shared Service Control Manager handle, or one opened for this call
// with the given access (then *own receives it for closing).
static SC_HANDLE TakeServiceManager(DWORD access, SC_HANDLE *own)
{
    *own = NULL;
    if (ServiceManagerHandle)
        return ServiceManagerHandle;
    *own = OpenSCManagerW(NULL, NULL, access);
    return *own;
}

// Frees a block without disturbing the last error of the call that failed.
static void FreeBlock(LPVOID block)
{
    if (block) {
        DWORD error = GetLastError();
        LocalFree(block);
        SetLastError(error);
    }
}

// The three queries in one shape, so that one routine reads each block.
typedef BOOL (*BLOCK_QUERY)(SC_HANDLE service, LPBYTE buffer, DWORD size, LPDWORD needed);

static BOOL QueryConfig(SC_HANDLE service, LPBYTE buffer, DWORD size, LPDWORD needed)
{
    return QueryServiceConfigW(service, (LPQUERY_SERVICE_CONFIGW)buffer, size, needed);
}

static BOOL QueryDescription(SC_HANDLE service, LPBYTE buffer, DWORD size, LPDWORD needed)
{
    return QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, buffer, size, needed);
}

static BOOL QueryStatus(SC_HANDLE service, LPBYTE buffer, DWORD size, LPDWORD needed)
{
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, buffer, size, needed);
}

// Reads a variable-size block in two calls: a probe for the size, then a
// block of exactly that size. Answers the block, or null with everything
// released.
static LPVOID QueryBlock(SC_HANDLE service, BLOCK_QUERY query)
{
    DWORD needed = 0;
    if (query(service, NULL, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return NULL;
    LPBYTE block = (LPBYTE)LocalAlloc(LMEM_FIXED, needed);
    if (block && query(service, block, needed, &needed))
        return block;
    FreeBlock(block);
    return NULL;
}

static void CloseServiceKeepingError(SC_HANDLE handle)
{
    if (handle) {
        DWORD error = GetLastError();
        CloseServiceHandle(handle);
        SetLastError(error);
    }
}

BOOL ReadServiceDetails(SERVICE_DETAILS *details, LPCWSTR serviceName)
{
    SC_HANDLE own;
    SC_HANDLE service = NULL;
    LPVOID config = NULL;
    LPVOID description = NULL;
    LPVOID status = NULL;
    BOOL result = FALSE;

    details->config = NULL;
    details->description = NULL;
    details->status = NULL;
    details->delayedAutoStart = FALSE;

    SC_HANDLE manager = TakeServiceManager(SC_MANAGER_ALL_ACCESS, &own);
    if (!manager)
        return FALSE;
    service = OpenServiceW(manager, serviceName, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
    if (!service)
        goto done;

    if (!(config = QueryBlock(service, QueryConfig)) ||
        !(description = QueryBlock(service, QueryDescription)) ||
        !(status = QueryBlock(service, QueryStatus)))
        goto done;

    details->config = (LPQUERY_SERVICE_CONFIGW)config;
    details->description = (LPSERVICE_DESCRIPTIONW)description;
    details->status = (LPSERVICE_STATUS_PROCESS)status;
    config = description = status = NULL;
    // A service that keeps no such setting starts without delay.
    QueryDelayedAutoStart(service, &details->delayedAutoStart);
    result = TRUE;

done:
    FreeBlock(config);
    FreeBlock(description);
    FreeBlock(status);
    CloseServiceKeepingError(service);
    CloseServiceKeepingError(own);
    return result;
}

BOOL QueryServiceConfigAndStatus(SC_HANDLE service, LPCWSTR serviceName,
                                 LPQUERY_SERVICE_CONFIGW *config,
                                 LPSERVICE_STATUS_PROCESS *status)
{
    SC_HANDLE own = NULL;
    SC_HANDLE opened = NULL;
    LPVOID configBlock = NULL;
    LPVOID statusBlock = NULL;
    BOOL result = FALSE;

    *config = NULL;
    *status = NULL;

    if (!service) {
        SC_HANDLE manager = TakeServiceManager(SC_MANAGER_ALL_ACCESS, &own);
        if (!manager)
            return FALSE;
        opened = OpenServiceW(manager, serviceName, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
        if (!opened)
            goto done;
        service = opened;
    }

    if (!(configBlock = QueryBlock(service, QueryConfig)) ||
        !(statusBlock = QueryBlock(service, QueryStatus)))
        goto done;

    *config = (LPQUERY_SERVICE_CONFIGW)configBlock;
    *status = (LPSERVICE_STATUS_PROCESS)statusBlock;
    configBlock = statusBlock = NULL;
    result = TRUE;

done:
    FreeBlock(configBlock);
    FreeBlock(statusBlock);
    CloseServiceKeepingError(opened);
    CloseServiceKeepingError(own);
    return result;
}

BOOL ServiceExists(LPCWSTR serviceName)
{
    SC_HANDLE own;
    SC_HANDLE manager = TakeServiceManager(SC_MANAGER_ALL_ACCESS, &own);
    BOOL exists = TRUE;

    if (!manager)
        return TRUE;
    SC_HANDLE service = OpenServiceW(manager, serviceName,
                                     SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
    if (service)
        CloseServiceHandle(service);
    else if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
        exists = FALSE;
    CloseServiceKeepingError(own);
    return exists;
}

BOOL QueryServiceState(LPCWSTR serviceName, DWORD *state, DWORD *controlsAccepted)
{
    SC_HANDLE own;
    SC_HANDLE manager = TakeServiceManager(SC_MANAGER_CREATE_SERVICE, &own);
    BOOL result = FALSE;

    if (!manager)
        return FALSE;
    SC_HANDLE service = OpenServiceW(manager, serviceName, SERVICE_ALL_ACCESS);
    if (service) {
        SERVICE_STATUS status;
        if (QueryServiceStatus(service, &status)) {
            if (state)
                *state = status.dwCurrentState;
            if (controlsAccepted)
                *controlsAccepted = status.dwControlsAccepted;
            result = TRUE;
        }
        CloseServiceKeepingError(service);
    }
    CloseServiceKeepingError(own);
    return result;
}

BOOL HasDependentServices(LPCWSTR serviceName)
{
    SC_HANDLE own;
    SC_HANDLE manager = TakeServiceManager(SC_MANAGER_ENUMERATE_SERVICE, &own);
    BOOL result = FALSE;

    if (!manager)
        return FALSE;
    SC_HANDLE service = OpenServiceW(manager, serviceName, SERVICE_ENUMERATE_DEPENDENTS);
    if (service) {
        DWORD needed = 0;
        DWORD returned = 0;
        // A zero-size buffer is enough only when nothing depends on it.
        result = !EnumDependentServicesW(service, SERVICE_STATE_ALL, NULL, 0, &needed, &returned);
        CloseServiceKeepingError(service);
    }
    CloseServiceKeepingError(own);
    return result;
}
