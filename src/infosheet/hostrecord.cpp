// The runtime record of a self-built service on the general page (read by
// services/hostrecord.cpp): its rows, and the button that opens the log's
// folder.
#include "infosheet/infosheet.h"

#include <shellapi.h>
#include <shlwapi.h>
#include <strsafe.h>

#include "resources/resource.h"

#define ROW_TEXT_LENGTH     (MAX_PATH * 2 + 8)
#define SELECT_LENGTH       (MAX_PATH + 20)

static void AppendRow(HWND list, UINT label, LPWSTR text)
{
    LVITEMW item = {};
    item.mask = LVIF_TEXT;
    item.iItem = (int)SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    item.pszText = (LPWSTR)ProgramText(label);
    int index = (int)SendMessageW(list, LVM_INSERTITEMW, 0, (LPARAM)&item);
    LVITEMW value = {};
    value.iSubItem = 1;
    value.pszText = text;
    SendMessageW(list, LVM_SETITEMTEXTW, index, (LPARAM)&value);
}

void AppendHostRecordRows(HWND list, const HOST_RECORD *record)
{
    static const UINT labels[HOST_RECORD_ROW_COUNT] = {
        IDS_HOST_LABEL_PROCESS, IDS_HOST_LABEL_RESTARTS, IDS_HOST_LABEL_LAST_EXIT,
        IDS_HOST_LABEL_OUTPUT,
    };
    WCHAR texts[HOST_RECORD_ROW_COUNT][ROW_TEXT_LENGTH];
    LPWSTR values[HOST_RECORD_ROW_COUNT] = { texts[0], texts[1], texts[2], texts[3] };
    WCHAR outputError[ROW_TEXT_LENGTH * 2];

    FormatHostRecordRows(record, values, ROW_TEXT_LENGTH);
    for (int row = 0; row < HOST_RECORD_ROW_COUNT; row++)
        AppendRow(list, labels[row], values[row]);
    if (FormatHostOutputError(record, outputError, _countof(outputError)))
        AppendRow(list, IDS_HOST_OUTPUT_ERROR_LABEL, outputError);
}

// Another computer whose registry does not answer: its self-built service
// (told by its image) shows that the host's values and its runtime record
// cannot be read, and why.
void AppendUnreadableHostRows(HWND list, const SERVICE_CONNECTION *connection)
{
    WCHAR text[ROW_TEXT_LENGTH * 2];

    DescribeUnreadableRegistry(connection, text, _countof(text));
    AppendRow(list, IDS_HOST_LABEL_PROCESS, text);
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
