// The runtime record of a self-built service on the general page: the
// program's process, its restarts, its last exit and its log files, with a
// button that opens the log's folder. Read once when the page is made.
#include "infosheet/infosheet.h"

#include <shellapi.h>
#include <strsafe.h>

#include "resources/resource.h"

#define RECORD_KEY          L"Parameters\\" HOST_RECORD_KEY
#define ROW_TEXT_LENGTH     (MAX_PATH * 2 + 8)
#define SELECT_LENGTH       (MAX_PATH + 20)

static BOOL ReadRecordNumber(HKEY key, LPCWSTR name, ULONGLONG *value)
{
    DWORD type = 0, size = sizeof(*value);
    *value = 0;
    return RegQueryValueExW(key, name, NULL, &type, (LPBYTE)value, &size) == ERROR_SUCCESS &&
           (type == REG_DWORD || type == REG_QWORD);
}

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
    if (ReadRecordNumber(key, HOST_RECORD_EXIT_CODE, &value)) {
        record->exited = TRUE;
        record->exitCode = (DWORD)value;
        if (ReadRecordNumber(key, HOST_RECORD_EXIT_TIME, &value)) {
            record->exitTime.dwLowDateTime = (DWORD)value;
            record->exitTime.dwHighDateTime = (DWORD)(value >> 32);
        }
    }
    return TRUE;
}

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
    if (record->exited && FileTimeToLocalFileTime(&record->exitTime, &local) &&
        FileTimeToSystemTime(&local, &time))
        FormatText(values[2], capacity, IDS_HOST_LAST_EXIT, (LONG)record->exitCode,
                   time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond);
    else
        StringCchCopyW(values[2], capacity, notAvailable);
    if (record->stdoutPath[0] && record->stderrPath[0] && lstrcmpiW(record->stdoutPath, record->stderrPath) != 0)
        StringCchPrintfW(values[3], capacity, L"%s; %s", record->stdoutPath, record->stderrPath);
    else if (record->stdoutPath[0] || record->stderrPath[0])
        StringCchCopyW(values[3], capacity, record->stdoutPath[0] ? record->stdoutPath : record->stderrPath);
    else
        StringCchCopyW(values[3], capacity, notAvailable);
}

void AppendHostRecordRows(HWND list, const HOST_RECORD *record)
{
    static const UINT labels[HOST_RECORD_ROW_COUNT] = {
        IDS_HOST_LABEL_PROCESS, IDS_HOST_LABEL_RESTARTS, IDS_HOST_LABEL_LAST_EXIT,
        IDS_HOST_LABEL_OUTPUT,
    };
    WCHAR texts[HOST_RECORD_ROW_COUNT][ROW_TEXT_LENGTH];
    LPWSTR values[HOST_RECORD_ROW_COUNT] = { texts[0], texts[1], texts[2], texts[3] };

    FormatHostRecordRows(record, values, ROW_TEXT_LENGTH);
    for (int row = 0; row < HOST_RECORD_ROW_COUNT; row++) {
        LVITEMW item = {};
        item.mask = LVIF_TEXT;
        item.iItem = (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
        item.pszText = (LPWSTR)ProgramText(labels[row]);
        int index = (int)SendMessageW(list, LVM_INSERTITEMW, 0, (LPARAM)&item);
        LVITEMW value = {};
        value.iSubItem = 1;
        value.pszText = values[row];
        SendMessageW(list, LVM_SETITEMTEXTW, index, (LPARAM)&value);
    }
}

void OpenHostLogFolder(const HOST_RECORD *record)
{
    WCHAR parameters[SELECT_LENGTH];
    LPCWSTR path = record->stdoutPath[0] ? record->stdoutPath : record->stderrPath;

    if (!path[0])
        return;
    BuildSelectParameters(path, parameters, _countof(parameters));
    ShellExecuteW(NULL, L"open", L"explorer.exe", parameters, NULL, SW_SHOWNORMAL);
}
