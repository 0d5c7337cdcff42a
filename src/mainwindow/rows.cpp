// Bringing list rows up to date after a start, pause, stop or change: the
// service is read again into its row's record; and finding and selecting a
// service's row by its internal name.
#include "mainwindow/mainwindow.h"

#include <strsafe.h>

// Every row operation marks its row selected and focused and clears the
// other state bits (cut, drop highlight) at the same time.
#define ROW_STATE_MASK 0xF

static void SelectRow(HWND listView, int row)
{
    LVITEMW item = {};

    item.stateMask = ROW_STATE_MASK;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(listView, LVM_SETITEMSTATE, row, (LPARAM)&item);
}

// The record from the service's details: its configuration is known now.
static void SetRecordFromDetails(SERVICE_RECORD *record, LPCWSTR serviceName,
                                 const SERVICE_DETAILS *details)
{
    StringCchCopyW(record->name, _countof(record->name), serviceName);
    StringCchCopyW(record->displayName, _countof(record->displayName),
                   details->config->lpDisplayName ? details->config->lpDisplayName : L"");
    // SERVICE_STATUS_PROCESS begins with the fields of SERVICE_STATUS.
    record->status = *(const SERVICE_STATUS *)details->status;
    record->startType = details->config->dwStartType;
    record->selfBuilt = SELF_BUILT_UNKNOWN;
}

void UpdateServiceRow(int row, HWND listView, LPCWSTR serviceName)
{
    SERVICE_DETAILS details;
    SERVICE_RECORD *record = RowRecord(row);

    if (record && ReadServiceDetails(WindowConnection(GetParent(listView)), serviceName,
                                     &details)) {
        SetRecordFromDetails(record, serviceName, &details);
        SendMessageW(listView, LVM_REDRAWITEMS, row, row);
        SetStatusText(StatusBar, 0, L"%s", record->displayName);
        FreeServiceDetails(&details);
    }

    SelectRow(listView, row);
    ShowServiceCounters(row + 1);
    InvalidateRect(StatusBar, NULL, TRUE);
}

void RefreshSelectedRow(void)
{
    WCHAR name[SERVICE_NAME_LENGTH];
    int row = ReadSelectedServiceName(name, _countof(name));

    if (row < 0)
        return;
    SetFocus(ServiceListView);
    UpdateServiceRow(row, ServiceListView, name);
}

void RefreshServiceRow(LPCWSTR serviceName)
{
    int row;

    SetFocus(ServiceListView);
    row = FindServiceRow(serviceName);
    if (row >= 0)
        UpdateServiceRow(row, ServiceListView, serviceName);
}

void SelectServiceRow(LPCWSTR serviceName)
{
    int row;

    SetFocus(ServiceListView);
    row = FindServiceRow(serviceName);
    if (row >= 0) {
        SelectRow(ServiceListView, row);
        SendMessageW(ServiceListView, LVM_ENSUREVISIBLE, row, FALSE);
    }
}
