// Settings store: every setting is a value under HKCU\SOFTWARE\<application
// name>. Only when the registry cannot be used does an INI file take its
// place; that file lies in a settings folder which is chosen once and
// remembered in the registry value "AccDir".
#include "base/base.h"

#include <io.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <strsafe.h>

#define SETTINGS_KEY_FORMAT   L"SOFTWARE\\%s"
#define SETTINGS_FOLDER_VALUE L"AccDir"
#define ACCESS_READ_WRITE     6             // _waccess mode: read and write

#define NAME_LENGTH   MAX_PATH              // application name: 259 characters
#define SUBKEY_LENGTH (MAX_PATH + 1)        // "SOFTWARE\<name>": 260 characters
#define FILE_LENGTH   (MAX_PATH + 2)        // settings file: 261 characters

#define LIST_SETTINGS_SECTION  L"application"
#define LIST_SETTINGS_FILE     L"config.ini"
#define LIST_SETTINGS_KEY      L"configdata"
#define PLACEMENT_SECTION      L"environ"
#define PLACEMENT_FILE         L"setup.ini"
#define PLACEMENT_KEY          L"layout"

WINDOW_PLACEMENT_RECORD WindowPlacementRecord;
LIST_SETTINGS           ListSettings;
BOOL                    ListSettingsLoaded;

// The application name (given, or the base name of the module's file) and
// the registry key of its settings.
static void GetSettingsKey(LPCWSTR applicationName, HINSTANCE instance, LPWSTR name,
                           size_t nameLength, LPWSTR subkey, size_t subkeyLength)
{
    WCHAR path[MAX_PATH + 1] = L"";

    if (applicationName) {
        StringCchCopyW(name, nameLength, applicationName);
    } else {
        GetModuleFileNameW(instance, path, _countof(path) - 1);
        PathRemoveExtensionW(path);
        PathStripPathW(path);
        StringCchCopyW(name, nameLength, path);
    }
    StringCchPrintfW(subkey, subkeyLength, SETTINGS_KEY_FORMAT, name);
}

// Full path of the INI file in the settings folder: the file name given, or
// the application name with ".ini". FALSE when no settings folder is usable.
static BOOL GetSettingsFile(LPCWSTR name, HINSTANCE instance, LPCWSTR fileName, LPWSTR file,
                            size_t fileLength)
{
    WCHAR folder[MAX_PATH] = L"";

    if (!GetSettingsFolder(name, instance, folder))
        return FALSE;
    if (fileName)
        StringCchPrintfW(file, fileLength, L"%s%s", folder, fileName);
    else
        StringCchPrintfW(file, fileLength, L"%s%s.ini", folder, name);
    return TRUE;
}

BOOL ReadRegistryValue(LPCWSTR subkey, LPCWSTR valueName, DWORD size, LPBYTE *buffer,
                       DWORD *type)
{
    OwnedKey key;
    DWORD length = size;
    DWORD storedType = REG_NONE;

    *buffer = NULL;
    OwnedLocal<BYTE> data(AllocateLocal<BYTE>(size));
    if (!data)
        return FALSE;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, KEY_QUERY_VALUE, key.Receive()) !=
        ERROR_SUCCESS) {
        key.Detach();
        return FALSE;
    }
    // A stored value larger than the buffer answers ERROR_MORE_DATA and
    // counts as missing.
    if (RegQueryValueExW(key, valueName, NULL, &storedType, data, &length) != ERROR_SUCCESS)
        return FALSE;

    *buffer = data.Detach();
    if (type)
        *type = storedType;
    return TRUE;
}

BOOL WriteRegistryValue(LPCWSTR subkey, LPCWSTR valueName, LPCVOID data, DWORD type,
                        DWORD size)
{
    SECURITY_ATTRIBUTES security = { sizeof(security), NULL, TRUE };
    OwnedKey key;
    DWORD disposition;

    if (RegCreateKeyExW(HKEY_CURRENT_USER, subkey, 0, NULL, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, &security, key.Receive(), &disposition) != ERROR_SUCCESS) {
        key.Detach();
        return FALSE;
    }
    // An open key is not enough: a value that could not be set must send
    // the caller to the INI file, or the setting is lost.
    return RegSetValueExW(key, valueName, 0, type, (const BYTE *)data, size) == ERROR_SUCCESS;
}

// The folder remembered in "AccDir", when there is one.
static BOOL ReadStoredFolder(LPCWSTR subkey, LPWSTR path, size_t pathLength)
{
    WCHAR stored[MAX_PATH + 1] = L"";       // 520 bytes read, always terminated
    DWORD size = MAX_PATH * sizeof(WCHAR);
    OwnedKey key;

    if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, KEY_QUERY_VALUE, key.Receive()) !=
        ERROR_SUCCESS) {
        key.Detach();
        return FALSE;
    }
    if (RegQueryValueExW(key, SETTINGS_FOLDER_VALUE, NULL, NULL, (LPBYTE)stored, &size) !=
        ERROR_SUCCESS)
        return FALSE;
    StringCchCopyW(path, pathLength, stored);
    return path[0] != L'\0';
}

static void RememberSettingsFolder(LPCWSTR subkey, LPCWSTR folder)
{
    WriteRegistryValue(subkey, SETTINGS_FOLDER_VALUE, folder, REG_SZ,
                       (DWORD)((lstrlenW(folder) + 1) * sizeof(WCHAR)));
}

LPWSTR GetSettingsFolder(LPCWSTR applicationName, HINSTANCE instance, LPWSTR folder)
{
    WCHAR name[NAME_LENGTH];
    WCHAR subkey[SUBKEY_LENGTH];
    WCHAR path[MAX_PATH + 1] = L"";
    DWORD attributes;

    folder[0] = L'\0';
    GetSettingsKey(applicationName, instance, name, _countof(name), subkey, _countof(subkey));

    // The folder chosen before, as long as it can still be read and written.
    if (ReadStoredFolder(subkey, path, _countof(path)) &&
        _waccess(path, ACCESS_READ_WRITE) == 0) {
        StringCchCopyW(folder, MAX_PATH, path);
        PathAddBackslashW(folder);
        return folder;
    }

    // The program's own folder.
    ZeroMemory(path, sizeof(path));
    if (GetModuleFileNameW(instance, path, _countof(path) - 1)) {
        PathRemoveFileSpecW(path);
        PathAddBackslashW(path);
    } else {
        path[0] = L'\0';
    }
    if (path[0] && _waccess(path, ACCESS_READ_WRITE) == 0) {
        StringCchCopyW(folder, MAX_PATH, path);
        RememberSettingsFolder(subkey, folder);
        return folder;
    }

    // A folder of the application's own in the user's application data. A
    // file that occupies its name is removed.
    // shell32.dll on demand: only a settings store without the registry
    // asks for the folder.
    typedef HRESULT (WINAPI *GET_FOLDER_PATH)(HWND, int, HANDLE, DWORD, LPWSTR);
    GET_FOLDER_PATH getFolderPath = (GET_FOLDER_PATH)(void *)SystemFunction(L"shell32.dll",
                                                                            "SHGetFolderPathW");
    if (!getFolderPath ||
        FAILED(getFolderPath(NULL, CSIDL_APPDATA, NULL, SHGFP_TYPE_CURRENT, path)))
        return NULL;
    if (!PathAppendW(path, PathFindFileNameW(name)))
        return NULL;
    PathRemoveExtensionW(path);
    attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        CreateDirectoryW(path, NULL);
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeletePath(path);
        CreateDirectoryW(path, NULL);
    }
    if (_waccess(path, ACCESS_READ_WRITE) != 0)
        return NULL;

    RememberSettingsFolder(subkey, path);
    StringCchCopyW(folder, MAX_PATH, path);
    PathAddBackslashW(folder);
    return folder;
}

BOOL DeletePath(LPCWSTR path)
{
    // Zero-filled and copied with room to spare, so that it also serves as
    // SHFileOperationW's list ending in two NULs.
    WCHAR target[MAX_PATH + 1] = L"";
    SHFILEOPSTRUCTW operation = {};
    DWORD attributes;

    StringCchCopyW(target, _countof(target) - 1, path);
    PathRemoveBackslashW(target);

    if (!PathFileExistsW(target))
        return TRUE;
    attributes = GetFileAttributesW(target);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FALSE;
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
        if (!SetFileAttributesW(target, FILE_ATTRIBUTE_NORMAL))
            return FALSE;
    }

    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return DeleteFileW(target);

    if (PathIsDirectoryEmptyW(target) && RemoveDirectoryW(target))
        return TRUE;
    operation.wFunc = FO_DELETE;
    operation.pFrom = target;
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    typedef int (WINAPI *FILE_OPERATION)(LPSHFILEOPSTRUCTW operation);
    FILE_OPERATION fileOperation = (FILE_OPERATION)(void *)SystemFunction(L"shell32.dll",
                                                                          "SHFileOperationW");
    return fileOperation && fileOperation(&operation) == 0;
}

BOOL ReadSetting(LPCWSTR section, LPVOID destination, LPCWSTR applicationName,
                 HINSTANCE instance, LPCWSTR fileName, LPCWSTR key, DWORD type, DWORD size,
                 LPCWSTR defaultValue)
{
    WCHAR name[NAME_LENGTH];
    WCHAR subkey[SUBKEY_LENGTH];
    WCHAR file[FILE_LENGTH];
    OwnedLocal<BYTE> stored;
    DWORD storedType = REG_NONE;
    UINT number;

    GetSettingsKey(applicationName, instance, name, _countof(name), subkey, _countof(subkey));

    // A value of another type counts as missing.
    if (ReadRegistryValue(subkey, key, size, stored.Receive(), &storedType) &&
        (type == SETTING_ANY || type == storedType)) {
        CopyMemory(destination, stored, size);
        return TRUE;
    }

    if (!GetSettingsFile(name, instance, fileName, file, _countof(file)))
        return FALSE;

    switch (type) {
    case SETTING_STRING:
    case SETTING_EXPAND_STRING:
        // TRUE for a string always means that the registry had it: from the
        // INI file the caller gets the text, or the default, and FALSE.
        GetPrivateProfileStringW(section, key, defaultValue, (LPWSTR)destination,
                                 size / sizeof(WCHAR), file);
        return FALSE;
    case SETTING_DWORD:
        number = GetPrivateProfileIntW(section, key, (INT)(INT_PTR)defaultValue, file);
        CopyMemory(destination, &number, size < sizeof(number) ? size : sizeof(number));
        return FALSE;
    default:
        return GetPrivateProfileStructW(section, key, destination, size, file);
    }
}

BOOL WriteSetting(LPCWSTR section, LPCVOID data, HINSTANCE instance, LPCWSTR applicationName,
                  LPCWSTR fileName, LPCWSTR key, DWORD type, DWORD size)
{
    WCHAR name[NAME_LENGTH];
    WCHAR subkey[SUBKEY_LENGTH];
    WCHAR file[FILE_LENGTH];

    GetSettingsKey(applicationName, instance, name, _countof(name), subkey, _countof(subkey));

    if (WriteRegistryValue(subkey, key, data, type, size))
        return TRUE;

    if (!GetSettingsFile(name, instance, fileName, file, _countof(file)))
        return FALSE;

    switch (type) {
    case SETTING_ANY:
    case SETTING_STRING:
    case SETTING_EXPAND_STRING:
        return WritePrivateProfileStringW(section, key, (LPCWSTR)data, file);
    default:
        return WritePrivateProfileStructW(section, key, (LPVOID)data, size, file);
    }
}

BOOL LoadListSettings(LIST_SETTINGS *record)
{
    ZeroMemory(record, sizeof(*record));
    if (!ReadSetting(LIST_SETTINGS_SECTION, record, AppBaseName, AppInstance, LIST_SETTINGS_FILE,
                     LIST_SETTINGS_KEY, SETTING_STRUCT, sizeof(*record), NULL)) {
        ZeroMemory(record, sizeof(*record));
        return FALSE;
    }
    return TRUE;
}

BOOL SaveListSettings(void)
{
    return WriteSetting(LIST_SETTINGS_SECTION, &ListSettings, AppInstance, AppBaseName,
                        LIST_SETTINGS_FILE, LIST_SETTINGS_KEY, SETTING_STRUCT,
                        sizeof(ListSettings));
}

BOOL LoadWindowPlacement(WINDOW_PLACEMENT_RECORD *record)
{
    if (!ReadSetting(PLACEMENT_SECTION, record, AppBaseName, AppInstance, PLACEMENT_FILE,
                     PLACEMENT_KEY, SETTING_STRUCT, sizeof(*record), NULL)) {
        ZeroMemory(record, sizeof(*record));
        return FALSE;
    }
    return TRUE;
}

// The rectangle a minimized or maximized window goes back to when restored,
// as the system keeps it (GetWindowPlacement: in the coordinates of its
// monitor's work area), in screen coordinates.
static BOOL ReadRestoredRect(HWND window, RECT *rect)
{
    WINDOWPLACEMENT placement = {};
    MONITORINFO monitor = {};

    placement.length = sizeof(placement);
    monitor.cbSize = sizeof(monitor);
    if (!GetWindowPlacement(window, &placement))
        return FALSE;
    *rect = placement.rcNormalPosition;
    if (GetMonitorInfoW(MonitorFromRect(rect, MONITOR_DEFAULTTONEAREST), &monitor))
        OffsetRect(rect, monitor.rcWork.left - monitor.rcMonitor.left,
                   monitor.rcWork.top - monitor.rcMonitor.top);
    return !IsRectEmpty(rect);
}

// The record holds the window's normal rectangle in screen coordinates: a
// window closed minimized or maximized stores the one it goes back to, so
// that it reopens where it was, on the monitor it was on.
BOOL SaveWindowPlacement(HWND window)
{
    RECT rect;

    if (IsIconic(window) || IsZoomed(window) ? ReadRestoredRect(window, &rect)
                                             : GetWindowRect(window, &rect)) {
        WindowPlacementRecord.left = rect.left;
        WindowPlacementRecord.top = rect.top;
        WindowPlacementRecord.right = rect.right;
        WindowPlacementRecord.bottom = rect.bottom;
    }
    WindowPlacementRecord.maximized = IsZoomed(window) ? 1 : 0;
    return WriteSetting(PLACEMENT_SECTION, &WindowPlacementRecord, AppInstance, AppBaseName,
                        PLACEMENT_FILE, PLACEMENT_KEY, SETTING_STRUCT,
                        sizeof(WindowPlacementRecord));
}
