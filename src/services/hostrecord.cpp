// The runtime record of a self-built service, as the host keeps it in the
// volatile Status key below Parameters: the program's process, its restarts,
// its last exit, its log files and, while its output is not whole, why; and
// the texts that show it. The information sheet and the console program
// read it alike.
#include "services/services.h"

#include <strsafe.h>

#include "resources/resource.h"

#define RECORD_KEY          L"Parameters\\" HOST_RECORD_KEY
#define ROW_TEXT_LENGTH     (MAX_PATH * 2 + 8)

// The ULONGLONG is zeroed and offered whole, so a 4-byte REG_DWORD fills its low half and a
// REG_QWORD fills all of it. Longer data or any other type returns FALSE.
static BOOL ReadRecordNumber(HKEY key, LPCWSTR name, ULONGLONG *value)
{
    DWORD type = 0, size = sizeof(*value);
    *value = 0;
    return RegQueryValueExW(key, name, NULL, &type, (LPBYTE)value, &size) == ERROR_SUCCESS &&
           (type == REG_DWORD || type == REG_QWORD);
}

// One WCHAR is held back so a string stored without its terminator still ends inside raw. The path
// is expanded, or kept raw if expansion fails. It stays empty when the value is absent or not a
// string.
static void ReadLogPath(HKEY key, LPCWSTR name, LPWSTR path, DWORD capacity)
{
    WCHAR raw[MAX_PATH];
    DWORD type = 0, size = sizeof(raw) - sizeof(WCHAR);

    path[0] = L'\0';
    ZeroMemory(raw, sizeof(raw));
    if (RegQueryValueExW(key, name, NULL, &type, (LPBYTE)raw, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return;
    if (!ExpandEnvironmentStringsW(raw, path, capacity))
        StringCchCopyW(path, capacity, raw);
}

// FALSE only when the Parameters key lacks the marker or cannot be read. When there is no Status
// key, the result is TRUE with present left FALSE, and only the log paths are filled.
BOOL ReadHostRecord(const SERVICE_CONNECTION *connection, LPCWSTR serviceName,
                    HOST_RECORD *record)
{
    ULONGLONG value;

    ZeroMemory(record, sizeof(*record));
    if (!ReadHostingParameters(connection, serviceName, NULL, 0))
        return FALSE;
    record->selfBuilt = TRUE;
    {
        OwnedKey key(OpenServiceKey(connection, serviceName, L"Parameters", KEY_READ));
        if (key) {
            ReadLogPath(key, HOSTING_STDOUT_NAME, record->stdoutPath,
                        _countof(record->stdoutPath));
            ReadLogPath(key, HOSTING_STDERR_NAME, record->stderrPath,
                        _countof(record->stderrPath));
        }
    }
    OwnedKey key(OpenServiceKey(connection, serviceName, RECORD_KEY, KEY_READ));
    if (!key)
        return TRUE;
    record->present = TRUE;
    if (ReadRecordNumber(key, HOST_RECORD_PROCESS_ID, &value))
        record->processId = (DWORD)value;
    if (ReadRecordNumber(key, HOST_RECORD_RESTARTS, &value))
        record->restarts = (DWORD)value;
    // The exit time is looked at only beside an exit code. Its 64-bit value splits into the
    // FILETIME's low and high halves.
    if (ReadRecordNumber(key, HOST_RECORD_EXIT_CODE, &value)) {
        record->exited = TRUE;
        record->exitCode = (DWORD)value;
        if (ReadRecordNumber(key, HOST_RECORD_EXIT_TIME, &value)) {
            record->exitTime.dwLowDateTime = (DWORD)value;
            record->exitTime.dwHighDateTime = (DWORD)(value >> 32);
        }
    }
    if (ReadRecordNumber(key, HOST_RECORD_OUTPUT_ERROR, &value))
        record->outputError = (DWORD)value;
    if (ReadRecordNumber(key, HOST_RECORD_LINES_LOST, &value))
        record->linesLost = (DWORD)value;
    // The last WCHAR is held back for a terminator. Any failure or a type other than REG_SZ clears
    // the text, so no partial data is shown.
    DWORD type = 0, size = sizeof(record->outputErrorFile) - sizeof(WCHAR);
    if (RegQueryValueExW(key, HOST_RECORD_OUTPUT_FILE, NULL, &type, (LPBYTE)record->outputErrorFile, &size) !=
            ERROR_SUCCESS || type != REG_SZ)
        record->outputErrorFile[0] = L'\0';
    return TRUE;
}

// Fills four rows in order: process, restarts, last exit, log files. A process id of 0 shows as
// not running, and rows without data show the not-available text.
void FormatHostRecordRows(const HOST_RECORD *record, LPWSTR values[HOST_RECORD_ROW_COUNT], int capacity)
{
    LPCWSTR notAvailable = ProgramText(IDS_NOT_AVAILABLE);
    FILETIME local;
    SYSTEMTIME time;

    if (!record->present || record->processId == 0)
        StringCchCopyW(values[0], capacity, ProgramText(IDS_HOST_NOT_RUNNING));
    else
        StringCchPrintfW(values[0], capacity, L"%lu", record->processId);
    if (record->present)
        StringCchPrintfW(values[1], capacity, L"%lu", record->restarts);
    else
        StringCchCopyW(values[1], capacity, notAvailable);
    // The exit code is passed as a signed LONG and the time in local time. A time that cannot be
    // converted shows as not available.
    if (record->exited && FileTimeToLocalFileTime(&record->exitTime, &local) &&
        FileTimeToSystemTime(&local, &time))
        FormatText(values[2], capacity, IDS_HOST_LAST_EXIT, (LONG)record->exitCode,
                   time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond);
    else
        StringCchCopyW(values[2], capacity, notAvailable);
    // Two paths, joined by a semicolon, are shown only when both are set and differ ignoring case.
    // One file used for both streams shows once.
    if (record->stdoutPath[0] && record->stderrPath[0] && lstrcmpiW(record->stdoutPath, record->stderrPath) != 0)
        StringCchPrintfW(values[3], capacity, L"%s; %s", record->stdoutPath, record->stderrPath);
    else if (record->stdoutPath[0] || record->stderrPath[0])
        StringCchCopyW(values[3], capacity, record->stdoutPath[0] ? record->stdoutPath : record->stderrPath);
    else
        StringCchCopyW(values[3], capacity, notAvailable);
}

// Returns FALSE with empty text when there is no record, or when there is neither an output error
// nor lost lines. Otherwise text holds one part or both.
BOOL FormatHostOutputError(const HOST_RECORD *record, LPWSTR text, int capacity)
{
    WCHAR error[ROW_TEXT_LENGTH] = L"", lost[ROW_TEXT_LENGTH] = L"";
    WCHAR system[ROW_TEXT_LENGTH] = L"", reason[ROW_TEXT_LENGTH];

    text[0] = L'\0';
    if (!record->present || (record->outputError == 0 && record->linesLost == 0))
        return FALSE;
    if (record->outputError != 0) {
        SystemErrorText(record->outputError, system, _countof(system));
        // Error 112, for instance, reads as its system text followed by (112).
        StringCchPrintfW(reason, _countof(reason), L"%s (%lu)", system, record->outputError);
        FormatText(error, _countof(error), IDS_HOST_OUTPUT_ERROR, reason,
                   record->outputErrorFile);
    }
    if (record->linesLost != 0)
        FormatText(lost, _countof(lost), IDS_HOST_LINES_LOST, record->linesLost);
    // The count and the reason first: the path is long, and shown above.
    if (error[0] && lost[0])
        FormatText(text, capacity, IDS_HOST_OUTPUT_JOIN, lost, error);
    else
        StringCchCopyW(text, capacity, error[0] ? error : lost);
    return TRUE;
}
