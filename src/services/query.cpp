// Reads one service's configuration, description and status, and answers
// whether a service exists, its state and which services depend on it.
// Nothing is cached: every call opens the service, asks and closes it.
#include "services/services.h"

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
    OwnedLocal<BYTE> block((LPBYTE)LocalAlloc(LMEM_FIXED, needed));
    if (!block || !query(service, block, needed, &needed))
        return NULL;
    return block.Detach();
}

void FreeServiceDetails(SERVICE_DETAILS *details)
{
    DWORD error = GetLastError();
    LocalFree(details->config);
    LocalFree(details->description);
    LocalFree(details->status);
    ZeroMemory(details, sizeof(*details));
    SetLastError(error);
}

BOOL ReadServiceDetails(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                        SERVICE_DETAILS *details)
{
    ZeroMemory(details, sizeof(*details));

    OwnedServiceHandle service(OpenConnectionService(connection, serviceName,
                                                     SERVICE_RIGHTS_READ));
    if (!service)
        return FALSE;
    OwnedLocal<QUERY_SERVICE_CONFIGW> config((LPQUERY_SERVICE_CONFIGW)QueryBlock(service,
                                                                                QueryConfig));
    if (!config)
        return FALSE;
    OwnedLocal<SERVICE_DESCRIPTIONW> description((LPSERVICE_DESCRIPTIONW)QueryBlock(
        service, QueryDescription));
    if (!description)
        return FALSE;
    OwnedLocal<SERVICE_STATUS_PROCESS> status((LPSERVICE_STATUS_PROCESS)QueryBlock(service,
                                                                                  QueryStatus));
    if (!status)
        return FALSE;

    details->config = config.Detach();
    details->description = description.Detach();
    details->status = status.Detach();
    // A service that keeps no such setting starts without delay.
    QueryDelayedAutoStart(service, &details->delayedAutoStart);
    return TRUE;
}

BOOL QueryServiceConfigAndStatus(const SERVICE_CONNECTION *connection, SC_HANDLE service,
                                 LPCWSTR serviceName, LPQUERY_SERVICE_CONFIGW *config,
                                 LPSERVICE_STATUS_PROCESS *status)
{
    OwnedServiceHandle opened;

    *config = NULL;
    *status = NULL;
    if (!service) {
        opened.Reset(OpenConnectionService(connection, serviceName,
                                           SERVICE_RIGHTS_READ));
        if (!opened)
            return FALSE;
        service = opened;
    }

    OwnedLocal<QUERY_SERVICE_CONFIGW> configBlock((LPQUERY_SERVICE_CONFIGW)QueryBlock(
        service, QueryConfig));
    if (!configBlock)
        return FALSE;
    OwnedLocal<SERVICE_STATUS_PROCESS> statusBlock((LPSERVICE_STATUS_PROCESS)QueryBlock(
        service, QueryStatus));
    if (!statusBlock)
        return FALSE;
    *config = configBlock.Detach();
    *status = statusBlock.Detach();
    return TRUE;
}

LPQUERY_SERVICE_CONFIGW ReadServiceConfig(const SERVICE_CONNECTION *connection,
                                          LPCWSTR serviceName)
{
    LPQUERY_SERVICE_CONFIGW config = NULL;
    LPSERVICE_STATUS_PROCESS status = NULL;

    if (!QueryServiceConfigAndStatus(connection, NULL, serviceName, &config, &status))
        return NULL;
    LocalFree(status);
    return config;
}

BOOL ServiceExists(const SERVICE_CONNECTION *connection, LPCWSTR serviceName)
{
    if (!connection || !connection->manager)
        return TRUE;
    OwnedServiceHandle service(OpenConnectionService(connection, serviceName,
                                                     SERVICE_RIGHTS_READ));
    return service || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
}

BOOL QueryServiceState(const SERVICE_CONNECTION *connection, LPCWSTR serviceName, DWORD *state,
                       DWORD *controlsAccepted)
{
    SERVICE_STATUS status;

    OwnedServiceHandle service(OpenConnectionService(connection, serviceName,
                                                     SERVICE_RIGHTS_STATE));
    if (!service || !QueryServiceStatus(service, &status))
        return FALSE;
    if (state)
        *state = status.dwCurrentState;
    if (controlsAccepted)
        *controlsAccepted = status.dwControlsAccepted;
    return TRUE;
}

BOOL HasDependentServices(const SERVICE_CONNECTION *connection, LPCWSTR serviceName)
{
    DWORD needed = 0;
    DWORD returned = 0;

    OwnedServiceHandle service(OpenConnectionService(connection, serviceName,
                                                     SERVICE_RIGHTS_DEPENDENTS));
    if (!service)
        return FALSE;
    // A zero-size buffer is enough only when nothing depends on it.
    return !EnumDependentServicesW(service, SERVICE_STATE_ALL, NULL, 0, &needed, &returned);
}

ENUM_SERVICE_STATUSW *ReadDependentServices(SC_HANDLE service, DWORD states, DWORD *count)
{
    DWORD needed = 0;

    *count = 0;
    // Success with no buffer means there is nothing to list.
    if (EnumDependentServicesW(service, states, NULL, 0, &needed, count) ||
        GetLastError() != ERROR_MORE_DATA || needed == 0) {
        *count = 0;
        return NULL;
    }
    OwnedLocal<ENUM_SERVICE_STATUSW> dependents((ENUM_SERVICE_STATUSW *)LocalAlloc(LPTR, needed));
    if (!dependents ||
        !EnumDependentServicesW(service, states, dependents, needed, &needed, count)) {
        *count = 0;
        return NULL;
    }
    return dependents.Detach();
}

BOOL ReadDisplayName(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                     LPWSTR displayName, DWORD capacity)
{
    if (!connection || !connection->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return GetServiceDisplayNameW(connection->manager, serviceName, displayName, &capacity);
}
