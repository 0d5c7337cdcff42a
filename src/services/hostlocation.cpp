// Where srvany.exe is for a program's settings: the location the options
// dialog stores under the window program's name, or the srvany.exe beside
// the running program when none is stored. The window and kvctl.exe read it
// here alike.
#include "services/services.h"

#include <shlwapi.h>
#include <strsafe.h>

BOOL LoadSrvanyLocation(LPCWSTR applicationName, LPWSTR path)
{
    ZeroMemory(path, MAX_PATH * sizeof(WCHAR));
    // Only a location read from the registry counts; the INI file's text or
    // the default gives way to the program's folder.
    if (!ReadSetting(SRVANY_SECTION, path, applicationName, AppInstance, SRVANY_FILE, SRVANY_KEY,
                     SETTING_STRING, MAX_PATH * sizeof(WCHAR), SRVANY_FILE_NAME))
        SrvanyBesideProgram(path, MAX_PATH);
    // A stored value that fills the whole buffer brings no terminator.
    path[MAX_PATH - 1] = L'\0';
    return IsValidServiceProgram(path);
}

BOOL SaveSrvanyLocation(LPCWSTR applicationName, LPCWSTR path)
{
    // The whole buffer is stored, the zeros after the text included.
    WCHAR stored[MAX_PATH] = L"";

    // A relative location would name another file from another folder.
    if (PathIsRelativeW(path) || !IsValidServiceProgram(path))
        return FALSE;
    // A path that does not fit would be stored cut short, naming another file.
    if (FAILED(StringCchCopyW(stored, _countof(stored), path)))
        return FALSE;
    return WriteSetting(SRVANY_SECTION, stored, AppInstance, applicationName, SRVANY_FILE,
                        SRVANY_KEY, SETTING_STRING, sizeof(stored));
}

// Another computer's host location is kept beside the local one, under a
// name of its own per computer ("srvanydir@\\NAME"): the local value keeps
// its name and meaning.
static BOOL RemoteHostKey(LPCWSTR computerName, LPWSTR key, int capacity)
{
    return SUCCEEDED(StringCchPrintfW(key, capacity, L"%s@%s", SRVANY_KEY, computerName));
}

void LoadRemoteHostLocation(LPCWSTR applicationName, LPCWSTR computerName, LPWSTR path,
                            int capacity)
{
    WCHAR key[COMPUTER_NAME_LENGTH + 16];
    WCHAR stored[MAX_PATH] = L"";

    if (RemoteHostKey(computerName, key, _countof(key)))
        ReadSetting(SRVANY_SECTION, stored, applicationName, AppInstance, SRVANY_FILE, key,
                    SETTING_STRING, sizeof(stored) - sizeof(WCHAR), REMOTE_HOST_PATH);
    stored[_countof(stored) - 1] = L'\0';
    StringCchCopyW(path, capacity, stored[0] ? stored : REMOTE_HOST_PATH);
}

BOOL SaveRemoteHostLocation(LPCWSTR applicationName, LPCWSTR computerName, LPCWSTR path)
{
    WCHAR key[COMPUTER_NAME_LENGTH + 16];

    if (!RemoteHostKey(computerName, key, _countof(key)))
        return FALSE;
    return WriteSetting(SRVANY_SECTION, path, AppInstance, applicationName, SRVANY_FILE, key,
                        SETTING_STRING, (DWORD)((lstrlenW(path) + 1) * sizeof(WCHAR)));
}
