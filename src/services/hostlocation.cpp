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
