// The Parameters key of self-built services: the values srvany.exe reads and
// Kelvane's marker.
#include "services/services.h"

#include <strsafe.h>

#include "resources/resource.h"

#define MARKER_READ_LENGTH 200

// Registry types by their names, as a held value's problem names them.
static const UINT RegistryTypeNames[] = {
    IDS_REG_NONE, IDS_REG_SZ, IDS_REG_EXPAND_SZ, IDS_REG_BINARY, IDS_REG_DWORD,
    IDS_REG_DWORD_BIG_ENDIAN, IDS_REG_LINK, IDS_REG_MULTI_SZ, IDS_REG_RESOURCE_LIST,
    IDS_REG_FULL_RESOURCE_DESCRIPTOR, IDS_REG_RESOURCE_REQUIREMENTS_LIST, IDS_REG_QWORD,
};

void DescribeHeldValue(const HOSTED_VALUE_INFO *value, LPWSTR text, int capacity)
{
    WCHAR typeName[64];

    switch (value->state) {
    case HOSTED_VALUE_TOO_LONG:
        FormatText(text, capacity, IDS_VALUE_TOO_LONG, value->length);
        break;
    case HOSTED_VALUE_WRONG_TYPE:
        if (value->type < _countof(RegistryTypeNames))
            LoadText(RegistryTypeNames[value->type], typeName, _countof(typeName));
        else
            FormatText(typeName, _countof(typeName), IDS_REG_TYPE_NUMBER, value->type);
        FormatText(text, capacity, IDS_VALUE_WRONG_TYPE, typeName);
        break;
    case HOSTED_VALUE_UNREADABLE:
        LoadText(IDS_VALUE_UNREADABLE, text, capacity);
        break;
    default:
        if (capacity > 0)
            text[0] = L'\0';
        break;
    }
}

BOOL ReadHostedText(HKEY key, LPCWSTR name, BOOL multi, LPWSTR text, DWORD capacity,
                    HOSTED_VALUE_INFO *read)
{
    DWORD type = 0, size = 0;

    ZeroMemory(read, sizeof(*read));
    ZeroMemory(text, capacity * sizeof(WCHAR));
    LONG status = RegQueryValueExW(key, name, NULL, &type, NULL, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return TRUE;
    read->type = type;
    if (status != ERROR_SUCCESS) {
        read->state = HOSTED_VALUE_UNREADABLE;
        return FALSE;
    }
    BOOL textType = multi ? type == REG_MULTI_SZ : type == REG_SZ || type == REG_EXPAND_SZ;
    if (!textType) {
        read->state = HOSTED_VALUE_WRONG_TYPE;
        return FALSE;
    }
    // Read whole, into a block with room for the terminators a value may
    // have been stored without; the text is what comes before the first
    // (a list's: before the empty string that ends it).
    DWORD characters = size / sizeof(WCHAR) + 2;
    OwnedLocal<WCHAR> whole(AllocateLocal<WCHAR>(characters));
    if (!whole) {
        read->state = HOSTED_VALUE_UNREADABLE;
        return FALSE;
    }
    DWORD readSize = size;
    status = RegQueryValueExW(key, name, NULL, &type, (LPBYTE)whole.Get(), &readSize);
    if (status != ERROR_SUCCESS || readSize > size) {
        // Changed between the two reads: not taken as what it was.
        read->state = HOSTED_VALUE_UNREADABLE;
        return FALSE;
    }
    DWORD length = 0;
    if (multi) {
        while (length < characters - 1 && (whole.Get()[length] || whole.Get()[length + 1]))
            length++;
        if (whole.Get()[length])
            length++;
    } else {
        length = lstrlenW(whole);
    }
    // A list needs room for its final empty string.
    if (length + (multi ? 2 : 1) > capacity) {
        read->state = HOSTED_VALUE_TOO_LONG;
        read->length = length;
        return FALSE;
    }
    CopyMemory(text, whole.Get(), length * sizeof(WCHAR));
    read->state = HOSTED_VALUE_READ;
    read->length = length;
    return TRUE;
}

// Reads an open Parameters key: TRUE when it carries Kelvane's marker,
// whatever its other values hold. A value that is not text the fields can
// hold (too long, of another type, unreadable) is named in held and kept
// out of the fields. FALSE with ERROR_FILE_NOT_FOUND for a key without the
// marker.
static BOOL ReadHostingKey(HKEY key, HOSTING_PARAMETERS *parameters, DWORD size)
{
    WCHAR marker[MARKER_READ_LENGTH];
    HOSTED_VALUE_INFO markerRead;

    if (!ReadHostedText(key, HOSTING_MARKER_NAME, FALSE, marker, _countof(marker), &markerRead) ||
        markerRead.state != HOSTED_VALUE_READ || lstrcmpiW(marker, HOSTING_MARKER) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (!parameters)
        return TRUE;

    struct {
        LPCWSTR name;
        LPWSTR field;
        DWORD capacity;
        DWORD bit;
        int index;
    } values[] = {
        { HOSTING_APPLICATION_NAME, parameters->application, _countof(parameters->application),
          HOSTING_APPLICATION, HOSTED_INDEX_APPLICATION },
        { HOSTING_APPDIRECTORY_NAME, parameters->appDirectory,
          _countof(parameters->appDirectory), HOSTING_APPDIRECTORY, HOSTED_INDEX_APPDIRECTORY },
        { HOSTING_APPPARAMETERS_NAME, parameters->appParameters,
          _countof(parameters->appParameters), HOSTING_APPPARAMETERS,
          HOSTED_INDEX_APPPARAMETERS },
    };

    ZeroMemory(parameters, size);
    for (const auto &value : values) {
        HOSTED_VALUE_INFO *read = &parameters->values[value.index];
        if (ReadHostedText(key, value.name, FALSE, value.field, value.capacity, read)) {
            if (value.field[0] != L'\0')
                parameters->present |= value.bit;
        } else {
            parameters->held |= value.bit;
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
