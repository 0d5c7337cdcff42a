// Deleting a service with the Application log source that carries its name.
#include "services/services.h"

#include <strsafe.h>

#define EVENT_SOURCE_KEY_LENGTH 512

BOOL DeleteServiceAndEventSource(const SERVICE_CONNECTION *connection, LPCWSTR serviceName)
{
    WCHAR keyPath[EVENT_SOURCE_KEY_LENGTH];

    // The name ends a registry path below: an empty one, or one with a path
    // separator, would name the log's own key or another one.
    if (!serviceName || !*serviceName || wcspbrk(serviceName, L"\\/"))
        return FALSE;
    if (FAILED(StringCchPrintfW(keyPath, _countof(keyPath), EVENT_SOURCE_KEY_FORMAT,
                                serviceName)))
        return FALSE;

    OwnedServiceHandle service(OpenConnectionService(connection, serviceName,
                                                     SERVICE_RIGHTS_DELETE));
    if (service) {
        // A stop request only, through a handle of its own with the right to
        // stop: the manager removes the entry once the service has stopped
        // and its handles are closed. A service that refuses the stop is
        // still marked for deletion.
        SERVICE_STATUS status;
        if (QueryServiceStatus(service, &status) &&
            (status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_PAUSED)) {
            OwnedServiceHandle stopping(OpenConnectionService(connection, serviceName,
                                                              SERVICE_RIGHTS_STOP));
            if (stopping)
                ControlService(stopping, SERVICE_CONTROL_STOP, &status);
        }
        if (!DeleteService(service))
            return FALSE;
    } else if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
        return FALSE;
    }
    return DeleteMachineKey(connection, keyPath);
}
