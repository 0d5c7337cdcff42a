// Files of another computer through its administrative shares: a path as
// that computer reads it ("C:\Program Files\app.exe", "%SystemRoot%\x")
// becomes the path this computer reaches it by ("\\NAME\C$\Program
// Files\app.exe", "\\NAME\ADMIN$\x"). The host srvany.exe goes there when
// the other computer has none: into its %SystemRoot% (ADMIN$) unless the
// user keeps it elsewhere.
#include "services/services.h"

#include <shlwapi.h>
#include <strsafe.h>

// Maps paths between the other computer's view and this one's in both directions, and uses the
// mapped path to check, copy or validate the host program there. A local connection leaves paths
// unchanged. A path neither under %SystemRoot% nor on a drive root, or a result that does not fit,
// fails with ERROR_BAD_PATHNAME.
#define SYSTEM_ROOT_PREFIX L"%SystemRoot%\\"

BOOL AdministrativeSharePath(const SERVICE_CONNECTION *connection, LPCWSTR path,
                             LPWSTR sharePath, int capacity)
{
    HRESULT result;

    if (!IsRemoteConnection(connection))
        result = StringCchCopyW(sharePath, capacity, path);
    else if (!StrCmpNIW(path, SYSTEM_ROOT_PREFIX, lstrlenW(SYSTEM_ROOT_PREFIX)))
        result = StringCchPrintfW(sharePath, capacity, L"%s\\ADMIN$\\%s",
                                  connection->computerName,
                                  path + lstrlenW(SYSTEM_ROOT_PREFIX));
    else if (IsCharAlphaW(path[0]) && path[1] == L':' && path[2] == L'\\')
        result = StringCchPrintfW(sharePath, capacity, L"%s\\%c$\\%s", connection->computerName,
                                  path[0], path + 3);
    else
        result = E_INVALIDARG;
    if (FAILED(result)) {
        SetLastError(ERROR_BAD_PATHNAME);
        return FALSE;
    }
    return TRUE;
}

// The file version of a program (its fixed version information); FALSE
// when it has none.
static BOOL ReadFileVersion(LPCWSTR path, ULONGLONG *version)
{
    DWORD size = 0;
    OwnedLocal<BYTE> block(ReadVersionResource(path, &size));
    const void *value = NULL;
    UINT length = 0;

    if (!block || !FindVersionValue(block, size, L"\\", &value, &length) ||
        length < sizeof(VS_FIXEDFILEINFO))
        return FALSE;
    const VS_FIXEDFILEINFO *fixed = (const VS_FIXEDFILEINFO *)value;
    *version = ((ULONGLONG)fixed->dwFileVersionMS << 32) | fixed->dwFileVersionLS;
    return TRUE;
}

HOST_ON_COMPUTER CheckHostOnComputer(const SERVICE_CONNECTION *connection, LPCWSTR localHost,
                                     LPCWSTR hostPath)
{
    WCHAR sharePath[MAX_PATH];

    if (!AdministrativeSharePath(connection, hostPath, sharePath, _countof(sharePath)))
        return HOST_UNREACHABLE;
    // Any failure other than file-not-found, path-not-found and access-denied included, counts as
    // an unreachable host.
    if (GetFileAttributesW(sharePath) == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            // The folder answered: the share is there, the host is not.
            SetLastError(error);
            return HOST_MISSING;
        }
        SetLastError(error);
        return HOST_UNREACHABLE;
    }
    ULONGLONG there = 0, here = 0;
    // A version that cannot be read on either side counts as different, so the host is offered for
    // copying again.
    if (!ReadFileVersion(sharePath, &there) || !ReadFileVersion(localHost, &here) ||
        there != here)
        return HOST_OTHER_VERSION;
    return HOST_SAME_VERSION;
}

BOOL CopyHostToComputer(const SERVICE_CONNECTION *connection, LPCWSTR localHost,
                        LPCWSTR hostPath)
{
    WCHAR sharePath[MAX_PATH];

    // An existing host at the target is overwritten.
    return AdministrativeSharePath(connection, hostPath, sharePath, _countof(sharePath)) &&
           CopyFileW(localHost, sharePath, FALSE);
}

BOOL IsHostUsableOn(const SERVICE_CONNECTION *connection, LPCWSTR hostPath)
{
    WCHAR sharePath[MAX_PATH];

    if (!IsRemoteConnection(connection))
        return IsValidServiceProgram(hostPath);
    return AdministrativeSharePath(connection, hostPath, sharePath, _countof(sharePath)) &&
           IsValidServiceProgram(sharePath);
}

BOOL PathFromAdministrativeShare(const SERVICE_CONNECTION *connection, LPCWSTR sharePath,
                                 LPWSTR path, int capacity)
{
    // On a local connection the length stays 0, so every path fails. The name must match
    // case-insensitively and be followed by a backslash: "\\PC\C$\Tools\srvany.exe" gives
    // "C:\Tools\srvany.exe", and "\\PC\ADMIN$\x" gives "%SystemRoot%\x".
    int nameLength = IsRemoteConnection(connection) ? lstrlenW(connection->computerName) : 0;
    LPCWSTR share = sharePath + nameLength;
    HRESULT result = E_INVALIDARG;

    if (nameLength && !StrCmpNIW(sharePath, connection->computerName, nameLength) &&
        share[0] == L'\\') {
        share++;
        if (!StrCmpNIW(share, L"ADMIN$\\", 7))
            result = StringCchPrintfW(path, capacity, L"%s%s", SYSTEM_ROOT_PREFIX, share + 7);
        else if (IsCharAlphaW(share[0]) && share[1] == L'$' && share[2] == L'\\')
            result = StringCchPrintfW(path, capacity, L"%c:\\%s", share[0], share + 3);
    }
    if (FAILED(result)) {
        SetLastError(ERROR_BAD_PATHNAME);
        return FALSE;
    }
    return TRUE;
}
