// What a new self-built service gets besides its program: the restart
// policy written out, the host's event source, and the Service Control
// Manager's part of the stop and recovery behaviour.
#include "services/services.h"

#include <shlwapi.h>
#include <strsafe.h>

#define EVENT_TYPES_SUPPORTED   (EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE)
// So a stop timeout of 20000 gives the service a preshutdown wait of 25000.
#define PRESHUTDOWN_MARGIN      5000    // ms beyond the stop timeout
#define EVENT_SOURCE_KEY_LENGTH 512

// Joins the running program's folder with srvany.exe's file name. A failed or cut module path,
// whose length equals the buffer, falls back to the bare file name.
void SrvanyBesideProgram(LPWSTR path, int capacity)
{
    WCHAR module[MAX_PATH] = L"";
    DWORD length = GetModuleFileNameW(NULL, module, _countof(module));

    if (length == 0 || length >= _countof(module)) {
        StringCchCopyW(path, capacity, SRVANY_FILE_NAME);
        return;
    }
    PathRemoveFileSpecW(module);
    PathAddBackslashW(module);
    StringCchPrintfW(path, capacity, L"%s%s", module, SRVANY_FILE_NAME);
}

// Written out because LoadHostSettingsForm reads a missing exit action as stop. The registry
// status also becomes the last error.
BOOL WriteHostRestartPolicy(HKEY parameters)
{
    DWORD action = HOST_EXIT_RESTART;
    LONG status = RegSetValueExW(parameters, HOSTING_EXITACTION_NAME, 0, REG_DWORD,
                                 (const BYTE *)&action, sizeof(action));
    SetLastError((DWORD)status);
    return status == ERROR_SUCCESS;
}

// Creates the service's event source key, with the host as its message file, stored as
// REG_EXPAND_SZ, and the three event types. Returns FALSE when the key path is too long or a step
// fails.
BOOL RegisterHostEventSource(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                             LPCWSTR hostPath)
{
    WCHAR keyPath[EVENT_SOURCE_KEY_LENGTH];
    DWORD types = EVENT_TYPES_SUPPORTED;

    if (FAILED(StringCchPrintfW(keyPath, _countof(keyPath), EVENT_SOURCE_KEY_FORMAT, serviceName)))
        return FALSE;
    OwnedKey key(CreateMachineKey(connection, keyPath, KEY_SET_VALUE));
    if (!key)
        return FALSE;
    LONG status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                                 (const BYTE *)hostPath,
                                 (DWORD)((lstrlenW(hostPath) + 1) * sizeof(WCHAR)));
    if (status == ERROR_SUCCESS)
        status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, (const BYTE *)&types,
                                sizeof(types));
    SetLastError((DWORD)status);
    return status == ERROR_SUCCESS;
}

// The flag lets recovery actions also run when the service stops reporting an error, not only when
// its process ends unexpectedly. Preshutdown gives it the stop timeout plus the margin.
BOOL SetHostShutdownAndRecovery(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                                DWORD stopTimeout)
{
    SERVICE_FAILURE_ACTIONS_FLAG flag = { TRUE };
    SERVICE_PRESHUTDOWN_INFO preshutdown = { stopTimeout + PRESHUTDOWN_MARGIN };

    OwnedServiceHandle service(OpenConnectionService(connection, serviceName,
                                                     SERVICE_CHANGE_CONFIG));
    if (!service)
        return FALSE;
    // Systems before Vista know neither; the host works without them.
    BOOL flagSet = ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag);
    // Tried even when the flag failed, so one setting the system does not know leaves the other
    // still set.
    BOOL timeoutSet = ChangeServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown);
    return flagSet && timeoutSet;
}
