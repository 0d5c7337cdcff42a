// What a new self-built service gets besides its program: the restart
// policy written out, the host's event source, and the Service Control
// Manager's part of the stop and recovery behaviour.
#include "editing/editing.h"

#include <stdlib.h>
#include <strsafe.h>

// The source key sits under the Application log and is named after the service, so the host's
// events under that name find their message file.
#define EVENT_SOURCE_KEY_FORMAT L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\%s"
#define EVENT_TYPES_SUPPORTED   (EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE)
// For example, a stop timeout of 20000 ms gives a preshutdown timeout of 25000 ms.
#define PRESHUTDOWN_MARGIN      5000    // ms beyond the stop timeout

// Writes HOST_EXIT_RESTART as the exit action and returns the registry status itself,
// ERROR_SUCCESS on success.
LONG WriteHostRestartPolicy(HKEY parameters)
{
    DWORD action = HOST_EXIT_RESTART;
    return RegSetValueExW(parameters, HOSTING_EXITACTION_NAME, 0, REG_DWORD, (const BYTE *)&action,
                          sizeof(action));
}

// The last registry status is left as the last error for the caller; a service name too long for
// the key path returns FALSE before anything is written, without setting it.
BOOL RegisterHostEventSource(LPCWSTR serviceName, LPCWSTR hostPath)
{
    WCHAR keyPath[512];
    DWORD types = EVENT_TYPES_SUPPORTED;
    HKEY key;
    LONG status;

    if (FAILED(StringCchPrintfW(keyPath, _countof(keyPath), EVENT_SOURCE_KEY_FORMAT, serviceName)))
        return FALSE;
    status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                             NULL, &key, NULL);
    if (status == ERROR_SUCCESS) {
        // The size is in bytes and counts the terminating null: a 10-character path gives 22.
        status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, (const BYTE *)hostPath,
                                (DWORD)((lstrlenW(hostPath) + 1) * sizeof(WCHAR)));
        if (status == ERROR_SUCCESS)
            status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, (const BYTE *)&types,
                                    sizeof(types));
        RegCloseKey(key);
    }
    SetLastError((DWORD)status);
    return status == ERROR_SUCCESS;
}

// The flag makes the recovery actions also apply when the service stops on its own with an error
// exit code.
BOOL SetHostShutdownAndRecovery(LPCWSTR serviceName, DWORD stopTimeout)
{
    SERVICE_FAILURE_ACTIONS_FLAG flag = { TRUE };
    SERVICE_PRESHUTDOWN_INFO preshutdown = { stopTimeout + PRESHUTDOWN_MARGIN };
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, serviceName, SERVICE_CHANGE_CONFIG) : NULL;
    BOOL result = FALSE;

    if (service) {
        // Systems before Vista know neither; the host works without them.
        BOOL flagSet = ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag);
        // Both calls are made even when the first fails; the result is TRUE only when both took
        // effect.
        BOOL timeoutSet = ChangeServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown);
        result = flagSet && timeoutSet;
        CloseServiceHandle(service);
    }
    if (manager)
        CloseServiceHandle(manager);
    return result;
}
