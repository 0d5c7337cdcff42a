// Whether a process runs a given program file: Windows neither replaces nor
// deletes the file of a running program, so the installer and the
// uninstaller ask before they touch kelvane.exe. Every process of the
// machine counts, in every session: another administrator's Kelvane keeps
// the file as busy as one's own.
#define PSAPI_VERSION 1     // psapi.dll's functions, which Windows 2000 has
#include "setup/setup.h"

#include <psapi.h>
#include <stdlib.h>

#define PROCESS_LIST_START 1024
#define PROCESS_LIST_LIMIT 65536

typedef BOOL(WINAPI *QUERY_IMAGE_NAME)(HANDLE, DWORD, LPWSTR, PDWORD);

// The image file of a process; FALSE when the process cannot be asked (it
// ended, or it is a system process that opens to nobody).
static BOOL ProcessImagePath(DWORD processId, LPWSTR path, DWORD capacity)
{
    // Vista and later name the image of a process of either bitness to a
    // process that may only query it; earlier systems through psapi.
    QUERY_IMAGE_NAME queryImageName = (QUERY_IMAGE_NAME)(void *)GetProcAddress(
        GetModuleHandleW(L"kernel32.dll"), "QueryFullProcessImageNameW");
    HANDLE process;
    BOOL answer = FALSE;

    if (queryImageName) {
        process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
        if (process) {
            DWORD length = capacity;
            answer = queryImageName(process, 0, path, &length);
            CloseHandle(process);
        }
        return answer;
    }
    process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (process) {
        answer = GetModuleFileNameExW(process, NULL, path, capacity) != 0;
        CloseHandle(process);
    }
    return answer;
}

// The first process found that runs file (its id, or 0 when none does).
// FALSE when the processes could not be listed.
BOOL FindProcessOfFile(LPCWSTR file, DWORD *processId)
{
    DWORD *ids = NULL;
    DWORD capacity = PROCESS_LIST_START;
    DWORD bytes = 0;
    BOOL listed = FALSE;

    *processId = 0;
    // The list is complete only when it did not fill the buffer.
    while (capacity <= PROCESS_LIST_LIMIT) {
        ids = (DWORD *)LocalAlloc(LPTR, capacity * sizeof(DWORD));
        if (!ids || !EnumProcesses(ids, capacity * sizeof(DWORD), &bytes))
            break;
        if (bytes < capacity * sizeof(DWORD)) {
            listed = TRUE;
            break;
        }
        LocalFree(ids);
        ids = NULL;
        capacity *= 2;
    }
    if (listed) {
        for (DWORD i = 0; i < bytes / sizeof(DWORD) && !*processId; i++) {
            WCHAR image[MAX_PATH * 2];
            if (ids[i] != GetCurrentProcessId() &&
                ProcessImagePath(ids[i], image, _countof(image)) && SameFilePath(image, file))
                *processId = ids[i];
        }
    }
    LocalFree(ids);
    return listed;
}
