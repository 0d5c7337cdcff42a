// Reads one service's configuration, description and status, and answers
// whether a service exists, its state and which services depend on it.
// Nothing is cached: every call opens the service, asks and closes it.
#include "services/services.h"

// The queries in one shape, so that one routine reads each block; level is
// the configuration level where the query has one.
typedef BOOL (*BLOCK_QUERY)(SC_HANDLE service, DWORD level, LPBYTE buffer, DWORD size,
                            LPDWORD needed);

static BOOL QueryConfig(SC_HANDLE service, DWORD level, LPBYTE buffer, DWORD size,
                        LPDWORD needed)
{
    return QueryServiceConfigW(service, (LPQUERY_SERVICE_CONFIGW)buffer, size, needed);
}

static BOOL QueryConfig2(SC_HANDLE service, DWORD level, LPBYTE buffer, DWORD size,
                         LPDWORD needed)
{
    return QueryServiceConfig2W(service, level, buffer, size, needed);
}

static BOOL QueryStatus(SC_HANDLE service, DWORD level, LPBYTE buffer, DWORD size,
                        LPDWORD needed)
{
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, buffer, size, needed);
}

// Reads a variable-size block into a first buffer of the size that holds
// the usual one, and only when that is too small again into one of the size
// the manager asked for: one round trip for most services, two for the
// rest (another computer's manager is a network call away). Answers the
// block, zero-filled beyond what the manager wrote, or null with everything
// released.
static LPVOID QueryBlock(SC_HANDLE service, BLOCK_QUERY query, DWORD level, DWORD firstSize)
{
    DWORD needed = 0;
    OwnedLocal<BYTE> block((LPBYTE)LocalAlloc(LPTR, firstSize));

    if (!block)
        return NULL;
    if (query(service, level, block, firstSize, &needed))
        return block.Detach();
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= firstSize)
        return NULL;
    block.Reset((LPBYTE)LocalAlloc(LPTR, needed));
    if (!block || !query(service, level, block, needed, &needed))
        return NULL;
    return block.Detach();
}

// The configuration block is at most 8 KB (QueryServiceConfigW); a service's
// own texts are seldom longer than a line or two.
#define CONFIG_FIRST_SIZE  8192
#define CONFIG2_FIRST_SIZE 1024

LPVOID QueryServiceConfig2Block(SC_HANDLE service, DWORD level)
{
    return QueryBlock(service, QueryConfig2, level, CONFIG2_FIRST_SIZE);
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
    return service && ReadOpenServiceDetails(service, details);
}

BOOL ReadOpenServiceDetails(SC_HANDLE service, SERVICE_DETAILS *details)
{
    ZeroMemory(details, sizeof(*details));
    OwnedLocal<QUERY_SERVICE_CONFIGW> config((LPQUERY_SERVICE_CONFIGW)QueryBlock(
        service, QueryConfig, 0, CONFIG_FIRST_SIZE));
    if (!config)
        return FALSE;
    OwnedLocal<SERVICE_DESCRIPTIONW> description((LPSERVICE_DESCRIPTIONW)QueryBlock(
        service, QueryConfig2, SERVICE_CONFIG_DESCRIPTION, CONFIG2_FIRST_SIZE));
    if (!description)
        return FALSE;
    OwnedLocal<SERVICE_STATUS_PROCESS> status((LPSERVICE_STATUS_PROCESS)QueryBlock(
        service, QueryStatus, 0, sizeof(SERVICE_STATUS_PROCESS)));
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
        service, QueryConfig, 0, CONFIG_FIRST_SIZE));
    if (!configBlock)
        return FALSE;
    OwnedLocal<SERVICE_STATUS_PROCESS> statusBlock((LPSERVICE_STATUS_PROCESS)QueryBlock(
        service, QueryStatus, 0, sizeof(SERVICE_STATUS_PROCESS)));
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
