// The self-built services of an installation: the services whose binary is
// a given srvany.exe, and stopping, starting and removing them with a wait
// for the state they should reach. Removing one also removes the event
// source Kelvane registered for it, which names that srvany.exe.
#include "setup/setup.h"

#include <shlwapi.h>
#include <strsafe.h>

#define POLL_MS               200
#define NT_PATH_PREFIX        L"\\??\\"
#define PROGRAM_EXTENSION     L".exe"
#define EVENT_SOURCE_FORMAT   L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\%s"

// The program named at the start of a stored binary path: the text inside
// the quotes of a quoted one; for an unquoted one the whole text when it
// names a file, otherwise the text up to the first space after which it ends
// in .exe, otherwise its first word. Environment variables are expanded and
// the \??\ prefix of a native path is dropped.
BOOL ImageBinaryPath(LPCWSTR imagePath, LPWSTR binary, int capacity)
{
    WCHAR raw[MAX_PATH * 2];
    WCHAR expanded[MAX_PATH * 2];
    LPCWSTR start = imagePath;
    int length;

    if (!imagePath || !binary || capacity <= 0)
        return FALSE;
    binary[0] = L'\0';
    while (*start == L' ' || *start == L'\t')
        start++;

    if (*start == L'"') {
        LPCWSTR end = StrChrW(start + 1, L'"');
        length = end ? (int)(end - start - 1) : lstrlenW(start + 1);
        StringCchCopyNW(raw, _countof(raw), start + 1, length);
    } else {
        StringCchCopyW(raw, _countof(raw), start);
        StrTrimW(raw, L" \t");
        ExpandEnvironmentStringsW(raw, expanded, _countof(expanded));
        if (!PathFileExistsW(expanded)) {
            LPWSTR space = raw;
            int extension = lstrlenW(PROGRAM_EXTENSION);
            LPWSTR cut = NULL;
            while ((space = StrChrW(space, L' ')) != NULL) {
                if (space - raw >= extension &&
                    StrCmpNIW(space - extension, PROGRAM_EXTENSION, extension) == 0) {
                    cut = space;
                    break;
                }
                space++;
            }
            if (!cut)
                cut = StrChrW(raw, L' ');
            if (cut)
                *cut = L'\0';
        }
    }

    DWORD needed = ExpandEnvironmentStringsW(raw, expanded, _countof(expanded));
    if (needed == 0 || needed > _countof(expanded))
        StringCchCopyW(expanded, _countof(expanded), raw);
    LPCWSTR result = expanded;
    if (StrCmpNW(result, NT_PATH_PREFIX, lstrlenW(NT_PATH_PREFIX)) == 0)
        result += lstrlenW(NT_PATH_PREFIX);
    StringCchCopyW(binary, capacity, result);
    return binary[0] != L'\0';
}

// The form two names of one file share: the full path, in its long form when
// the file exists, in capitals.
static void ComparablePath(LPCWSTR path, LPWSTR comparable, int capacity)
{
    WCHAR full[MAX_PATH * 2];
    DWORD length = GetFullPathNameW(path, _countof(full), full, NULL);

    if (length == 0 || length >= _countof(full))
        StringCchCopyW(full, _countof(full), path);
    length = GetLongPathNameW(full, comparable, (DWORD)capacity);
    if (length == 0 || length >= (DWORD)capacity)
        StringCchCopyW(comparable, capacity, full);
    CharUpperBuffW(comparable, (DWORD)lstrlenW(comparable));
}

BOOL SameFilePath(LPCWSTR first, LPCWSTR second)
{
    WCHAR a[MAX_PATH * 2];
    WCHAR b[MAX_PATH * 2];

    if (!first || !second || !first[0] || !second[0])
        return FALSE;
    ComparablePath(first, a, _countof(a));
    ComparablePath(second, b, _countof(b));
    return lstrcmpW(a, b) == 0;
}

BOOL ImagePathRunsFile(LPCWSTR imagePath, LPCWSTR file)
{
    WCHAR binary[MAX_PATH * 2];

    return ImageBinaryPath(imagePath, binary, _countof(binary)) && SameFilePath(binary, file);
}

// Whether the service's stored binary is file; FALSE also when its
// configuration cannot be read.
static BOOL ServiceRunsFile(SC_HANDLE manager, LPCWSTR name, LPCWSTR file)
{
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_CONFIG);
    QUERY_SERVICE_CONFIGW *config = NULL;
    DWORD needed = 0;
    BOOL answer = FALSE;

    if (!service)
        return FALSE;
    if (!QueryServiceConfigW(service, NULL, 0, &needed) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        config = (QUERY_SERVICE_CONFIGW *)LocalAlloc(LPTR, needed);
        if (config && QueryServiceConfigW(service, config, needed, &needed))
            answer = config->lpBinaryPathName && ImagePathRunsFile(config->lpBinaryPathName, file);
    }
    LocalFree(config);
    CloseServiceHandle(service);
    return answer;
}

BOOL FindHostedServices(LPCWSTR srvany, SERVICE_NAME_LIST *list)
{
    SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ENUMERATE_SERVICE);
    BYTE *buffer = NULL;
    DWORD needed = 0;
    DWORD count = 0;
    DWORD resume = 0;
    BOOL answer = FALSE;

    list->count = 0;
    if (!manager)
        return FALSE;
    EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                          NULL, 0, &needed, &count, &resume, NULL);
    if (GetLastError() == ERROR_MORE_DATA && needed > 0) {
        buffer = (BYTE *)HeapAlloc(GetProcessHeap(), 0, needed);
        resume = 0;
        if (buffer && EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
                                            SERVICE_STATE_ALL, buffer, needed, &needed,
                                            &count, &resume, NULL)) {
            ENUM_SERVICE_STATUS_PROCESSW *services = (ENUM_SERVICE_STATUS_PROCESSW *)buffer;
            for (DWORD i = 0; i < count; i++) {
                if (ServiceRunsFile(manager, services[i].lpServiceName, srvany))
                    AddName(list, services[i].lpServiceName);
            }
            answer = TRUE;
        }
    } else if (GetLastError() == ERROR_SUCCESS || needed == 0) {
        answer = TRUE;
    }
    if (buffer)
        HeapFree(GetProcessHeap(), 0, buffer);
    CloseServiceHandle(manager);
    return answer;
}

// Polls the service until it reports state, stops pending (for a start) or
// the wait runs out.
static BOOL WaitForState(SC_HANDLE service, DWORD state)
{
    DWORD deadline = GetTickCount() + HOSTED_WAIT_MS;
    SERVICE_STATUS status;

    for (;;) {
        if (!QueryServiceStatus(service, &status))
            return FALSE;
        if (status.dwCurrentState == state)
            return TRUE;
        if (state == SERVICE_RUNNING && status.dwCurrentState == SERVICE_STOPPED)
            return FALSE;
        if ((LONG)(GetTickCount() - deadline) >= 0)
            return FALSE;
        Sleep(POLL_MS);
    }
}

BOOL StopServiceAndWait(SC_HANDLE manager, LPCWSTR name, BOOL *wasRunning)
{
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_STOP | SERVICE_QUERY_STATUS);
    SERVICE_STATUS status;
    BOOL answer = FALSE;

    *wasRunning = FALSE;
    if (!service)
        return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    if (QueryServiceStatus(service, &status)) {
        if (status.dwCurrentState == SERVICE_STOPPED) {
            answer = TRUE;
        } else {
            *wasRunning = TRUE;
            // A service already stopping refuses the control; the wait
            // below still sees it stop.
            ControlService(service, SERVICE_CONTROL_STOP, &status);
            answer = WaitForState(service, SERVICE_STOPPED);
        }
    }
    CloseServiceHandle(service);
    return answer;
}

BOOL StartServiceAndWait(SC_HANDLE manager, LPCWSTR name)
{
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_START | SERVICE_QUERY_STATUS);
    BOOL answer = FALSE;

    if (!service)
        return FALSE;
    if (StartServiceW(service, 0, NULL) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING)
        answer = WaitForState(service, SERVICE_RUNNING);
    CloseServiceHandle(service);
    return answer;
}

// The source's key of the Application log, when there is one. A name with
// a path separator would name another key: no service has one.
BOOL DeleteEventSource(LPCWSTR serviceName)
{
    WCHAR keyPath[MAX_PATH * 2];
    LONG error;

    if (!serviceName[0] || StrPBrkW(serviceName, L"\\/"))
        return FALSE;
    if (FAILED(StringCchPrintfW(keyPath, _countof(keyPath), EVENT_SOURCE_FORMAT, serviceName)))
        return FALSE;
    error = RegDeleteKeyW(HKEY_LOCAL_MACHINE, keyPath);
    return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND;
}

BOOL RemoveHostedService(SC_HANDLE manager, LPCWSTR name)
{
    BOOL wasRunning;
    SC_HANDLE service;
    BOOL answer;

    if (!StopServiceAndWait(manager, name, &wasRunning))
        return FALSE;
    service = OpenServiceW(manager, name, DELETE);
    if (service) {
        answer = DeleteService(service) || GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
        CloseServiceHandle(service);
    } else {
        answer = GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    }
    return answer && DeleteEventSource(name);
}
