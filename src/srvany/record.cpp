// The runtime record: a volatile Status subkey of the service's Parameters
// key where Kelvane reads the program's process id, the number of restarts,
// the last exit, the wait before a restart and the state of the output.
// Gone at the next boot; rewritten at each start. The output thread writes
// its values while the supervising loop writes the others.
#include "srvany/host.h"

#include <strsafe.h>

#define RECORD_KEY_FORMAT L"SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters\\" HOST_RECORD_KEY

static HKEY RecordKey;          // NULL: the record could not be made

static void WriteDword(LPCWSTR name, DWORD value)
{
    RegSetValueExW(RecordKey, name, 0, REG_DWORD, (const BYTE *)&value, sizeof(value));
}

static void WriteNow(LPCWSTR name)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG value = ((ULONGLONG)now.dwHighDateTime << 32) | now.dwLowDateTime;
    RegSetValueExW(RecordKey, name, 0, REG_QWORD, (const BYTE *)&value, sizeof(value));
}

void OpenHostRecord(LPCWSTR serviceName)
{
    WCHAR path[512];

    RecordKey = NULL;
    if (FAILED(StringCchPrintfW(path, _countof(path), RECORD_KEY_FORMAT, serviceName)))
        return;
    // A record from the service's last run says nothing about this one.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, path);
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, NULL, REG_OPTION_VOLATILE, KEY_SET_VALUE, NULL,
                        &RecordKey, NULL) != ERROR_SUCCESS)
        RecordKey = NULL;
}

void CloseHostRecord(void)
{
    if (RecordKey) {
        WriteDword(HOST_RECORD_PROCESS_ID, 0);
        RegCloseKey(RecordKey);
    }
    RecordKey = NULL;
}

// The process id goes last: a reader that sees it sees the whole run.
void RecordProgramStarted(DWORD processId, DWORD restarts, DWORD delay)
{
    if (!RecordKey)
        return;
    WriteNow(HOST_RECORD_START_TIME);
    WriteDword(HOST_RECORD_RESTARTS, restarts);
    WriteDword(HOST_RECORD_NEXT_DELAY, delay);
    WriteDword(HOST_RECORD_PROCESS_ID, processId);
}

void RecordProgramEnded(DWORD exitCode)
{
    if (!RecordKey)
        return;
    WriteDword(HOST_RECORD_PROCESS_ID, 0);
    WriteDword(HOST_RECORD_EXIT_CODE, exitCode);
    WriteNow(HOST_RECORD_EXIT_TIME);
}

void RecordRestartWait(DWORD delay)
{
    if (!RecordKey)
        return;
    WriteDword(HOST_RECORD_NEXT_DELAY, delay);
}

void RecordOutputState(DWORD error, LPCWSTR path, DWORD linesLost)
{
    if (!path)
        path = L"";
    if (!RecordKey)
        return;
    WriteDword(HOST_RECORD_OUTPUT_ERROR, error);
    RegSetValueExW(RecordKey, HOST_RECORD_OUTPUT_FILE, 0, REG_SZ, (const BYTE *)path,
                   (DWORD)((lstrlenW(path) + 1) * sizeof(WCHAR)));
    WriteDword(HOST_RECORD_LINES_LOST, linesLost);
}
