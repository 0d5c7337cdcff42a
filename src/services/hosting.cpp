// The Parameters key of self-built services: the values srvany.exe reads and
// Kelvane's marker.
#include "services/services.h"

#include <strsafe.h>

#define HOSTING_VALUE_LIMIT 520     // bytes: 260 characters, terminator not stored

// Reads one value of the hosting key into a zeroed field that is longer
// than the limit, so a value stored without a terminator still ends in one.
// Answers the registry's result; ERROR_MORE_DATA for a value over the limit.
static LONG ReadHostingValue(HKEY key, LPCWSTR name, LPWSTR field, DWORD limit)
{
    DWORD size = limit;
    return RegQueryValueExW(key, name, NULL, NULL, (LPBYTE)field, &size);
}

// Reads an open Parameters key: FALSE unless it carries Kelvane's marker
// and every value present could be read.
static BOOL ReadHostingKey(HKEY key, HOSTING_PARAMETERS *parameters, DWORD size)
{
    WCHAR marker[200] = L"";

    if (ReadHostingValue(key, HOSTING_MARKER_NAME, marker, sizeof(marker) - sizeof(WCHAR))
            != ERROR_SUCCESS ||
        marker[0] == L'\0' || lstrcmpiW(marker, HOSTING_MARKER) != 0)
        return FALSE;
    if (!parameters)
        return TRUE;

    struct {
        LPCWSTR name;
        LPWSTR field;
        DWORD bit;
    } values[] = {
        { HOSTING_APPLICATION_NAME, parameters->application, HOSTING_APPLICATION },
        { HOSTING_APPDIRECTORY_NAME, parameters->appDirectory, HOSTING_APPDIRECTORY },
        { HOSTING_APPPARAMETERS_NAME, parameters->appParameters, HOSTING_APPPARAMETERS },
    };

    ZeroMemory(parameters, size);
    for (const auto &value : values) {
        LONG status = ReadHostingValue(key, value.name, value.field, HOSTING_VALUE_LIMIT);
        if (status == ERROR_SUCCESS) {
            if (value.field[0] != L'\0')
                parameters->present |= value.bit;
        } else if (status != ERROR_FILE_NOT_FOUND) {
            return FALSE;
        }
    }
    return TRUE;
}

HKEY OpenServiceKey(const SERVICE_CONNECTION *connection, LPCWSTR serviceName, LPCWSTR below,
                    REGSAM access)
{
    WCHAR keyPath[HOSTING_KEY_LENGTH];
    HRESULT built = below
        ? StringCchPrintfW(keyPath, _countof(keyPath), SERVICE_KEY_FORMAT L"\\%s", serviceName,
                           below)
        : StringCchPrintfW(keyPath, _countof(keyPath), SERVICE_KEY_FORMAT, serviceName);

    if (FAILED(built)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return NULL;
    }
    return OpenMachineKey(connection, keyPath, access);
}

BOOL ReadHostingParameters(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                           HOSTING_PARAMETERS *parameters, DWORD size)
{
    OwnedKey key(OpenServiceKey(connection, serviceName, L"Parameters", KEY_READ));

    if (!key)
        return FALSE;
    return ReadHostingKey(key, parameters, size);
}

HKEY OpenServicesKey(const SERVICE_CONNECTION *connection, REGSAM access)
{
    return OpenMachineKey(connection, SERVICES_KEY, access);
}

BOOL IsSelfBuiltService(const SERVICE_CONNECTION *connection, HKEY servicesKey,
                        LPCWSTR serviceName)
{
    WCHAR keyPath[HOSTING_KEY_LENGTH];
    OwnedKey key;

    if (!servicesKey)
        return ReadHostingParameters(connection, serviceName, NULL, 0);
    if (FAILED(StringCchPrintfW(keyPath, _countof(keyPath), L"%s\\Parameters", serviceName)))
        return FALSE;
    // Most services have no Parameters key: for them this one open is the
    // whole test.
    if (RegOpenKeyExW(servicesKey, keyPath, 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) {
        key.Detach();
        return FALSE;
    }
    return ReadHostingKey(key, NULL, 0);
}
