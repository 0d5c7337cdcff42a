// The connection to one computer's services: its Service Control Manager
// and its registry's HKEY_LOCAL_MACHINE, opened once and handed to every
// operation. This is the one place that opens either of them.
#include "services/services.h"

#include <strsafe.h>

#include "services/kept.h"

BOOL OpenServiceConnection(SERVICE_CONNECTION *connection, LPCWSTR computerName,
                           DWORD managerAccess)
{
    ZeroMemory(connection, sizeof(*connection));
    if (computerName &&
        FAILED(StringCchCopyW(connection->computerName, _countof(connection->computerName),
                              computerName))) {
        SetLastError(ERROR_INVALID_COMPUTERNAME);
        return FALSE;
    }
    BOOL local = connection->computerName[0] == L'\0';

    connection->kept = AllocateLocal<SERVICE_CONNECTION_STATE>(1);
    if (!connection->kept)
        return FALSE;
    connection->manager = OpenSCManagerW(local ? NULL : connection->computerName, NULL,
                                         managerAccess);
    if (!connection->manager) {
        CloseServiceConnection(connection);
        return FALSE;
    }
    if (local) {
        connection->machine = HKEY_LOCAL_MACHINE;
    } else {
        LONG status = RegConnectRegistryW(connection->computerName, HKEY_LOCAL_MACHINE,
                                          &connection->machine);
        if (status != ERROR_SUCCESS) {
            connection->machine = NULL;
            CloseServiceConnection(connection);
            SetLastError((DWORD)status);
            return FALSE;
        }
    }
    return TRUE;
}

void CloseServiceConnection(SERVICE_CONNECTION *connection)
{
    DWORD error = GetLastError();

    if (connection->kept) {
        FreeMarkerAnswers(connection->kept);
        LocalFree(connection->kept);
    }
    if (connection->manager)
        CloseServiceHandle(connection->manager);
    // The local computer's key is the predefined one: nothing to close.
    if (connection->machine && connection->machine != HKEY_LOCAL_MACHINE)
        RegCloseKey(connection->machine);
    ZeroMemory(connection, sizeof(*connection));
    SetLastError(error);
}

SC_HANDLE OpenConnectionService(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                                DWORD access)
{
    if (!connection || !connection->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    return OpenServiceW(connection->manager, serviceName, access);
}

BOOL ServiceGrantsRights(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                         DWORD rights)
{
    OwnedServiceHandle service(OpenConnectionService(connection, serviceName, rights));
    return service || GetLastError() != ERROR_ACCESS_DENIED;
}

SC_HANDLE CreateConnectionService(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                                  LPCWSTR displayName, DWORD access, DWORD serviceType,
                                  DWORD startType, LPCWSTR binaryPath)
{
    if (!connection || !connection->manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    OwnedServiceHandle manager(OpenSCManagerW(connection->computerName[0]
                                                  ? connection->computerName : NULL,
                                              NULL, MANAGER_CREATE_RIGHTS));
    if (!manager)
        return NULL;
    return CreateServiceW(manager, serviceName, displayName, access, serviceType, startType,
                          SERVICE_ERROR_NORMAL, binaryPath, NULL, NULL, NULL, NULL, NULL);
}

HKEY OpenMachineKey(const SERVICE_CONNECTION *connection, LPCWSTR subkey, REGSAM access)
{
    HKEY key = NULL;

    if (!connection || !connection->machine) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    LONG status = RegOpenKeyExW(connection->machine, subkey, 0, access, &key);
    if (status != ERROR_SUCCESS) {
        SetLastError((DWORD)status);
        return NULL;
    }
    return key;
}

HKEY CreateMachineKey(const SERVICE_CONNECTION *connection, LPCWSTR subkey, REGSAM access)
{
    HKEY key = NULL;

    if (!connection || !connection->machine) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    LONG status = RegCreateKeyExW(connection->machine, subkey, 0, NULL, REG_OPTION_NON_VOLATILE,
                                  access, NULL, &key, NULL);
    if (status != ERROR_SUCCESS) {
        SetLastError((DWORD)status);
        return NULL;
    }
    return key;
}

BOOL DeleteMachineKey(const SERVICE_CONNECTION *connection, LPCWSTR subkey)
{
    if (!connection || !connection->machine) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    LONG status = RegDeleteKeyW(connection->machine, subkey);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        SetLastError((DWORD)status);
        return FALSE;
    }
    return TRUE;
}
